// Catalog reads against the test daemon: every page walked into one catalog,
// a repeated page token skipped without losing anything, a catalog that
// changes while it is read, discovery failures, and the "catalog" capability.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/catalog.hpp"
#include "support/catalog_entries.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using namespace std::chrono_literals;
using testdaemon::CatalogFixture;
using testsupport::CandidateJSON;
using testsupport::HTTPCommandJSON;
using testsupport::InputCommandJSON;
using testsupport::PageDescriptorJSON;

constexpr std::string_view kSession = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";
const std::string kCatalogPath = fmt::format("/sessions/{}/catalog", kSession);

class CatalogTest : public testsupport::AttachedDaemonTest {
 protected:
  CatalogTest()
      : testsupport::AttachedDaemonTest(testsupport::WithCapabilities({{"catalog", 1}})) {}

  // Five loaded commands, three candidates, one native command, a declared
  // page and a diagnostic, two entries of each list per page.
  static CatalogFixture paged() {
    CatalogFixture f;
    for (int i = 1; i <= 5; ++i) {
      f.commands.push_back(HTTPCommandJSON(fmt::format("c{}", i), fmt::format("/c{}", i)));
    }
    for (int i = 1; i <= 3; ++i) f.candidates.push_back(CandidateJSON(fmt::format("s{}", i)));
    f.native_commands.push_back(InputCommandJSON("help", "/help", "cmd-help"));
    f.pages.push_back(PageDescriptorJSON("Usage"));
    f.diagnostics.push_back("one skill has no description");
    f.page_size = 2;
    return f;
  }

  // Bounded, so that a walk that loops on a page fails instead of hanging.
  Result<CapabilityCatalog> read(bool discovery) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
    auto got = readCapabilityCatalog(ctx, conn.get(), kSession, discovery);
    cancel();
    return got;
  }

  size_t pageReads() { return daemon().RequestCount("GET", kCatalogPath); }

  static std::vector<std::string> names(const std::vector<SessionCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.Name);
    return out;
  }
};

TEST_F(CatalogTest, WalksEveryPageIntoOneCatalog) {
  daemon().Catalogs().Set(std::string(kSession), paged());
  auto got = read(/*discovery=*/true);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The first page, two more of commands and one more of candidates.
  EXPECT_EQ(pageReads(), 4u);
  EXPECT_EQ(names(got->Commands),
            (std::vector<std::string>{"/help", "/c1", "/c2", "/c3", "/c4", "/c5"}));
  ASSERT_EQ(got->Candidates.size(), 3u);
  EXPECT_EQ(got->Candidates[2].ID, "s3");
  EXPECT_EQ(got->Workspace, "/work/project");
  EXPECT_EQ(got->Revision, "discovery-1");
  EXPECT_EQ(got->Diagnostics, std::vector<std::string>{"one skill has no description"});
  ASSERT_EQ(got->Pages.size(), 1u);
  EXPECT_EQ(got->Pages[0].Title, "Usage");

  // The commands alone leave the candidates' pages out.
  daemon().ClearRequests();
  auto commands = ListSessionCommands(Context::Background(), conn.get(), kSession);
  ASSERT_TRUE(commands.ok()) << commands.error().Message();
  EXPECT_EQ(names(*commands), names(got->Commands));
  EXPECT_EQ(pageReads(), 3u);

  // A chat client on the session reads the same listing.
  auto chat = NewChatClient(conn, std::string(kSession));
  auto viaChat = chat->SessionCommands(Context::Background());
  ASSERT_TRUE(viaChat.ok()) << viaChat.error().Message();
  EXPECT_EQ(names(*viaChat), names(got->Commands));
}

TEST_F(CatalogTest, AsksForPagesOf200Entries) {
  CatalogFixture f;
  for (int i = 0; i < 201; ++i) {
    f.commands.push_back(HTTPCommandJSON(fmt::format("c{}", i), fmt::format("/c{}", i)));
  }
  f.page_size = 1000;  // only the client's limit splits the list
  daemon().Catalogs().Set(std::string(kSession), f);
  auto commands = ListSessionCommands(Context::Background(), conn.get(), kSession);
  ASSERT_TRUE(commands.ok()) << commands.error().Message();
  EXPECT_EQ(commands->size(), 201u);
  EXPECT_EQ(pageReads(), 2u);
}

