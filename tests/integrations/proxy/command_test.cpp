// What the proxy command prints and records: the summary, the start time as
// the user reads it, and proxy.json's members, also read back.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "integrations/proxy/detail/command.hpp"
#include "integrations/proxy/key.hpp"
#include "integrations/proxy/server.hpp"
#include "platform/http/server.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace veltra::integrations {
namespace {

// Builds a filled manifest that the summary, encoding and waiting tests start from, and holds the
// proxy's printed and stored forms to exact texts. The manifest goes through printProxySummary to
// the user and through writeProxyManifest to proxy.json, from which readProxyManifest and
// waitForProxyManifest take it back. Tests that touch the disk set VELTRA_HOME first, because it
// decides where the file lies. The waiting test puts a real process id and port in place of the
// sample ones, and the last tests check the key's path and the served paths.
proxyManifest sample() {
  proxyManifest m;
  m.Base.Port = 4318;
  m.Base.URL = "http://127.0.0.1:4318";
  m.Base.Names = {"box.tail.ts.net", "box"};
  m.Base.Addresses = {"100.64.0.7"};
  m.Base.Public = "https://box.tail.ts.net";
  m.Base.PID = 42;
  m.Base.Secret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  m.Started = "2026-03-05T09:05:00.5Z";
  m.Providers = {{"acme", {"a1", "a2", "a3", "a4", "a5"}}, {"openai", {"gpt"}}, {"empty", {}}};
  m.Unavailable = {"broken"};
  return m;
}

TEST(ProxySummaryTest, ListsEveryAddressAndEveryProvider) {
  sys::StringWriter out;
  // The local URL comes first, then each name and address with the port, then the public HTTPS
  // address without it. Five models are cut to three under "Examples:", a single one is listed
  // without that label, and none gives no second line. The provider openai is shown as
  // openai-compatible.
  printProxySummary(out, "k", sample());
  EXPECT_EQ(out.str(),
            "Base URL: http://127.0.0.1:4318/v1\n"
            "          http://box.tail.ts.net:4318/v1\n"
            "          http://box:4318/v1\n"
            "          http://100.64.0.7:4318/v1\n"
            "          https://box.tail.ts.net/v1\n"
            "API key:  k\n"
            "\n"
            "Providers:\n"
            "  acme: 5 models\n"
            "    Examples: a1, a2, a3\n"
            "  openai-compatible: 1 model\n"
            "    gpt\n"
            "  empty: 0 models\n"
            "  broken: unavailable (check its provider settings)\n");

  sys::StringWriter none;
  proxyManifest bare;
  bare.Base.URL = "http://127.0.0.1:1";
  printProxySummary(none, "k", bare);
  EXPECT_EQ(none.str(),
            "Base URL: http://127.0.0.1:1/v1\nAPI key:  k\n\nProviders:\n"
            "  none configured; run veltra login to add one\n");
}

TEST(ProxySummaryTest, StartTimeForTheUser) {
  testsupport::EnvGuard env;
  // The start time is shown in the local zone, so the zone is fixed to match the UTC times built
  // below. The C library needs tzset to take up the change.
  env.Set("TZ", "UTC");
  ::tzset();
  using namespace std::chrono;
  auto at = [](int year, int month, int day, int hour, int minute) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return system_clock::from_time_t(::timegm(&t));
  };
  const auto now = at(2026, 3, 5, 18, 0);
  // The date appears only as far as it is needed: none for today, day and month within the same
  // year, the year as well before that. In 12-hour form hour 0 reads 12 am and hour 12 reads 12
  // pm, which the next two lines check.
  EXPECT_EQ(proxyStarted(at(2026, 3, 5, 9, 5), now), "9:05 am");
  EXPECT_EQ(proxyStarted(at(2026, 3, 5, 0, 30), now), "12:30 am");
  EXPECT_EQ(proxyStarted(at(2026, 3, 5, 12, 0), now), "12:00 pm");
  EXPECT_EQ(proxyStarted(at(2026, 3, 4, 21, 15), now), "4 mar at 9:15 pm");
  EXPECT_EQ(proxyStarted(at(2025, 12, 31, 23, 59), now), "31 dec 2025 at 11:59 pm");
  // The library keeps the last zone it read, so tzset has to run again once the variable is gone.
  env.Unset("TZ");
  ::tzset();
}

