// The test daemon: a stand-in for the outside daemon runtime that speaks its
// HTTP API on 127.0.0.1, owns a home directory the way the runtime does
// (daemon.lock held, daemon.json written) and can be told to misbehave. It is
// test infrastructure, run in-process by tests or as veltra-testdaemon.
//
// The daemon's own endpoints (server record, faults, records, streams) are
// member functions listed in the endpoint table in test_daemon.cpp. A
// resource family (sessions, settings, catalogs, ...) keeps its own state and
// lock in its own files, registers itself there and hands over its routes
// (registry.hpp, family.hpp); the daemon serves whatever registered, and a
// test reaches a family as Family<F>().
// The token is checked on each request head, before any body is read.
// Handlers run on server threads; the daemon's own state sits behind mu_.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/server.hpp"
#include "platform/sys/lock.hpp"
#include "testdaemon/family.hpp"
#include "testdaemon/faults.hpp"
#include "testdaemon/registry.hpp"
// The families that tests reached through the daemon's named accessors
// below, included here for those tests.
#include "testdaemon/accounts.hpp"
#include "testdaemon/catalogs.hpp"
#include "testdaemon/collections.hpp"
#include "testdaemon/discord.hpp"
#include "testdaemon/history.hpp"
#include "testdaemon/links.hpp"
#include "testdaemon/paperclips.hpp"
#include "testdaemon/personas.hpp"
#include "testdaemon/settings.hpp"
#include "testdaemon/webhooks.hpp"
#include "testdaemon/work.hpp"

namespace veltra::testdaemon {

class Sessions;        // sessions.hpp
class Visits;          // visits.hpp
class ShellCommands;   // shell.hpp
class SideQuestions;   // side_questions.hpp
class QuestionSets;    // questions.hpp
class Contexts;        // context.hpp
class Reports;         // usage.hpp
class Trees;           // tree.hpp
class SessionActions;  // actions.hpp
class Transfers;       // transfers.hpp
class Workspaces;      // workspaces.hpp
class Models;          // models.hpp
class SessionEvents;   // events.hpp
class Inspectors;      // provider_views.hpp
class DeclaredPages;   // declared_pages.hpp
class Assistant;       // assistant.hpp

// The byte range of daemon.lock that a daemon holds while it owns its home.
inline constexpr off_t kDaemonLockOffset = 1073741824;
inline constexpr off_t kDaemonLockLength = 512;

inline constexpr int64_t kProtocolVersion = 4;

// Start fails with this (wrapped) when another daemon owns the home.
const Error& HomeInUse();

// Capability levels a client requires to attach.
std::map<std::string, int64_t> DefaultCapabilities();

struct Options {
  std::string home;   // the VELTRA_HOME to own
  uint16_t port = 0;  // 0: a free port
  std::string build = "veltra-testdaemon 0.1.0";
  std::string digest;      // empty: derived from build
  std::string api_digest;  // empty: the server record has no api_digest
  int64_t protocol = kProtocolVersion;
  std::map<std::string, int64_t> capabilities = DefaultCapabilities();
  std::chrono::milliseconds shutdown_grace{2000};
  // Compress replies with zstd when the request's Accept-Encoding offers it.
  bool compress_replies = false;
};

// One request as it arrived at a route (a request refused for its token is
// logged from its head: its body was never read and counts 0 bytes).
struct RequestRecord {
  std::string method;
  std::string path;
  std::string content_encoding;  // of the request body, as sent
  std::string accept_encoding;
  size_t wire_body_bytes = 0;  // the body as sent
  size_t body_bytes = 0;       // after decoding a zstd body
  bool authorised = false;     // it carried the current token
  std::string target;          // path and query, as sent
  uint16_t client_port = 0;    // the client's end: which connection it came over
  // The head's field names, lower-cased, in order (what a proxy in front let
  // through).
  std::vector<std::string> header_names;
};

class TestDaemon {
 public:
  // Creates the home (0700), takes the daemon.lock range (failing when
  // another daemon holds it), starts serving and writes daemon.json (0600).
  static Result<std::unique_ptr<TestDaemon>> Start(Options options);
  ~TestDaemon();
  TestDaemon(const TestDaemon&) = delete;
  TestDaemon& operator=(const TestDaemon&) = delete;

