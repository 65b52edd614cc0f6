/*
 * Keeps one daemon endpoint as a state record behind an atomic pointer; a change publishes a new
 * record, so readers take no lock. Attach makes a connection from a snapshot, probes the server
 * record over it, checks the answer and then publishes a second record with the capabilities and
 * digest. Refresh and Follow run that same Attach on a temporary connection, one caller at a time
 * behind the gate, and take over its state as the last step, so a failure on the way leaves the
 * old state in use.
 */
#include "daemon/core/connection.hpp"

#include <fmt/format.h>

#include <array>

#include "daemon/core/detail/compression.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/connection.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "protocol/builders.hpp"
#include "protocol/digest.hpp"
#include "protocol/records_common.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kAttachOperation = "attach daemon";
constexpr std::string_view kProbeOperation = "read server";

Error protocolError(std::string_view code, std::string_view operation, std::string_view cause) {
  return MakeError<ProtocolError>(New(std::string(cause)), std::string(code),
                                  std::string(operation));
}

}  // namespace

// ---- records ------------------------------------------------------------------------

int64_t connectionState::Level(std::string_view capability) const {
  // A state without a capability map and a daemon that did not report the capability both read as
  // 0; a caller that must tell them apart has to look at the map itself.
  if (!capabilities) return 0;
  auto it = capabilities->find(capability);
  return it == capabilities->end() ? 0 : it->second;
}

compactionMap::Value compactionMap::Load(const Key& key) const {
  std::scoped_lock lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

// The first value stored wins: with A under the key, a call with B leaves A in place and returns
// A. A caller learns whether its own value went in by comparing the result with it.
compactionMap::Value compactionMap::LoadOrStore(const Key& key, Value value) {
  std::scoped_lock lock(mu_);
  auto [it, inserted] = entries_.try_emplace(key, std::move(value));
  return it->second;
}

void compactionMap::Delete(const Key& key) {
  std::scoped_lock lock(mu_);
  entries_.erase(key);
}

// Removes the entry only while it still holds the given value, so a caller that finishes late with
// A cannot remove a B stored under the same key since.
bool compactionMap::CompareAndDelete(const Key& key, const Value& value) {
  std::scoped_lock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second != value) return false;
  entries_.erase(it);
  return true;
}

// Takes the slot, or waits until it is free or the context ends. An error means the slot is not
// held and must not be released. A free slot is handed out at once even under an ended context, so
// the caller checks the context itself afterwards.
Error oneSlotGate::Acquire(const Context& ctx) {
  {
    std::scoped_lock lock(mu_);
    if (!taken_) {
      taken_ = true;
      return {};
    }
  }
  // Registered before the lock is taken: a context that has already ended
  // runs the callback at once, on this thread.
  DoneRegistration wake = ctx.OnDone([this] {
    // The waiter tests its condition under this mutex. Without the lock here, the context could
    // end between that test and the sleep, and the notification would be missed.
    std::scoped_lock lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !taken_ || ctx.Done(); });
  // The slot is looked at before the context: when both happen together, the caller gets the slot
  // and no error.
  if (!taken_) {
    taken_ = true;
    return {};
  }
  return ctx.Err();
}

void oneSlotGate::Release() {
  {
    // There is one slot, so waking one waiter is enough. The wake-up is not wasted on a waiter
    // whose context has just ended, since that one still takes a free slot.
    std::scoped_lock lock(mu_);
    taken_ = false;
  }
  cv_.notify_one();
}

// ---- the connection ------------------------------------------------------------------

Connection::Connection(Rediscovery rediscover_, ConnectionSnapshot snapshot)
    : compactions(std::make_unique<compactionMap>()),
      refreshGate(std::make_unique<oneSlotGate>()),
      rediscover(std::move(rediscover_)) {
  auto initial = std::make_shared<connectionState>();
  initial->endpoint = std::move(snapshot);
  state.store(std::move(initial));
}

Connection::~Connection() = default;

std::shared_ptr<Connection> NewConnection(Rediscovery rediscover, ConnectionSnapshot snapshot) {
  return std::make_shared<Connection>(std::move(rediscover), std::move(snapshot));
}

ConnectionSnapshot Connection::Snapshot() const {
  auto s = state.load();
  return s ? s->endpoint : ConnectionSnapshot{};
}

std::shared_ptr<const ConnectionSnapshot> Connection::Endpoint() const {
  std::shared_ptr<const connectionState> s = state.load();
  if (!s) return std::make_shared<const ConnectionSnapshot>();
  // The result points at the endpoint but shares ownership of the whole state record. The address
  // is taken first because s is empty once it has been moved from.
  const ConnectionSnapshot* endpoint = &s->endpoint;
  return std::shared_ptr<const ConnectionSnapshot>(std::move(s), endpoint);
}

int64_t Connection::Port() const {
  auto s = state.load();
  return s ? s->endpoint.Port : 0;
}

