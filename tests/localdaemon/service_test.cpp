// Service observation without a service manager, the status record's JSON
// line and the refusal every caller gives for a registration it may not
// touch.
#include <gtest/gtest.h>

#include <string>

#include "daemon/core/errors.hpp"
#include "localdaemon/records.hpp"
#include "localdaemon/service.hpp"
#include "platform/json/codec.hpp"

namespace veltra::localdaemon {
namespace {

TEST(ServiceStatusJSON, MembersInOrderWithTheEmptyOptionalOnesLeftOut) {
  struct Case {
    const char* name;
    ServiceStatus status;
    const char* json;
  };
  const Case cases[] = {
      {"no daemon, no manager",
       {"", std::string(ServiceStandalone), "", "", "", "", 0, 0},
       R"({"unit":"","class":"standalone","state":"","pid":0,"main_pid":0})"},
      {"every member",
       {"veltra-daemon.service", std::string(ServiceManaged), "active", "p", "n", "launchd", 12,
        34},
       R"({"unit":"veltra-daemon.service","class":"managed","state":"active","problem":"p",)"
       R"("note":"n","manager":"launchd","pid":12,"main_pid":34})"},
      {"only a note",
       {"u", std::string(ServiceIdle), "inactive", "", std::string(DeclaredRegistrationNote), "", 0,
        0},
       R"({"unit":"u","class":"idle","state":"inactive","note":"externally managed by its )"
       R"(declaration owner, such as home-manager","pid":0,"main_pid":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = EncodeServiceStatus(c.status);
    ASSERT_TRUE(encoded.ok()) << encoded.error().Message();
    EXPECT_EQ(*encoded, c.json);
    // The line reads back into the same record.
    auto decoded = json::Decode<ServiceStatus>(*encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
    EXPECT_EQ(decoded->Problem, c.status.Problem);
    EXPECT_EQ(decoded->Note, c.status.Note);
    EXPECT_EQ(decoded->MainPID, c.status.MainPID);
  }
}

TEST(MutationError, NamesTheLabelTheProblemAndTheClass) {
  ServiceView view;
  view.Unit.Label = "veltra-daemon.service";
  view.Class = std::string(ServiceUnsupported);
  EXPECT_EQ(view.MutationError().Message(),
            "veltra-daemon.service: service registration or process does not match this daemon "
            "(unsupported); inspect with veltra daemon status");
  view.Problem = "service file is not a regular file";
  view.Class = std::string(ServiceManagerUnavailable);
  EXPECT_EQ(view.MutationError().Message(),
            "veltra-daemon.service: service file is not a regular file (manager_unavailable); "
            "inspect with veltra daemon status");
}

TEST(ServicePolicyChanged, IsATypedErrorWithItsText) {
  Error err = Wrap(MakeError<ServicePolicyChangedError>(), "start");
  EXPECT_NE(As<ServicePolicyChangedError>(err), nullptr);
  EXPECT_EQ(err.Message(), "start: daemon service registration changed during launch");
}

TEST(NoServiceManager, RefusesEveryServiceVerb) {
  const ServicePlatform& none = NoServiceManager();
  EXPECT_FALSE(none.LaunchdMode());
  DaemonUnit unit;
  unit.Label = "veltra-daemon.service";
  EXPECT_TRUE(none.Run(Context::Background(), unit, "start"));
  auto observed = none.Observe(Context::Background(), unit);
  ASSERT_TRUE(observed.ok());
  EXPECT_EQ(observed->Ownership, OwnershipAbsent);
}

}  // namespace
}  // namespace veltra::localdaemon
