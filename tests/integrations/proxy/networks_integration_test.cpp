// The proxy's networks against a fake tailscale on PATH and a machine whose
// addresses the test names: which addresses are shared, when the tailnet's
// names are served beside them, and what the tailnet is asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integrations/proxy/detail/command.hpp"
#include "support/env_guard.hpp"
#include "support/fake_tailscale.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::integrations {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs bindProxyNetworks with a fake tailscale on PATH and checks which addresses and names it
// shares and how often it ran the command. SetUp installs the fake in bin_. A test can then shape
// its answer through status.json there, and argv() reads back the argument lines logged beside it.
// The machine's addresses come from a callback passed to the bind, so the results don't depend on
// the host's real interfaces.
class ProxyNetworksTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    bin_ = Path("bin");
    const std::string path = testsupport::InstallFakeTailscale(bin_);
    // The installer returns a whole "PATH=..." entry, while Set takes name and value apart, so the
    // prefix is cut off.
    env_.Set("PATH", path.substr(std::string("PATH=").size()));
  }
  std::vector<std::string> argv() const { return testsupport::ReadLines(bin_ + "/argv.log"); }

  std::string bin_;
  testsupport::EnvGuard env_;
};

TEST_F(ProxyNetworksTest, TheTailnetsNamesAreServedWhenASharedAddressIsInIt) {
  const std::vector<std::string> machine = {"192.168.1.5", "100.101.102.103"};
  struct row {
    std::string name;
    std::vector<std::string> allow;
    bool running;
    // served and refused are Host values, with or without a port; "BOX:4318" checks that case does
    // not matter.
    std::vector<std::string> shared, names, served, refused;
  };
  const std::vector<std::string> tailnetNames = {"box.tail1234.ts.net", "box"};
  // In the last row the stopped tailnet's address is still shared, since the machine holds it, but
  // its names are refused.
  for (const auto& r : std::vector<row>{
           {"the tailnet shared",
            {"100.64.0.0/10"},
            true,
            {"100.101.102.103"},
            tailnetNames,
            {"box.tail1234.ts.net:4318", "BOX:4318", "100.101.102.103:4318", "localhost:4318"},
            {"192.168.1.5:4318", "other.tail1234.ts.net"}},
           {"a home network shared",
            {"192.168.0.0/16"},
            true,
            {"192.168.1.5"},
            {},
            {"192.168.1.5:4318", "127.0.0.1:4318"},
            {"box.tail1234.ts.net", "100.101.102.103"}},
           {"both, the tailnet stopped",
            {"192.168.0.0/16", "100.64.0.0/10"},
            false,
            {"192.168.1.5", "100.101.102.103"},
            {},
            {"192.168.1.5", "100.101.102.103"},
            {"box.tail1234.ts.net", "box"}},
       }) {
    SCOPED_TRACE(r.name);
    // The capital and the trailing dot in DNSName are deliberate: the expected names are the
    // lowercased "box.tail1234.ts.net" and its first label, "box".
    testsupport::WriteFile(
        bin_ + "/status.json",
        std::string(R"({"BackendState":")") + (r.running ? "Running" : "Stopped") +
            R"(","Self":{"DNSName":"Box.tail1234.ts.net."},"CertDomains":["box.tail1234.ts.net"]})");
    ::unlink((bin_ + "/argv.log").c_str());
    auto networks = proxyNetworks(r.allow);
    ASSERT_TRUE(networks.ok()) << networks.error().Message();
    // Binding adds hosts to access, so each row needs a new one or it would inherit the names
    // served in the row before.
    background::Access access({"127.0.0.1", "localhost"});
    auto bound = bindProxyNetworks(Context::Background(), access, r.allow, *networks, false,
                                   [&] { return Result<std::vector<std::string>>(machine); });
    ASSERT_TRUE(bound.ok()) << bound.error().Message();
    EXPECT_EQ(bound->host, "0.0.0.0");
    EXPECT_EQ(bound->shared, r.shared);
    EXPECT_EQ(bound->names, r.names);
    for (const std::string& host : r.served) EXPECT_TRUE(access.allowed(host)) << host;
    for (const std::string& host : r.refused) EXPECT_FALSE(access.allowed(host)) << host;
    EXPECT_TRUE(access.client("100.101.102.200") == (r.allow.back() == "100.64.0.0/10"));
    // The log was removed at the start of the row, so this one line means a single run per bind.
    EXPECT_THAT(argv(), ElementsAre("status --json --peers=false"));
  }
}

TEST_F(ProxyNetworksTest, LoopbackAloneAsksTheTailnetOnlyForHTTPS) {
  auto none = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
  background::Access access({"127.0.0.1", "localhost"});
  auto loopback = bindProxyNetworks(Context::Background(), access, {}, {}, false, none);
  ASSERT_TRUE(loopback.ok());
  EXPECT_EQ(loopback->host, "127.0.0.1");
  // This must come before the HTTPS bind below, which adds a line to the same log.
  EXPECT_THAT(argv(), IsEmpty()) << "tailscale is not run for a loopback proxy";

  auto https = bindProxyNetworks(Context::Background(), access, {}, {}, true, none);
  ASSERT_TRUE(https.ok());
  EXPECT_EQ(https->host, "127.0.0.1");
  // With nothing shared, the tailnet's names are reported in tailnet but not in names.
  EXPECT_THAT(https->names, IsEmpty());
  EXPECT_THAT(https->tailnet.Names, ElementsAre("box.tail1234.ts.net", "box"));
  EXPECT_THAT(https->tailnet.CertDomains, ElementsAre("box.tail1234.ts.net"));
  EXPECT_THAT(argv(), ElementsAre("status --json --peers=false"));

  auto networks = proxyNetworks({"10.0.0.0/8", "100.64.0.0/10"});
  ASSERT_TRUE(networks.ok());
  // The lookup succeeds with an empty list, so the error comes from no address matching; its
  // message lists the ranges in the order given.
  auto missing = bindProxyNetworks(Context::Background(), access, {"10.0.0.0/8", "100.64.0.0/10"},
                                   *networks, false, none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "this machine has no address in 10.0.0.0/8, 100.64.0.0/10");
}

}  // namespace
}  // namespace veltra::integrations