// The daemon hands a list's first token out again on that list's last page.
// The token is skipped: no page is asked for twice and nothing is lost.
TEST_F(CatalogTest, ARepeatedPageTokenIsSkippedAndTheCatalogIsComplete) {
  CatalogFixture f = paged();
  f.repeat_token = true;
  daemon().Catalogs().Set(std::string(kSession), f);
  auto got = read(/*discovery=*/true);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(pageReads(), 4u);
  EXPECT_EQ(names(got->Commands),
            (std::vector<std::string>{"/help", "/c1", "/c2", "/c3", "/c4", "/c5"}));
  ASSERT_EQ(got->Candidates.size(), 3u);
  ASSERT_EQ(got->Pages.size(), 1u);

  daemon().ClearRequests();
  auto commands = ListSessionCommands(Context::Background(), conn.get(), kSession);
  ASSERT_TRUE(commands.ok()) << commands.error().Message();
  EXPECT_EQ(commands->size(), 6u);
  EXPECT_EQ(pageReads(), 3u);
}

TEST_F(CatalogTest, ACatalogThatChangesWhileItIsReadIsRefused) {
  CatalogFixture f = paged();
  f.revision_after_first = "discovery-2";
  daemon().Catalogs().Set(std::string(kSession), f);
  auto got = read(/*discovery=*/true);
  ASSERT_FALSE(got.ok());
  const auto* api = As<APIError>(got.error());
  ASSERT_NE(api, nullptr) << got.error().Message();
  EXPECT_EQ(api->StatusCode, 409);
  EXPECT_EQ(api->Code, CodeCatalogChanged);
  EXPECT_EQ(pageReads(), 2u);
}

TEST_F(CatalogTest, ADiscoveryFailureStopsOnlyTheReadsThatNeedDiscovery) {
  CatalogFixture f = paged();
  f.discovery_failure = {"workspace_unreadable", "the workspace cannot be read"};
  f.loaded_revision = "loaded-1";
  daemon().Catalogs().Set(std::string(kSession), f);
  auto commands = ListSessionCommands(Context::Background(), conn.get(), kSession);
  ASSERT_TRUE(commands.ok()) << commands.error().Message();
  // A loaded revision hides the native commands.
  EXPECT_EQ(names(*commands), (std::vector<std::string>{"/c1", "/c2", "/c3", "/c4", "/c5"}));

  auto got = read(/*discovery=*/true);
  ASSERT_FALSE(got.ok());
  ASSERT_NE(As<CatalogDiscoveryError>(got.error()), nullptr) << got.error().Message();
  EXPECT_EQ(got.error().Message(), "the workspace cannot be read");
}

TEST_F(CatalogTest, FailuresOfTheReadItself) {
  daemon().Catalogs().Set(std::string(kSession), paged());

  // A page that breaks the wire contract.
  Control(fmt::format(R"({{"rules":[{{"kind":"wrong_type","path":"{}","member":"loaded",)"
                      R"("count":1}}]}})",
                      kCatalogPath));
  auto damaged = ListSessionCommands(Context::Background(), conn.get(), kSession);
  ASSERT_FALSE(damaged.ok());
  const auto* protocolErr = As<ProtocolError>(damaged.error());
  ASSERT_NE(protocolErr, nullptr) << damaged.error().Message();
  EXPECT_EQ(protocolErr->Code, CodeInvalidResponse);
  EXPECT_EQ(protocolErr->Operation, "read session catalog");

  // A session the daemon does not know.
  auto unknown = ListSessionCommands(Context::Background(), conn.get(),
                                     "0190f5d2-0000-7000-8000-000000000000");
  ASSERT_FALSE(unknown.ok());
  const auto* api = As<APIError>(unknown.error());
  ASSERT_NE(api, nullptr) << unknown.error().Message();
  EXPECT_EQ(api->StatusCode, 404);
}

TEST_F(CatalogTest, ADaemonWithoutTheCatalogCapabilityIsNotAsked) {
  daemon().Catalogs().Set(std::string(kSession), paged());
  auto capabilities = testdaemon::DefaultCapabilities();
  capabilities.erase("catalog");  // a daemon of before the catalog
  daemon().SetCapabilities(capabilities);
  auto fresh = AttachOrDie();
  ASSERT_NE(fresh, nullptr);
  auto got = ListSessionCommands(Context::Background(), fresh.get(), kSession);
  ASSERT_FALSE(got.ok());
  const auto* upgrade = As<UpgradeRequiredError>(got.error());
  ASSERT_NE(upgrade, nullptr) << got.error().Message();
  EXPECT_EQ(upgrade->Feature, FeatureThisCommand);
  EXPECT_EQ(pageReads(), 0u);
}

}  // namespace
}  // namespace veltra::daemon