std::string Connection::BaseURL() const {
  const int64_t port = Port();
  return port > 0 ? fmt::format("http://127.0.0.1:{}", port) : std::string();
}

bool Connection::Local() const { return !remote.load() && Port() > 0; }

compactionMap& Connection::Compactions() { return *compactions; }

void Connection::Update(const Connection* other) {
  if (!other || other == this) return;
  // The record is shared, not copied. A later change to either connection swaps that connection's
  // own pointer and leaves the other as it was.
  publish(other->state.load());
  // The record Attach read described the daemon before this change.
  std::scoped_lock lock(attachedMu);
  attached.reset();
}

std::optional<ServerInfo> Connection::TakeAttachedServer() {
  std::scoped_lock lock(attachedMu);
  std::optional<ServerInfo> taken = std::move(attached);
  // A moved-from optional still counts as holding a value, so without this reset a second take
  // would return an emptied record instead of nothing.
  attached.reset();
  return taken;
}

const codingTransport& Connection::HTTPClient() const {
  // Threads that arrive together get the same client. One that Attach put in place beforehand is
  // kept.
  std::call_once(httpOnce, [this] {
    if (!httpClient) httpClient = std::make_shared<codingTransport>();
  });
  return *httpClient;
}

void Connection::CloseIdleConnections() const { HTTPClient().CloseIdleConnections(); }

std::string Connection::APIDigest() const {
  auto s = state.load();
  return s ? s->apiDigest : std::string();
}

Error Connection::Refresh(const Context& ctx) { return rediscoverEndpoint(ctx, true); }

Error Connection::Follow(const Context& ctx) { return rediscoverEndpoint(ctx, false); }

// Callers queue at the gate, and each then does its own rediscovery; the result of the one before
// is not reused.
Error Connection::rediscoverEndpoint(const Context& ctx, bool checkDigest) {
  VELTRA_RETURN_IF_ERROR(refreshGate->Acquire(ctx));
  // Declared after the acquire has succeeded, so a failed acquire releases nothing, while the
  // returns below all give the slot back.
  struct releaseSlot {
    oneSlotGate& gate;
    ~releaseSlot() { gate.Release(); }
  } slot{*refreshGate};

  VELTRA_RETURN_IF_ERROR(ctx.Err());
  if (!rediscover) return ErrRediscoveryUnavailable();
  VELTRA_ASSIGN_OR_RETURN(ConnectionSnapshot snapshot, rediscover(ctx));
  // The temporary connection gets no rediscovery of its own and no via, so it has a separate HTTP
  // client whose idle sockets can be closed without touching this connection's.
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<Connection> fresh,
                          Attach(ctx, Rediscovery(), std::move(snapshot)));
  // The fresh connection is used only for its verified state.
  struct closeIdle {
    const Connection& conn;
    ~closeIdle() { conn.HTTPClient().CloseIdleConnections(); }
  } closer{*fresh};

  if (checkDigest) {
    auto freshState = fresh->State();
    const std::string_view client = protocol::APIDigest();
    // A daemon that reported no digest passes. A differing one returns before Update, so this
    // connection stays on its old endpoint.
    if (!freshState->apiDigest.empty() && freshState->apiDigest != client) {
      return MakeError<APIMismatchError>(freshState->apiDigest, std::string(client));
    }
  }
  Update(fresh.get());
  return {};
}

// ---- probe and attach -----------------------------------------------------------------

Result<ServerInfo> ProbeServer(const Context& ctx, Connection* conn) {
  // Checks only the form and ranges of the record. Whether this client can work with the daemon is
  // left to verifyServer, so a draining server, or one with another protocol number, is still
  // returned as a value.
  if (!conn) return ErrNotConnected();
  operation op = endpointOperation(std::string(kProbeOperation), retryNone, protocol::kGetServer,
                                   [](std::string_view baseURL, std::string) {
                                     return protocol::NewGetServerRequest(baseURL, nullptr);
                                   });
  // Reading the record changes nothing: it may take a kept-alive connection
  // (discovery's, attach's) rather than open one.
  op.SafeToResend = true;
  static constexpr std::array<int, 1> kAccepted = {200};
  responseExpectation expect;
  expect.accepted = kAccepted;
  VELTRA_ASSIGN_OR_RETURN(std::string body, requestBytes(ctx, conn, op, expect));

  protocol::Server server;
  auto invalid = [](Error cause) {
    return MakeError<ProtocolError>(std::move(cause), std::string(CodeInvalidServer),
                                    std::string(kProbeOperation));
  };
  if (Error err = decodeRequired(body, server)) return invalid(std::move(err));
  // decodeRequired has checked that "capabilities" is an object.
  if (server.InstanceID.empty() || server.Protocol <= 0 ||
      (server.State != "ready" && server.State != "draining")) {
    return invalid(New(std::string(MissingServerIdentityText)));
  }
  // An absent process id passes and becomes 0 below, while a reported 0 is refused; a Pid of 0 in
  // the result therefore means absent.
  if (server.Pid && (*server.Pid < 1 || *server.Pid > 2147483647)) {
    return invalid(New(std::string(InvalidDaemonProcessIDText)));
  }

  ServerInfo info;
  info.Capabilities = std::move(server.Capabilities);
  info.State = std::move(server.State);
  info.InstanceID = std::move(server.InstanceID);
  info.Build = server.Build.value_or("");
  info.Digest = server.Digest.value_or("");
  info.APIDigest = server.APIDigest.value_or("");
  info.Notices.reserve(server.Notices.size());
  for (auto& n : server.Notices) {
    info.Notices.push_back(ServerNotice{std::move(n.ID), std::move(n.Kind), std::move(n.Message)});
  }
  info.Pid = server.Pid.value_or(0);
  info.Protocol = server.Protocol;
  return info;
}