TEST(ProxyManifestTest, RecordedInOrderAndReadBack) {
  testsupport::TempDir dir("veltra-proxy-manifest-");
  testsupport::EnvGuard env;
  env.Set("VELTRA_HOME", dir.path());
  proxyManifest m = sample();
  // Set to a value other than the default, so that reading it back proves it was stored.
  m.Quiet = true;
  auto encoded = encodeProxyManifest(m);
  ASSERT_TRUE(encoded.ok());
  // The exact text fixes the order of the members and the capitalised Name and Models inside each
  // provider. A provider without models is written with [], not null.
  EXPECT_EQ(*encoded,
            R"({"public":"https://box.tail.ts.net","port":4318,"names":["box.tail.ts.net","box"],)"
            R"("addresses":["100.64.0.7"],"url":"http://127.0.0.1:4318","pid":42,)"
            R"("secret":"ABCDEFGHIJKLMNOPQRSTUVWXYZ","started":"2026-03-05T09:05:00.5Z",)"
            R"("quiet":true,"providers":[{"Name":"acme","Models":["a1","a2","a3","a4","a5"]},)"
            R"({"Name":"openai","Models":["gpt"]},{"Name":"empty","Models":[]}],)"
            R"("unavailable":["broken"]})");
  ASSERT_FALSE(writeProxyManifest(m));
  auto back = readProxyManifest();
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->Base, m.Base);
  EXPECT_EQ(back->Started, m.Started);
  EXPECT_TRUE(back->Quiet);
  ASSERT_EQ(back->Providers.size(), 3u);
  EXPECT_EQ(back->Providers[0].Models.size(), 5u);
  EXPECT_EQ(back->Unavailable, m.Unavailable);

  proxyManifest empty;
  empty.Base.URL = "http://127.0.0.1:1";
  // A manifest without any providers writes null here, unlike the empty model list above.
  EXPECT_NE(encodeProxyManifest(empty)->find(R"("providers":null)"), std::string::npos);
}

