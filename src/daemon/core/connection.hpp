// The handle on one attached daemon endpoint (127.0.0.1, a discovered port and
// bearer token): its atomically replaced state, its HTTP client, its
// rediscovery, the probe of the daemon's server record and Attach, which
// turns a discovered endpoint into a verified connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"

namespace veltra::daemon {

// The endpoint record; its JSON form is also the discovery record
// daemon.json that the daemon writes.
struct ConnectionSnapshot {
  std::string InstanceID;  // the daemon instance
  std::string Token;       // bearer token for every request
  std::string Build;       // the daemon's build identifier
  std::string Digest;      // the daemon's build digest
  int64_t Port = 0;        // TCP port on 127.0.0.1
  int64_t Pid = 0;         // the daemon's process id
  // The daemon's protocol version: as discovered, replaced on attach by the
  // one the server reports.
  int64_t Version = 0;

  friend bool operator==(const ConnectionSnapshot&, const ConnectionSnapshot&) = default;
};
template <typename R = ConnectionSnapshot>
constexpr auto JsonFields(const ConnectionSnapshot*) {
  using namespace json;
  return Fields(
      "daemon.ConnectionSnapshot", Field(&R::InstanceID, "instance_id", MayBeAbsent | OmitEmpty),
      Field(&R::Token, "token", Required), Field(&R::Build, "build", MayBeAbsent | OmitEmpty),
      Field(&R::Digest, "digest", MayBeAbsent | OmitEmpty), Field(&R::Port, "port", Required),
      Field(&R::Pid, "pid", Required), Field(&R::Version, "version", Required));
}

// Decodes the discovery record daemon.json with the ordinary reading rules:
// no member is required (a missing or null one leaves its field empty), types
// are checked, unknown members are ignored, and member names are matched
// without regard to ASCII letter case ("TOKEN" is the token; of two names
// that differ only by case the last one wins). The checks of the values
// (port, process id, token, version) are the reader's, so that a record
// without them is refused with the reader's one message.
Result<ConnectionSnapshot> DecodeConnectionSnapshot(std::string_view bytes);

// Finds the daemon again (after a restart, a new token or port) and returns
// its fresh endpoint. Supplied by whoever makes the connection; may be empty.
using Rediscovery = std::function<Result<ConnectionSnapshot>(const Context& ctx)>;

// One notice of the server record.
struct ServerNotice {
  std::string ID;
  std::string Kind;
  std::string Message;
};

// The client's verified view of the daemon's server record (GET /server).
struct ServerInfo {
  std::map<std::string, int64_t> Capabilities;
  std::string State;  // "ready" or "draining"
  std::string InstanceID;
  std::string Build;      // empty when the daemon reports null
  std::string Digest;     // empty when null
  std::string APIDigest;  // empty when absent
  std::vector<ServerNotice> Notices;
  int64_t Pid = 0;  // 0 when absent
  int64_t Protocol = 0;
};

// What a connection holds that only the daemon packages use (rpc/connection.hpp,
// detail/compression.hpp).
struct connectionState;
class compactionMap;
class oneSlotGate;
class codingTransport;

// One attached (or not yet verified) daemon endpoint, shared by every task of
// a program through std::shared_ptr. Reads of the state are lock-free loads.
class Connection {
 public:
  // Use NewConnection or Attach.
  Connection(Rediscovery rediscover, ConnectionSnapshot snapshot);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A copy of the current endpoint.
  ConnectionSnapshot Snapshot() const;
  // The current endpoint without a copy: the record inside the current
  // state, which a change replaces rather than alters, so a holder keeps
  // the endpoint it read while the next reader sees the new one (never
  // null).
  std::shared_ptr<const ConnectionSnapshot> Endpoint() const;
  int64_t Port() const;
  // "http://127.0.0.1:<port>" when the port is positive, else "".
  std::string BaseURL() const;
  // Whether the daemon is on this machine: when the port is positive and the
  // connection was not marked remote.
  bool Local() const;
  // Marks a connection that reaches another machine's daemon through a
  // forwarded loopback port: its address looks local, but its daemon, its
  // files and its ssh control paths are the other machine's.
  void MarkRemote() { remote.store(true); }
  // The current state record (never null).
  std::shared_ptr<const connectionState> State() const { return state.load(); }

