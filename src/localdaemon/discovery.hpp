// Finding the local daemon: the discovery record daemon.json that the daemon
// writes into its home, the probe of the daemon it names, and the sorting of
// every outcome into a Discovery state or a LocalError. Also the rediscovery
// function every lifecycle-made connection uses to find a restarted daemon.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

enum DiscoveryState : uint8_t {
  DiscoveryNone = 0,      // there is no discovery record
  DiscoveryStale = 1,     // the record's daemon is gone
  DiscoveryReady = 2,     // the daemon answered and matches its record (it may be incompatible)
  DiscoveryStopping = 3,  // the daemon answered that it is stopping, unavailable or draining
};

// The outcome of one discovery.
struct Discovery {
  daemon::ServerInfo Server;            // what the probe returned; empty without an answer
  daemon::ConnectionSnapshot Snapshot;  // the record, verified against the server
  DiscoveryState State = DiscoveryNone;
  // The connection the probe of a ready daemon went over, kept so that an
  // attach to that daemon reuses its socket (daemon::Attach's via); null
  // otherwise.
  std::shared_ptr<daemon::Connection> Probe;
};

// Reads daemon.json in home, probes the daemon it names (5 s) and classifies
// the result. No record: DiscoveryNone and no error. A ready daemon that this
// client cannot use comes back as DiscoveryReady together with a
// CompatibilityError. Every other failure is the context's error or a
// LocalError. `out` is always assigned.
Error Discover(const Context& ctx, const std::string& home, Discovery& out);

// Finds the ready daemon of home again, for up to 20 attempts 100 ms apart;
// with the home bound it is a connection's daemon::Rediscovery.
Result<daemon::ConnectionSnapshot> Rediscover(const Context& ctx, const std::string& home);

// The Rediscovery function for home.
daemon::Rediscovery RediscoveryFor(std::string home);

// Whether err says the daemon's endpoint went away (refused, reset, broken
// pipe, end of stream, or a closed idle connection).
bool endpointGone(const Error& err);

// Whether err says the daemon is restarting: its endpoint is gone, or it
// answered "daemon_stopping", "daemon_unavailable" or "server_draining".
bool restartingEndpoint(const Error& err);

}  // namespace veltra::localdaemon
