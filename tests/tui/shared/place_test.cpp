// Session places as the screens show them and as the user types them: the
// tables hold the forms that tell a remote place from a local one, the home
// folding on both sides, and the joins that clean a path.
#include "tui/shared/place.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/env_guard.hpp"

namespace veltra::tuishared {
namespace {

TEST(Place, PlaceText) {
  testsupport::EnvGuard env;
  env.Set("HOME", "/home/dev");
  struct Case {
    std::string place, host, home, want;
  };
  const Case cases[] = {
      // Local, folded with the user's own home.
      {"/home/dev/proj", "", "", "~/proj"},
      {"/home/dev", "", "", "~"},
      {"/home/devops/x", "", "", "/home/devops/x"},  // a sibling that shares the prefix
      {"/srv/x", "", "", "/srv/x"},
      {"~/x", "", "", "~/x"},
      {"", "", "", ""},
      // Local, folded with the given home.
      {"/home/dev/proj", "", "/home/dev", "~/proj"},
      {"relative/x", "", "/home/dev", "relative/x"},
      // Remote: the remote home folded away, the host named.
      {"box:/home/dev/proj", "", "/home/dev", "box:proj"},
      {"box:/home/dev", "", "/home/dev", "box:~"},
      {"box:/srv/x", "", "/home/dev", "box:/srv/x"},
      {"box:/home/dev/proj", "", "", "box:/home/dev/proj"},  // the local home is not the remote's
      {"box:/home/dev/proj", "build box", "/home/dev", "build box:proj"},
      // Not remote places: no absolute path after the host, or a "/" before it.
      {"box:~/x", "", "", "box:~/x"},
      {"a/b:/x", "", "", "a/b:/x"},
      {"/home/dev:/x", "", "", "/home/dev:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place + " | " + c.host + " | " + c.home);
    EXPECT_EQ(placeText(c.place, c.host, c.home), c.want);
  }

  // Without a known home folder a local place is shown as it is.
  env.Unset("HOME");
  EXPECT_EQ(placeText("/home/dev/proj", "", ""), "/home/dev/proj");
}

TEST(Place, SplitHost) {
  struct Case {
    std::string input;
    SplitHost want;
  };
  const Case cases[] = {
      {"box:/srv/x", {"box", "/srv/x", true}},
      {"box:", {"box", "", true}},
      {"box:rel", {"box", "rel", true}},
      {"[fe80::1]:/x", {"[fe80::1]", "/x", true}},
      {"host:~/x", {"host", "~/x", true}},
      {"box:a:b", {"box", "a:b", true}},  // only the first ":" splits
      {"/srv/x", {"", "/srv/x", false}},
      {"~/x", {"", "~/x", false}},
      {"a/b:c", {"", "a/b:c", false}},
      {":x", {"", ":x", false}},
      {"plain", {"", "plain", false}},
      {"", {"", "", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const SplitHost got = splitHost(c.input);
    EXPECT_EQ(got.Host, c.want.Host);
    EXPECT_EQ(got.Path, c.want.Path);
    EXPECT_EQ(got.Named, c.want.Named);
  }
}

TEST(Place, JoinPlace) {
  struct Case {
    std::string place, relative, want;
  };
  const Case cases[] = {
      {"box:/srv/x", "sub", "box:/srv/x/sub"},
      {"box:/srv/x", "../y", "box:/srv/y"},
      {"box:/srv", "../../..", "box:/"},  // ".." stops at the root
      {"/srv/x", "sub/", "/srv/x/sub"},
      {"/srv/x", "./a//b/.", "/srv/x/a/b"},
      {"/srv/x", "", "/srv/x"},
      {"", "sub", "sub"},
      {"", "", ""},
      {"box:/srv/x", "/abs", "box:/srv/x/abs"},
      {"~/x", "y", "~/x/y"},
      {"box:rel", "y", "box:rel/y"},  // no absolute path: a local place, joined whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place + " + " + c.relative);
    EXPECT_EQ(joinPlace(c.place, c.relative), c.want);
  }
}

// A label names a remote session's host; a local workspace stays a local
// path even when its location carries a label.
TEST(Place, SessionHostAndPlace) {
  testsupport::EnvGuard env;
  env.Set("HOME", "/home/dev");
  struct Case {
    std::string name, workspace;
    std::optional<std::string> label;
    std::string host, place;
  };
  const Case cases[] = {
      {"remote with label", "box:/srv/app", "Build box", "Build box", "Build box:/srv/app"},
      {"remote without label", "box:/home/dev/app", std::nullopt, "box", "box:/home/dev/app"},
      {"local with label", "/home/dev/app", "Laptop", "Laptop", "~/app"},
      {"local", "/srv/app", std::nullopt, "", "/srv/app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon::Session s;
    s.Workspace = c.workspace;
    s.Location.Label = c.label;
    EXPECT_EQ(sessionHost(s), c.host);
    EXPECT_EQ(sessionPlace(s), c.place);
  }
}

}  // namespace
}  // namespace veltra::tuishared
