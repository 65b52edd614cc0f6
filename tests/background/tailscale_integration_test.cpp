// Tailnet exposure against a fake `tailscale` on PATH: canned status and
// serve configurations, the argument vectors it was run with, and a claim
// that can be made to fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "background/tailscale.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra::background {
namespace {

using ::testing::ElementsAre;

// Equals what the fake's claim writes for port 4317, so a test can start from a finished claim.
// Tests that need a foreign configuration insert further keys into it.
constexpr std::string_view kOurs =
    R"({"TCP":{"443":{"HTTPS":true}},"Web":{"box.tail1234.ts.net:443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:4317"}}}}})";

// The fake keeps its state in files beside the script: config.json is the serve configuration,
// argv.log the history, and the empty files claim-fails and claim-ignored switch its behaviour.
// Tests steer it by writing or removing these files.
class TailscaleTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    dir_ = Path("bin");
    testsupport::MakeDirs(dir_);
    // Every run appends its arguments as one line; the claim installs the
    // handler it was given unless told to fail; "off" empties the config.
    testsupport::WriteScript(dir_ + "/tailscale", R"(d=$(dirname "$0")
echo "$*" >> "$d/argv.log"
case "$*" in
  "status --json --peers=false") cat "$d/status.json" ;;
  "serve status --json") cat "$d/config.json" ;;
  "serve --bg --https=443 "*)
    if [ -e "$d/claim-fails" ]; then echo "permission denied" >&2; exit 1; fi
    if [ ! -e "$d/claim-ignored" ]; then
      printf '{"TCP":{"443":{"HTTPS":true}},"Web":{"box.tail1234.ts.net:443":{"Handlers":{"/":{"Proxy":"%s"}}}}}' "$4" > "$d/config.json"
    fi ;;
  "serve --https=443 --set-path / off") echo '{}' > "$d/config.json" ;;
  *) echo "unexpected" >&2; exit 2 ;;
esac
)");
    config("{}");
    // The fake's directory comes first so that it is found before an installed tailscale; the
    // system directories stay because the script needs dirname and cat.
    env_.Set("PATH", dir_ + ":/usr/bin:/bin");
  }

  void config(std::string_view json) { testsupport::WriteFile(dir_ + "/config.json", json); }
  // Gives one string per run with the arguments joined by spaces. The log grows over the whole
  // test, so a test that wants only the latest runs removes it first.
  std::vector<std::string> argv() const { return testsupport::ReadLines(dir_ + "/argv.log"); }

  std::string dir_;
  testsupport::EnvGuard env_;
};

TEST_F(TailscaleTest, StatusGivesTheLowerCaseNameAndItsFirstLabel) {
  testsupport::WriteFile(dir_ + "/status.json",
                         R"({"BackendState":"Running","Self":{"DNSName":"Box.Tail1234.TS.net."},)"
                         R"("CertDomains":["box.tail1234.ts.net"]})");
  // "Box.Tail1234.TS.net." loses its capitals and its final dot; its first label "box" is added as
  // a second name.
  auto [tailnet, running] = CurrentTailnet(Context::Background());
  EXPECT_TRUE(running);
  EXPECT_THAT(tailnet.Names, ElementsAre("box.tail1234.ts.net", "box"));
  EXPECT_THAT(tailnet.CertDomains, ElementsAre("box.tail1234.ts.net"));
  EXPECT_THAT(argv(), ElementsAre("status --json --peers=false"));
  auto serve = ServeHTTPS(tailnet, 4317);
  ASSERT_TRUE(serve.ok());
  EXPECT_EQ(serve->Origin, "http://127.0.0.1:4317");

  // A stopped backend, an empty name and text that is not JSON all come back as "not running".
  for (std::string_view status :
       {R"({"BackendState":"Stopped","Self":{"DNSName":"box.ts.net."}})",
        R"({"BackendState":"Running","Self":{"DNSName":""}})", "not json"}) {
    EXPECT_FALSE(parseTailnet(status).second) << status;
  }
  // With no tailscale to start, the lookup also reports "not running" and raises no error of its
  // own.
  env_.Set("PATH", "/nonexistent");
  EXPECT_FALSE(CurrentTailnet(Context::Background()).second);
  EXPECT_EQ(ServeHTTPS({}, 1).error().Message(),
            "--tailnet-https needs this machine signed in to Tailscale");
}

TEST(CertificateTest, WildcardCoversExactlyOneLabel) {
  struct row {
    std::string domain, name;
    bool covers;
  };
  // Case and a final dot in the domain do not matter. "*" stands for one label that is not empty:
  // "box" fits, while "a.box", nothing at all and a bare leading dot do not.
  for (const auto& r : std::vector<row>{
           {"box.tail1234.ts.net", "box.tail1234.ts.net", true},
           {"Box.Tail1234.ts.net.", "box.tail1234.ts.net", true},
           {"*.tail1234.ts.net", "box.tail1234.ts.net", true},
           {"*.tail1234.ts.net", "tail1234.ts.net", false},
           {"*.tail1234.ts.net", "a.box.tail1234.ts.net", false},
           {"*.tail1234.ts.net", ".tail1234.ts.net", false},
           {"other.ts.net", "box.tail1234.ts.net", false},
       }) {
    EXPECT_EQ(certificateCovers(r.domain, r.name), r.covers) << r.domain << " " << r.name;
  }
  // The machine has a name, but the only certificate domain is a different one, so the refusal
  // names the first entry of Names.
  Tailnet t{{"box.tail1234.ts.net", "box"}, {"other.ts.net"}};
  EXPECT_EQ(ServeHTTPS(t, 1).error().Message(),
            "this tailnet issues no certificate for box.tail1234.ts.net: turn on HTTPS "
            "certificates in the Tailscale admin console, or dns.certificates on Headscale; a "
            "proxy that terminates TLS uses --public-url");
}