  uint16_t Port() const;
  std::string Token() const;
  std::string InstanceID() const;
  pid_t Pid() const { return pid_; }
  std::string BaseURL() const;
  const std::string& Home() const { return home_; }
  std::string DiscoveryPath() const { return home_ + "/daemon.json"; }
  // Note: fcntl locks belong to the process; opening and closing daemon.lock
  // anywhere in the daemon's own process releases its lock. Query it from
  // another process.
  std::string LockPath() const { return home_ + "/daemon.lock"; }

  // Asks the daemon to stop, from any thread (a handler, a signal watcher):
  // it stops accepting and WaitForStopRequest returns.
  void RequestStop();
  void WaitForStopRequest();
  // Blocks until a stop is requested (true) or the daemon is set to
  // "draining" by its control (false), as a daemon that winds down.
  bool WaitForStopOrDrain();
  // Blocks for at most timeout until a stop is requested; whether one was.
  bool WaitForStopRequestFor(std::chrono::milliseconds timeout);
  bool StopRequested() const;
  // Stops serving (in-flight requests finish), removes daemon.json when it
  // still names this daemon, and releases the lock. Idempotent; not from a
  // handler thread.
  void Stop();

  // Fault injection (the same as POST /testdaemon/faults).
  void AddFault(FaultRule rule);
  void ClearFaults();
  size_t FaultCount() const;
  // A new token in daemon.json; requests with the old one get 401.
  Error RotateToken();
  // A new instance id and token, as after a restart; with new_port it also
  // moves to a new port (the old one stops answering).
  Error Restart(bool new_port = false);
  void SetState(std::string state);
  // The protocol in the server record and daemon.json's "version".
  Error SetProtocol(int64_t protocol);
  void SetCapabilities(std::map<std::string, int64_t> capabilities);
  Error ApplyControl(const Control& control);
  void SetCompressReplies(bool on);

  // The requests that arrived, oldest first (the last 1024), and how many
  // arrived for one method and path: a test asserts that a request was never
  // sent a third time. GET /testdaemon/requests shows the counts.
  std::vector<RequestRecord> Requests() const;
  size_t RequestCount(std::string_view method, std::string_view path) const;
  void ClearRequests();

  // What PUT /testdaemon/records/{id} has stored: the body and how many
  // times a PUT acted on it (a lost reply still counts). Absent when none.
  struct StoredRecord {
    std::string body;
    int64_t writes = 0;
  };
  std::optional<StoredRecord> Record(const std::string& id) const;

  // The resource family F (registry.hpp), for tests to seed and inspect.
  template <class F>
  F& Family() {
    return families_->Get<F>();
  }