std::vector<std::string> MissingCapabilities(const ServerInfo& server) {
  std::vector<std::string> missing;
  for (const auto& required : kRequiredCapabilities) {
    auto it = server.Capabilities.find(std::string(required.name));
    const int64_t level = it == server.Capabilities.end() ? 0 : it->second;
    // With a least level of 2, a reported 1 is listed as missing, just as an absent capability is.
    if (level < required.minimum) missing.emplace_back(required.name);
  }
  return missing;
}

namespace {

// Attach's checks of the probed server, in their order: compatibility,
// readiness, identity.
Error verifyServer(const ServerInfo& server, const ConnectionSnapshot& snapshot) {
  std::vector<std::string> missing = MissingCapabilities(server);
  // A draining daemon with the wrong protocol gets the compatibility error, not the 503. The list
  // of missing names may be empty when the protocol alone differs.
  if (server.Protocol != ClientProtocolVersion || !missing.empty()) {
    return MakeError<CompatibilityError>(server.Protocol, std::move(missing));
  }
  if (server.State != "ready") {
    return MakeError<APIError>(503, std::string(CodeServerDraining),
                               std::string(ServerDrainingMessage));
  }
  if (!snapshot.InstanceID.empty()) {
    const bool otherInstance = server.InstanceID != snapshot.InstanceID;
    // Compared only when both sides know the process id: 120 against 121 is refused even under the
    // same instance, 120 against 0 passes. A snapshot without an instance id skips this check too.
    const bool otherProcess = snapshot.Pid > 0 && server.Pid > 0 && snapshot.Pid != server.Pid;
    if (otherInstance || otherProcess) {
      return protocolError(CodeTargetChanged, kAttachOperation, TargetChangedText);
    }
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<Connection>> Attach(const Context& ctx, Rediscovery rediscover,
                                           ConnectionSnapshot snapshot) {
  return Attach(ctx, std::move(rediscover), std::move(snapshot), nullptr);
}

Result<std::shared_ptr<Connection>> Attach(const Context& ctx, Rediscovery rediscover,
                                           ConnectionSnapshot snapshot, const Connection* via) {
  if (snapshot.Port < 1 || snapshot.Port > 65535 || snapshot.Token.empty()) {
    return protocolError(CodeInvalidEndpoint, kAttachOperation, InvalidEndpointText);
  }
  // The snapshot is copied here, since verifyServer and the final record still need it.
  std::shared_ptr<Connection> conn = NewConnection(std::move(rediscover), snapshot);
  // Set before the connection's first request, so HTTPClient keeps it.
  if (via && via->Port() == snapshot.Port) {
    // Called for its effect: it makes sure via's client exists and will not be set again before
    // the pointer is copied on the next line.
    via->HTTPClient();
    conn->httpClient = via->httpClient;
  }
  auto server = ProbeServer(ctx, conn.get());
  Error err = server.ok() ? verifyServer(*server, snapshot) : server.error();
  if (err) {
    // When the client came from via, this closes via's idle sockets as well.
    conn->HTTPClient().CloseIdleConnections();
    return err;
  }

  // Identity, build, digest and version come from the server's answer; token, port and process id
  // stay those of the snapshot.
  auto next = std::make_shared<connectionState>();
  next->endpoint.InstanceID = server->InstanceID;
  next->endpoint.Token = std::move(snapshot.Token);
  next->endpoint.Build = server->Build;
  next->endpoint.Digest = server->Digest;
  next->endpoint.Port = snapshot.Port;
  next->endpoint.Pid = snapshot.Pid;
  next->endpoint.Version = server->Protocol;
  next->capabilities.emplace(server->Capabilities.begin(), server->Capabilities.end());
  next->apiDigest = server->APIDigest;
  conn->publish(std::move(next));
  {
    std::scoped_lock lock(conn->attachedMu);
    // Moved last, because the lines above still read from the server record.
    conn->attached = std::move(*server);
  }
  return conn;
}

}  // namespace veltra::daemon