TEST_F(TailscaleTest, ClaimRunsOnAnEmptyConfigAndReleaseRemovesOnlyOurs) {
  for (std::string_view empty : {"{}", R"({"TCP":null,"Web":null,"AllowFunnel":null})"}) {
    // The claim of the first round leaves a handler behind, so the configuration is reset for the
    // second; otherwise that round would reuse it and run no claim.
    config(empty);
    ::unlink((dir_ + "/argv.log").c_str());
    auto origin = NewServe(4317).Claim(Context::Background());
    ASSERT_TRUE(origin.ok()) << origin.error().Message();
    // No status.json exists in this test and no status run is expected, so the host name comes
    // from the serve configuration read back after the claim.
    EXPECT_EQ(origin->String(), "https://box.tail1234.ts.net");
    EXPECT_THAT(argv(),
                ElementsAre("serve status --json", "serve --bg --https=443 http://127.0.0.1:4317",
                            "serve status --json"));
  }
  // Another port's server does not own this handler: its release does nothing.
  ::unlink((dir_ + "/argv.log").c_str());
  // The handler left by the loop points at port 4317, so a release for 5000 reads the
  // configuration and stops there.
  EXPECT_FALSE(NewServe(5000).Release(Context::Background()));
  EXPECT_THAT(argv(), ElementsAre("serve status --json"));
  EXPECT_FALSE(NewServe(4317).Release(Context::Background()));
  // The log was not cleared in between: its first line belongs to the release for 5000, the other
  // two to the release for 4317.
  EXPECT_THAT(argv(), ElementsAre("serve status --json", "serve status --json",
                                  "serve --https=443 --set-path / off"));
}

TEST_F(TailscaleTest, OurHandlerIsReusedWithoutClaiming) {
  config(kOurs);
  auto origin = NewServe(4317).Claim(Context::Background());
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(origin->String(), "https://box.tail1234.ts.net");
  EXPECT_THAT(argv(), ElementsAre("serve status --json"));
}

TEST_F(TailscaleTest, ForeignConfigurationsAreRefusedAndLeftAlone) {
  struct row {
    std::string config, published;
  };
  // Inserting before the last character puts the new key inside the closing brace, so the text
  // stays valid JSON.
  const std::string funnel = std::string(kOurs).insert(
      std::string(kOurs).size() - 1, R"(,"AllowFunnel":{"box.tail1234.ts.net:443":true})");
  const std::string extra =
      std::string(kOurs).insert(std::string(kOurs).size() - 1, R"(,"Other":{"x":1})");
  // The first two rows contain our exact handler and are still refused because of the key added to
  // it. Known sections are listed with their inner keys, the unknown "Other" by its name alone.
  for (
      const auto& r : std::vector<row>{
          {funnel, "AllowFunnel box.tail1234.ts.net:443, TCP 443, Web box.tail1234.ts.net:443"},
          {extra, "Other, TCP 443, Web box.tail1234.ts.net:443"},
          {R"({"Web":{"box.tail1234.ts.net:443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:9"}}}}})",
           "Web box.tail1234.ts.net:443"},
      }) {
    config(r.config);
    ::unlink((dir_ + "/argv.log").c_str());
    auto origin = NewServe(4317).Claim(Context::Background());
    ASSERT_FALSE(origin.ok());
    EXPECT_EQ(origin.error().Message(),
              "tailscale serve already publishes " + r.published +
                  "; run `tailscale serve status` to see it, or pass --public-url with the "
                  "address it serves");
    EXPECT_FALSE(NewServe(4317).Release(Context::Background()));
    // One read belongs to the claim and one to the release; neither goes on to change anything.
    EXPECT_THAT(argv(), ElementsAre("serve status --json", "serve status --json"));
    EXPECT_EQ(testsupport::ReadFile(dir_ + "/config.json"), r.config);
  }
}

TEST_F(TailscaleTest, FailedClaimCarriesItsOutputAndStillTriesTheRelease) {
  testsupport::WriteFile(dir_ + "/claim-fails", "");
  auto origin = NewServe(4317).Claim(Context::Background());
  ASSERT_FALSE(origin.ok());
  EXPECT_EQ(origin.error().Message(), "exit status 1: permission denied");
  // The last read is the release tried after the failure. The configuration is still "{}", so it
  // finds no handler of ours and runs no "off".
  EXPECT_THAT(argv(),
              ElementsAre("serve status --json", "serve --bg --https=443 http://127.0.0.1:4317",
                          "serve status --json"));

  ::unlink((dir_ + "/claim-fails").c_str());
  // Now the claim exits with 0 but writes no configuration, so only reading it back can reveal
  // that the handler is not there.
  testsupport::WriteFile(dir_ + "/claim-ignored", "");
  auto ignored = NewServe(4317).Claim(Context::Background());
  ASSERT_FALSE(ignored.ok());
  EXPECT_EQ(ignored.error().Message(),
            "tailscale serve did not keep the https handler: check `tailscale serve status`");
}

}  // namespace
}  // namespace veltra::background
