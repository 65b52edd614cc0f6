#include "config/browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "config/detail/browser.hpp"
#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::config {
namespace {

TEST(BrowserTest, OnlyWebURLsAreHandedToTheOpener) {
  for (const char* url :
       {"http://127.0.0.1:8421/", "HTTPS://example.com/a?b=c#d", "http://[::1]:80/x"}) {
    EXPECT_TRUE(detail::browsableURL(url)) << url;
  }
  for (const char* url :
       {"", "-", "--help", "file:///etc/passwd", "javascript:alert(1)", "/tmp/x.html", "http:/x",
        "http://", "mailto:a@b.c", "http://exa mple.com/", "http://x/\n", "http://x:8x"}) {
    EXPECT_FALSE(detail::browsableURL(url)) << url;
  }
}

TEST(BrowserTest, StartsTheOpenerWithTheURLAsItsOnlyArgument) {
  testsupport::TempDir dir;
  const std::string log = dir / "calls";
  // A stand-in opener that records its arguments, one call per line.
  testsupport::WriteFile(
      dir / "bin/xdg-open",
      "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" + log + "'\necho >> '" + log + "'\n", 0755);
  testsupport::EnvGuard env;
  env.Set("PATH", (dir / "bin") + ":/usr/bin:/bin");

  OpenBrowser("--version");
  OpenBrowser("file:///etc/passwd");
  OpenBrowser("https://example.com/a b");
  OpenBrowser("https://example.com/a?b=1&c=2");

  std::string calls;
  for (int i = 0; i < 200 && calls.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    calls = sys::ReadFileLimited(log, 4096).value_or("");
  }
  // Give a wrongly started opener time to show up as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  calls = sys::ReadFileLimited(log, 4096).value_or("");
  EXPECT_EQ(calls, "1|https://example.com/a?b=1&c=2|\n");
}

}  // namespace
}  // namespace veltra::config
