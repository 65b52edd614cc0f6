// The connector: one process's access to the local daemon of its home
// directory. Connect finds the daemon, starts it when none runs, honours a
// user service that runs it, refuses a daemon of another API contract and
// offers to restart a standalone daemon of another build; it is serialised
// and keeps its connection for the rest of the process. Existing only
// attaches to a daemon that already runs. The connector is also the
// process's DaemonLifecycle.
//
// The type keeps its lower-case name although start-up, in another package,
// builds it: like the records it shares with the lifecycle, it is one object
// per process that the entry point makes and hands on.
#pragma once

#include <memory>
#include <mutex>

#include "daemon/core/connection.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/lifecycle.hpp"
#include "localdaemon/records.hpp"
#include "localdaemon/service.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::terminal {
struct Service;
}
namespace veltra::sys {
class Writer;
}

namespace veltra::localdaemon {

struct connectorHooks;  // detail/connector.hpp

class Connector final : public DaemonLifecycle {
 public:
  // term may be null (no prompt, no notes); it must outlive the connector.
  Connector(LocalOptions options, terminal::Service* term, bool acpMode);
  // With the service platform, waits and steps replaced (tests).
  Connector(LocalOptions options, terminal::Service* term, bool acpMode, connectorHooks hooks);
  ~Connector() override;
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  // The process's connection to the daemon: the kept one, or a new one
  // that is then kept.
  Result<std::shared_ptr<daemon::Connection>> Connect(const Context& ctx);
  // Attaches to a running daemon without starting anything and without
  // keeping the connection; null with no error when no daemon runs.
  Result<std::shared_ptr<daemon::Connection>> Existing(const Context& ctx);

  // DaemonLifecycle.
  Result<std::string> Install(const Context& ctx) override;
  Error Serve(const Context& ctx) override;
  Result<ServiceStatus> Status(const Context& ctx) override;
  Error Stop(const Context& ctx, bool stopKernels) override;
  Result<std::string> Uninstall(const Context& ctx) override;

  // Starts the daemon through its user service and waits for it (Connect
  // calls it for a registered daemon that is not running).
  Result<std::shared_ptr<daemon::Connection>> startService(const Context& ctx);

  const LocalOptions& Options() const { return options; }

 private:
  // The standalone path of Connect, under the caller's context.
  Result<std::shared_ptr<daemon::Connection>> connectDirect(const Context& ctx,
                                                            const Discovery& found);
  Error stopObserved(const Context& ctx, bool stopKernels, const ServiceView& view);
  Error awaitInactive(const Context& ctx, const ServiceView& view);
  ObservedService observe(const Context& ctx) const;
  // A line on the terminal's error stream; dropped without a terminal.
  void note(std::string_view text) const;
  // The terminal's error stream, or null without a terminal.
  sys::Writer* errStream() const;

  std::shared_ptr<daemon::Connection> chosen;  // guarded by mu
  terminal::Service* term;
  LocalOptions options;
  std::mutex mu;  // serialises Connect
  bool acpMode;
  std::unique_ptr<connectorHooks> hooks;
};

}  // namespace veltra::localdaemon
