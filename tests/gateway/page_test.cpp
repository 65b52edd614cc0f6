// The start page's marker and content policy, the sign-in key file, and the
// path checks, as tables.
#include <gtest/gtest.h>

#include <string>

#include "gateway/server.hpp"
#include "platform/sys/files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::gateway {
namespace {

// A failed read is recorded as a non-fatal failure naming the path and yields an empty string, so
// the caller's own comparison still runs. The 4096-byte limit is ample for the short key files
// read here.
std::string readAll(const std::string& path) {
  auto bytes = sys::ReadFileLimited(path, 4096);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? *bytes : std::string();
}

// The expected pages below are built from this text, so gatewayPage has to insert it byte for
// byte, including the space before the slash.
constexpr std::string_view kMarker = R"(<meta name="veltra-gateway" content="1" />)";

TEST(GatewayPageTest, TheMarkerGoesAfterHeadElseAfterTheDoctypeElseFirst) {
  const std::string m(kMarker);
  struct Case {
    std::string page, want;
  };
  // The first literal <head> wins and a second one is left alone. <HEAD lang=x> does not count as
  // that tag, so the marker falls back to the doctype, which is matched in either case and may
  // follow white space. A doctype after other text, or one without its closing bracket, does not
  // count, and the marker then goes first.
  const Case cases[] = {
      {"<!doctype html><html><head><title>x</title></head>",
       "<!doctype html><html><head>" + m + "<title>x</title></head>"},
      {"<head><head>", "<head>" + m + "<head>"},
      {" \n<!DOCTYPE html>\n<body>", " \n<!DOCTYPE html>" + m + "\n<body>"},
      {"<!doctype html><HEAD lang=x>", "<!doctype html>" + m + "<HEAD lang=x>"},
      {"<html><body>", m + "<html><body>"},
      {"x<!doctype html>", m + "x<!doctype html>"},
      {"<!doctype html", m + "<!doctype html"},
      {"", m},
  };
  for (const auto& c : cases) EXPECT_EQ(gatewayPage(c.page), c.want) << c.page;
}

TEST(GatewayPageTest, ThePolicyHashesEveryInlineScriptInOrder) {
  const std::string a = "'sha256-qVpDBgj7bpq5hMAcGp3AOc79J3Y1Z4HvySTwKrWDoy4='";
  const std::string multi = "'sha256-PCA06x5AClOd4MjKmg3RZDFBTufKR2vjtf2Rt+9Kt3s='";
  struct Case {
    std::string page, sources;
  };
  // Two equal scripts give two equal entries, since nothing is deduplicated. A script tag with
  // attributes, or one without its end tag, adds no hash. The multi-line body, line breaks
  // included, is what the first hash of its row stands for.
  const Case cases[] = {
      {"<p>", ""},
      {"<script>a()</script>", " " + a},
      {"<script>a()</script><script>a()</script>", " " + a + " " + a},
      {"<script src=\"/x.js\"></script><script type=module>a()</script>", ""},
      {"<script>\nlet x = 1;\n</script><script>a()</script>", " " + multi + " " + a},
      {"<script>a()", ""},
  };
  for (const auto& c : cases) {
    // The whole policy is compared as one string, so a reordered or added directive fails here.
    // Each non-empty sources value starts with a space because it directly follows
    // 'wasm-unsafe-eval'.
    EXPECT_EQ(appPolicy(c.page),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'" + c.sources +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src "
                  "'self' data:; media-src 'self' data: blob:; connect-src 'self'; frame-src "
                  "'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
                  "form-action 'none'; frame-ancestors 'self'")
        << c.page;
  }
}

TEST(SignInKeyTest, CreatedOnceAndReadBackOrRefused) {
  testsupport::TempDir dir("veltra-key-");
  const std::string path = dir / "web-key";
  auto made = loadSignInKey(path);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_EQ(made->size(), 48u);
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(readAll(path), *made) << "no line end";
  EXPECT_EQ(testsupport::ModeOf(path), 0600u);
  EXPECT_EQ(testsupport::Entries(dir.path()), std::vector<std::string>{"web-key"})
      << "no temporary file is left";
  // The second call finds the file and must return the same key; a fresh one would fail the
  // comparison.
  auto again = loadSignInKey(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *made);

  struct Case {
    std::string content;
    bool ok;
  };
  // A stored key needs exactly 48 hex digits. Upper case is accepted although new keys are written
  // in lower case. Nothing is trimmed, so a line end makes 49 characters and is refused, and an
  // empty file is an error, not a request for a new key.
  const Case existing[] = {
      {std::string(48, 'A'), true},        {std::string(48, 'a') + "\n", false},
      {std::string(47, 'a'), false},       {std::string(50, 'a'), false},
      {std::string(47, 'a') + "g", false}, {"", false},
  };
  for (const auto& c : existing) {
    SCOPED_TRACE(c.content);
    testsupport::WriteFile(path, c.content);
    auto got = loadSignInKey(path);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.content);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), "invalid web sign-in key in " + path);
      EXPECT_EQ(readAll(path), c.content) << "the file is never repaired";
    }
  }
}

TEST(PathTest, CleanPathsAndTheirEscapedForm) {
  struct Case {
    std::string path;
    bool clean, clean_keeping_trailing;
  };
  // Passing true forgives one trailing slash and nothing else: "/a/" passes, while "/a//" and
  // "/a/./" still fail. Names that merely start with dots, such as ".b" or "...", are ordinary
  // segments.
  const Case cases[] = {
      {"/", true, true},       {"/a/b", true, true},     {"/a/", false, true},
      {"/a//b", false, false}, {"/a/./b", false, false}, {"/a/../b", false, false},
      {"/..", false, false},   {"//", false, false},     {"a/b", false, false},
      {"", false, false},      {"/a/b/.", false, false}, {"/.veltra/x", true, true},
      {"/a/./", false, false}, {"/a/../", false, false}, {"/a//", false, false},
      {"/a/.b", true, true},   {"/a/...", true, true},   {"/a/b/", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
    EXPECT_EQ(cleanPath(c.path, true), c.clean_keeping_trailing) << c.path;
  }
  // Escaping works on bytes, so the two UTF-8 bytes of one letter become %C3%A9 with upper-case
  // digits. Slashes stay as separators.
  EXPECT_EQ(escapePath("/a b/%/?#/\xc3\xa9"), "/a%20b/%25/%3F%23/%C3%A9");
  EXPECT_EQ(escapePath("/x-._~!$&'()*+,;=:@/"), "/x-._~!$&'()*+,;=:@/");
  // A path sent in that form already needs neither decoding nor escaping.
  EXPECT_TRUE(sentAsEscaped("/x-._~!$&'()*+,;=:@/"));
  // The first path is refused because it would need decoding, the other three because they hold
  // characters that need escaping.
  for (std::string_view sent : {"/a%20b", "/a b", "/a?b", "/\xc3\xa9"}) {
    EXPECT_FALSE(sentAsEscaped(sent)) << sent;
  }
}

}  // namespace
}  // namespace veltra::gateway