// The login service's record is waited for on a clock that moves only when
// the wait sleeps, so its 30 s pass at once.
TEST(ProxyManifestTest, TheLoginServiceHasThirtySecondsToRecordALiveProxy) {
  testsupport::TempDir dir("veltra-proxy-wait-");
  testsupport::EnvGuard env;
  env.Set("VELTRA_HOME", dir.path());
  http::Server answering;
  // Even a 404 counts as a live proxy: the wait needs an answer, not a particular status.
  answering.Fallback([](http::ServerRequest&) { return http::ServerResponse::Text(404, ""); });
  ASSERT_FALSE(answering.Start());
  proxyManifest live = sample();
  // The test's own process id is one that is certainly running. The dead record keeps it, so the
  // two differ only in whether the URL answers.
  live.Base.PID = ::getpid();
  live.Base.URL = "http://127.0.0.1:" + std::to_string(answering.Port());
  proxyManifest dead = live;
  dead.Base.URL = "http://127.0.0.1:1";  // nothing answers there

  struct row {
    std::string name;
    const proxyManifest* at0;   // the record from the start
    const proxyManifest* at10;  // written when 10 s have passed
    bool found;
    std::chrono::milliseconds passed;
  };
  for (const auto& r : std::vector<row>{
           {"none", nullptr, nullptr, false, std::chrono::seconds(30)},
           {"not answering", &dead, nullptr, false, std::chrono::seconds(30)},
           {"live from the start", &live, nullptr, true, std::chrono::seconds(0)},
           {"live after 10 s", &dead, &live, true, std::chrono::seconds(10)},
       }) {
    SCOPED_TRACE(r.name);
    ::unlink((dir.path() + "/proxy.json").c_str());
    // The previous row's proxy.json is removed just above, so a row with a null at0 really begins
    // without a record.
    if (r.at0) {
      ASSERT_FALSE(writeProxyManifest(*r.at0));
    }
    Context::Clock::time_point at{};
    std::chrono::milliseconds passed{0};
    WaitClock manual{[&] { return at; },
                     [&](const Context& ctx, Context::Clock::duration d) {
                       // The wait looks again every 25 ms, which makes 400 sleeps in 10 s and 1200
                       // in the full 30 s.
                       EXPECT_EQ(d, std::chrono::milliseconds(25));
                       at += d;
                       passed += std::chrono::duration_cast<std::chrono::milliseconds>(d);
                       // The equality is hit exactly because 10 s is a multiple of 25 ms; another
                       // polling step could jump over it.
                       if (r.at10 && passed == std::chrono::seconds(10)) {
                         // Written during the sleep, so the very next look finds the live record
                         // and the time passed stays at 10 s.
                         EXPECT_FALSE(writeProxyManifest(*r.at10));
                       }
                       return ctx.Err();
                     }};
    auto got = waitForProxyManifest(Context::Background(), manual);
    EXPECT_EQ(passed, r.passed);
    if (r.found) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      // In the last row this also shows that the file is read again on each look, since the dead
      // record was there first.
      EXPECT_EQ(got->Base.URL, live.Base.URL);
    } else {
      ASSERT_FALSE(got.ok());
      // The background context has no deadline, so the one reported is the wait's own 30 s limit.
      EXPECT_EQ(got.error().Message(), "proxy login service did not start (check " + dir.path() +
                                           "/proxy.log): context deadline exceeded");
    }
  }

  // The command's own end stops the wait with its reason.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so the real clock costs no waiting. The last row left a live record
  // and the server still answers, yet the cancellation takes precedence over them.
  cancel();
  auto got = waitForProxyManifest(ctx, WaitClock::Steady());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "proxy login service did not start (check " + dir.path() +
                                       "/proxy.log): context canceled");
  answering.Shutdown();
}

// The key file's path, asked for at every request, is the home directory
// joined with "proxy-key" however the home is given.
TEST(ProxyKeyPathTest, TheHomeJoinedWithTheKeysName) {
  // A relative home is expected to resolve against the working directory, so the last case is
  // built from it.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Doubled slashes, "." and ".." are removed from the text of the path; the directories need not
  // exist.
  const struct {
    const char* home;
    std::string path;
  } cases[] = {
      {"/", "/proxy-key"},
      {"/srv/veltra/", "/srv/veltra/proxy-key"},
      {"/srv//veltra/./x/..", "/srv/veltra/proxy-key"},
      {"rel/home", std::string(cwd) + "/rel/home/proxy-key"},
  };
  testsupport::EnvGuard env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    // The variable changes between calls within one process, so a path remembered from the first
    // call would fail the later cases.
    env.Set("VELTRA_HOME", c.home);
    EXPECT_EQ(KeyPath(), c.path);
  }
}

TEST(ProxyPathTest, OnlyTheServedEndpointsInCleanForm) {
  // A model id may itself contain slashes, as in vendor/name, but an empty, "." or ".." segment or
  // a trailing slash is refused instead of being tidied up. The case /v1/modelsx guards against a
  // bare prefix match on /v1/models.
  const struct {
    const char* path;
    bool served;
  } cases[] = {
      {"/v1/models", true},      {"/v1/chat/completions", true},
      {"/v1/models/x", true},    {"/v1/models/vendor/name", true},
      {"/v1/models/", false},    {"/v1/models/x/", false},
      {"/v1/models//x", false},  {"/v1/models/a/../b", false},
      {"/v1/models/./x", false}, {"/v1/chat/completions/", false},
      {"/v1/embeddings", false}, {"/v1/modelsx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(publicPath(c.path), c.served) << c.path;
}

}  // namespace
}  // namespace veltra::integrations
