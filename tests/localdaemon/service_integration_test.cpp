// Service observation against real discovery: no record, an invalid record,
// and a running daemon that this client cannot use.
#include <gtest/gtest.h>

#include <string>

#include "localdaemon/records.hpp"
#include "localdaemon/service.hpp"
#include "localdaemon/unit.hpp"
#include "platform/sys/files.hpp"
#include "support/temp_dir.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::localdaemon {
namespace {

using testsupport::DaemonTest;
using testsupport::TempDirTest;

class ObserveWithoutManager : public TempDirTest {};

TEST_F(ObserveWithoutManager, NoRecordIsStandaloneWithNothingDiscovered) {
  ObservedService observed = ObserveService(Context::Background(), dir_);
  ASSERT_FALSE(observed.Err) << observed.Err.Message();
  EXPECT_EQ(observed.View.Class, ServiceStandalone);
  EXPECT_EQ(observed.View.Discovery.State, DiscoveryNone);
  // Linux selects the systemd user manager; with no unit file for the home
  // nothing is registered, but the unit that would serve it is named.
#ifdef __linux__
  EXPECT_EQ(SelectedServicePlatform().Name(), "systemd");
  auto named = ForDaemon(dir_);
  ASSERT_TRUE(named.ok()) << named.error().Message();
  EXPECT_EQ(observed.View.Unit.Label, named->Label);
  EXPECT_EQ(observed.View.Unit.Path, named->Path);
  EXPECT_EQ(observed.View.Observation.Ownership, OwnershipAbsent);
#else
  EXPECT_EQ(&SelectedServicePlatform(), &NoServiceManager());
  EXPECT_EQ(observed.View.Unit.Label, "");
  EXPECT_EQ(observed.View.Unit.Path, "");
#endif
  EXPECT_EQ(NoServiceManager().Name(), "none");
}

TEST_F(ObserveWithoutManager, AnInvalidRecordIsTheDiscoveryErrorAndNoClass) {
  ASSERT_FALSE(sys::WritePrivateFile(Path("daemon.json"), R"({"token":"t","port":0,"pid":1})"));
  ObservedService observed = ObserveService(Context::Background(), dir_);
  EXPECT_TRUE(IsLocalKind(observed.Err, KindInvalidDiscovery)) << observed.Err.Message();
  EXPECT_EQ(observed.View.Class, "");
}

class ObserveRunningDaemon : public DaemonTest {};

// A daemon that this client cannot use is still the daemon of the home.
TEST_F(ObserveRunningDaemon, AnIncompatibleReadyDaemonIsStillStandalone) {
  ASSERT_FALSE(daemon().SetProtocol(3));
  ObservedService observed = ObserveService(Context::Background(), daemon().Home());
  ASSERT_FALSE(observed.Err) << observed.Err.Message();
  EXPECT_EQ(observed.View.Class, ServiceStandalone);
  EXPECT_EQ(observed.View.Discovery.State, DiscoveryReady);
  EXPECT_EQ(observed.View.Discovery.Server.Protocol, 3);
}

}  // namespace
}  // namespace veltra::localdaemon