  // Named accessors of the families that tests reached before families
  // registered themselves; a new family needs none (Family<F>()).
  SettingsGroups& Settings() { return Family<SettingsGroups>(); }
  SessionCatalogs& Catalogs() { return Family<SessionCatalogs>(); }
  Sessions& sessions() { return Family<Sessions>(); }
  SessionHistories& Histories() { return Family<SessionHistories>(); }
  Visits& visits() { return Family<Visits>(); }
  ShellCommands& shellCommands() { return Family<ShellCommands>(); }
  SideQuestions& sideQuestions() { return Family<SideQuestions>(); }
  QuestionSets& questions() { return Family<QuestionSets>(); }
  Contexts& contexts() { return Family<Contexts>(); }
  Reports& reports() { return Family<Reports>(); }
  Trees& trees() { return Family<Trees>(); }
  SessionActions& actions() { return Family<SessionActions>(); }
  testdaemon::Transfers& transfers() { return Family<Transfers>(); }
  testdaemon::Workspaces& workspaces() { return Family<Workspaces>(); }
  testdaemon::Models& models() { return Family<Models>(); }
  testdaemon::Accounts& accounts() { return Family<Accounts>(); }
  testdaemon::Personas& personas() { return Family<Personas>(); }
  testdaemon::Discord& discord() { return Family<Discord>(); }
  testdaemon::Webhooks& webhooks() { return Family<Webhooks>(); }
  testdaemon::Links& links() { return Family<Links>(); }
  testdaemon::WorkItems& work() { return Family<WorkItems>(); }
  testdaemon::Paperclips& paperclips() { return Family<Paperclips>(); }
  SessionEvents& events() { return Family<SessionEvents>(); }
  SessionCollections& collections() { return Family<SessionCollections>(); }
  testdaemon::Inspectors& inspectors() { return Family<Inspectors>(); }
  testdaemon::DeclaredPages& declaredPages() { return Family<DeclaredPages>(); }
  testdaemon::Assistant& assistant() { return Family<Assistant>(); }

 private:
  struct Endpoint;
  static const Endpoint kEndpoints[];
  explicit TestDaemon(Options options);

  Error start();
  Result<std::unique_ptr<http::Server>> startServer(uint16_t port);
  Error writeDiscoveryLocked();
  void removeDiscoveryIfOwn();
  Error newIdentityLocked(bool new_instance);

  // The server's head check: 401 (and a log entry) without the current token.
  std::optional<http::ServerResponse> checkToken(const http::ServerRequest& head);
  http::ServerResponse dispatch(const Endpoint& endpoint, http::ServerRequest& request);
  // The reply before reply compression: the faults, then the endpoint
  // (refused: a reply that stands in for the endpoint's).
  http::ServerResponse reply(const Endpoint& endpoint, http::ServerRequest& request,
                             std::optional<http::ServerResponse> refused);
  bool authorised(const http::ServerRequest& request) const;
  static void applyFault(const FaultRule& rule, http::ServerResponse& response);

  // Endpoints.
  http::ServerResponse getServer(http::ServerRequest& request);
  http::ServerResponse postShutdown(http::ServerRequest& request);
  http::ServerResponse postFaults(http::ServerRequest& request);
  // Test endpoints for the client's pipeline (under /testdaemon/, so rules
  // without a path leave them alone).
  http::ServerResponse getRequests(http::ServerRequest& request);
  http::ServerResponse putRecord(http::ServerRequest& request);
  http::ServerResponse getRecord(http::ServerRequest& request);
  http::ServerResponse getBlob(http::ServerRequest& request);
  http::ServerResponse postEcho(http::ServerRequest& request);
  http::ServerResponse getStream(http::ServerRequest& request);

  void logRequest(RequestRecord record);
  std::string recordReceiptLocked(const std::string& id, bool created) const;

  const Options options_;
  const std::string home_;
  const pid_t pid_;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  std::optional<sys::RangeLock> lock_;
  std::unique_ptr<http::Server> server_;
  std::vector<std::unique_ptr<http::Server>> retired_;  // replaced by a restart on a new port
  uint16_t port_ = 0;
  std::string token_;
  std::string instance_id_;
  std::string state_ = "ready";
  int64_t protocol_;
  std::map<std::string, int64_t> capabilities_;
  FaultSet faults_;
  bool compress_replies_;
  std::deque<RequestRecord> requests_;
  std::map<std::string, size_t, std::less<>> request_counts_;  // "METHOD path"
  std::map<std::string, StoredRecord> records_;
  // The resource families, each guarded by its own mutex, and the routes
  // they serve.
  std::unique_ptr<Families> families_;
  std::vector<FamilyRoute> family_routes_;
  bool stop_requested_ = false;
  bool stopped_ = false;
  bool owns_home_ = false;
};

}  // namespace veltra::testdaemon