  // Points this connection at other's current state record. Nothing happens
  // when other is null or is this connection. Other's HTTP client,
  // rediscovery and compactions are not taken over.
  void Update(const Connection* other);

  // Rediscovers the endpoint, attaches to it and checks its API digest
  // against this client's; on success the state has been replaced.
  Error Refresh(const Context& ctx);
  // The same without the digest check (the web gateway and the model proxy
  // follow a daemon that has moved).
  Error Follow(const Context& ctx);

  // The HTTP client, built on first use.
  const codingTransport& HTTPClient() const;
  // Closes the HTTP client's idle connections (for a caller that needed the
  // connection for one request).
  void CloseIdleConnections() const;
  // The API digest the daemon reported on attach; empty when none.
  std::string APIDigest() const;
  bool HasRediscovery() const { return static_cast<bool>(rediscover); }

  // The pending compactions of this connection's sessions.
  compactionMap& Compactions();

  // The server record Attach verified this connection with, handed out
  // once: a caller that would read it again straight after attaching (the
  // terminal client's notices, say) takes this instead of asking the daemon
  // a second time. Empty for a connection not made by Attach, after the
  // first take, and once the connection was pointed at another daemon.
  std::optional<ServerInfo> TakeAttachedServer();

 private:
  Error rediscoverEndpoint(const Context& ctx, bool checkDigest);
  void publish(std::shared_ptr<const connectionState> next) { state.store(std::move(next)); }

  friend std::shared_ptr<Connection> NewConnection(Rediscovery, ConnectionSnapshot);
  friend Result<std::shared_ptr<Connection>> Attach(const Context&, Rediscovery, ConnectionSnapshot,
                                                    const Connection*);

  const std::unique_ptr<compactionMap> compactions;
  std::atomic<std::shared_ptr<const connectionState>> state;
  // Shared with a connection attached over it (Attach's via), so that the
  // kept-alive sockets of the one serve the other.
  mutable std::shared_ptr<codingTransport> httpClient;
  const std::unique_ptr<oneSlotGate> refreshGate;
  const Rediscovery rediscover;
  mutable std::once_flag httpOnce;
  std::atomic<bool> remote{false};
  std::mutex attachedMu;
  std::optional<ServerInfo> attached;  // guarded by attachedMu
};

// A connection whose state holds the snapshot, no capability map and no API
// digest; no network work. Calls that name a capability fail with
// "not_attached" until a Refresh or Follow verifies it.
std::shared_ptr<Connection> NewConnection(Rediscovery rediscover, ConnectionSnapshot snapshot);

// Verifies the endpoint and returns the connection: a usable port and token,
// the server record, protocol 4 with the required capabilities, a ready
// daemon, and (when the snapshot names an instance) the same daemon that was
// discovered.
Result<std::shared_ptr<Connection>> Attach(const Context& ctx, Rediscovery rediscover,
                                           ConnectionSnapshot snapshot);
// The same over the HTTP client of via, a connection to the same port that
// has just read the server record (discovery's probe): its kept-alive socket
// carries the attach's probe and the requests after it instead of a new one.
// Null via, or one for another port, is the plain Attach.
Result<std::shared_ptr<Connection>> Attach(const Context& ctx, Rediscovery rediscover,
                                           ConnectionSnapshot snapshot, const Connection* via);

// Reads and checks the daemon's server record through the request pipeline.
Result<ServerInfo> ProbeServer(const Context& ctx, Connection* conn);

// The capabilities attach requires that server reports below their least
// level (an absent one has level 0), in the order a CompatibilityError lists
// them.
std::vector<std::string> MissingCapabilities(const ServerInfo& server);

}  // namespace veltra::daemon
