// veltra-e2e-driver: a front-end for the end-to-end tests, started through
// the common start-up as the real programs are, whose commands reach the
// local daemon through the application service and the lifecycle. It lives
// beside veltra-server, which its launches run.
//
//   veltra-e2e-driver connect | existing | status | stop [--kernels]
//
// connect and existing print "pid=N port=P" for the daemon attached to
// ("none" when existing finds none), status prints the status record's JSON
// line. VELTRA_E2E_SOFT_NOFILE lowers the soft open-file limit before the
// start-up runs, as a shell may leave it.
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "entrypoint/main.hpp"
#include "localdaemon/foreground.hpp"
#include "localdaemon/lifecycle.hpp"
#include "localdaemon/service.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/sys/stream.hpp"

namespace {

using namespace veltra;

Error printAttached(cmdline::Command& cmd, const std::shared_ptr<daemon::Connection>& conn) {
  if (!conn) return sys::WriteString(cmd.OutOrStdout(), "none\n");
  const daemon::ConnectionSnapshot snapshot = conn->Snapshot();
  return sys::WriteString(cmd.OutOrStdout(), "pid=" + std::to_string(snapshot.Pid) +
                                                 " port=" + std::to_string(snapshot.Port) + "\n");
}

std::unique_ptr<cmdline::Command> newRoot(localdaemon::DaemonLifecycle* lifecycle,
                                          app::Service* application, storage::Service*,
                                          terminal::Service*, std::string, std::string) {
  auto root = std::make_unique<cmdline::Command>();
  root->Use = "veltra-e2e-driver";
  root->Short = "reach the local daemon as a front-end does";

  auto connect = std::make_unique<cmdline::Command>();
  connect->Use = "connect";
  connect->Args = cmdline::NoArgs;
  connect->Run = [application](const Context& ctx, cmdline::Command& cmd,
                               const std::vector<std::string>&) -> Error {
    VELTRA_ASSIGN_OR_RETURN(auto conn, application->Connect(ctx));
    return printAttached(cmd, conn);
  };
  root->AddCommand(std::move(connect));

  auto existing = std::make_unique<cmdline::Command>();
  existing->Use = "existing";
  existing->Args = cmdline::NoArgs;
  existing->Run = [application](const Context& ctx, cmdline::Command& cmd,
                                const std::vector<std::string>&) -> Error {
    VELTRA_ASSIGN_OR_RETURN(auto conn, application->Existing(ctx));
    return printAttached(cmd, conn);
  };
  root->AddCommand(std::move(existing));

  auto status = std::make_unique<cmdline::Command>();
  status->Use = "status";
  status->Args = cmdline::NoArgs;
  status->Run = [lifecycle](const Context& ctx, cmdline::Command& cmd,
                            const std::vector<std::string>&) -> Error {
    VELTRA_ASSIGN_OR_RETURN(localdaemon::ServiceStatus s, lifecycle->Status(ctx));
    VELTRA_ASSIGN_OR_RETURN(std::string line, localdaemon::EncodeServiceStatus(s));
    return sys::WriteString(cmd.OutOrStdout(), line + "\n");
  };
  root->AddCommand(std::move(status));

  auto stop = std::make_unique<cmdline::Command>();
  stop->Use = "stop";
  stop->Args = cmdline::NoArgs;
  bool* kernels = stop->Flags().Bool("kernels", "", false, "stop the daemon's kernels too");
  stop->Run = [lifecycle, kernels](const Context& ctx, cmdline::Command&,
                                   const std::vector<std::string>&) -> Error {
    return lifecycle->Stop(ctx, *kernels);
  };
  root->AddCommand(std::move(stop));
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* soft = std::getenv("VELTRA_E2E_SOFT_NOFILE"); soft != nullptr && *soft) {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      lim.rlim_cur = std::min<rlim_t>(std::strtoul(soft, nullptr, 10), lim.rlim_max);
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
  }
  veltra::entrypoint::Main(newRoot, veltra::localdaemon::kInstallRoot, false, argc, argv);
  return 0;
}
