// veltra-testprobe: the client half of the demo. It finds the daemon through
// the discovery record in VELTRA_HOME, reads the server record with the bearer
// token, can ask the daemon to shut down, and can run the main job: a prompt
// sent to a new session in the current directory, its answer followed on the
// session's event stream.
//
//   veltra-testprobe [--wait SECONDS] [--shutdown | --prompt TEXT]
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/stream/event_stream.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/http/client.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/files.hpp"

namespace {

using namespace veltra;

struct Endpoint {
  std::string instance;
  std::string token;
  int64_t port = 0;
};

// Fails if the file is missing, larger than 64 KiB (64 << 10 is 65536 bytes), not JSON, or lacks
// one of the three members. The macros return the error at once, and run retries on any of these
// while its wait lasts.
Result<Endpoint> readDiscovery(const std::string& home) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, sys::ReadFileLimited(home + "/daemon.json", 64 << 10));
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::ParseOwned(std::move(bytes)));
  Endpoint ep;
  auto root = doc.Root();
  auto id = root.Find("instance_id");
  auto token = root.Find("token");
  auto port = root.Find("port");
  if (!id || !token || !port) return New("discovery record lacks instance_id, token or port");
  VELTRA_ASSIGN_OR_RETURN(ep.instance, id->GetString());
  VELTRA_ASSIGN_OR_RETURN(ep.token, token->GetString());
  VELTRA_ASSIGN_OR_RETURN(ep.port, port->GetInt64());
  return ep;
}

// An HTTP error status still comes back as a response, so callers check status as well as ok().
Result<http::Response> call(const http::Client& client, const Endpoint& ep, std::string method,
                            std::string path, std::string body) {
  http::Request req;
  req.method = std::move(method);
  req.url = "http://127.0.0.1:" + std::to_string(ep.port) + path;
  req.SetHeader("Accept", "application/json");
  req.SetHeader("Authorization", "Bearer " + ep.token);
  // An empty body means no body at all, and then no Content-Type is sent.
  if (!body.empty()) {
    req.SetHeader("Content-Type", "application/json");
    req.body = std::move(body);
  }
  req.timeout = std::chrono::seconds(5);
  return client.Do(Context::Background(), req);
}

// The whole prompt, from attaching to the end of its turn.
constexpr auto kPromptLimit = std::chrono::seconds(30);

// Reads the same file as readDiscovery, but decodes it into the snapshot that daemon::Attach
// takes.
Result<daemon::ConnectionSnapshot> discover(const std::string& home) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, sys::ReadFileLimited(home + "/daemon.json", 64 << 10));
  return daemon::DecodeConnectionSnapshot(bytes);
}

Result<std::string> currentDirectory() {
  // getcwd fails when the path and its terminator do not fit in the buffer, so a longer path is
  // reported as an error, not cut short.
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr)
    return Errorf("getcwd: {}", std::strerror(errno));
  return std::string(buf.data());
}

// Sends the prompt on a thread of its own once the stream has caught up, so
// that the answer's events cannot be published before the stream's cursor
// was taken; the stream's callbacks must not make requests themselves.
class submitter {
 public:
  // The context and client are kept by reference and used from the thread, so both must outlive
  // this object.
  submitter(const Context& ctx, std::function<void()> cancel, daemon::ChatClient& client,
            std::shared_ptr<const daemon::OperationHandle> handle)
      : ctx_(ctx), cancel_(std::move(cancel)), client_(client), handle_(std::move(handle)) {}
  // Destroying a joinable std::thread terminates the program, so the early returns in runPrompt
  // rely on this join.
  ~submitter() {
    if (thread_.joinable()) thread_.join();
  }
  submitter(const submitter&) = delete;
  submitter& operator=(const submitter&) = delete;

  void Start() {
    // A repeated call while the thread has not been joined does nothing, so the prompt is not sent
    // alongside itself.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      Result<daemon::SendResult> sent = client_.SubmitOperation(ctx_, handle_);
      // The error is stored before cancel_ wakes the stream, and the inner scope releases mu_ so
      // that it is not held during that call.
      if (!sent.ok()) {
        {
          std::scoped_lock lock(mu_);
          err_ = sent.error();
        }
        cancel_();  // nothing will answer: stop following the stream
      }
    });
  }
  bool Started() const { return thread_.joinable(); }
  // The submission's failure, once it has ended (waits for it).
  Error Finish() {
    // Joining first means err_ has its final value when it is read; this blocks until
    // SubmitOperation returns.
    if (thread_.joinable()) thread_.join();
    std::scoped_lock lock(mu_);
    return err_;
  }

 private:
  const Context& ctx_;
  std::function<void()> cancel_;
  daemon::ChatClient& client_;
  std::shared_ptr<const daemon::OperationHandle> handle_;
  std::thread thread_;
  std::mutex mu_;
  Error err_;
};

// A string_view need not end in a null byte, so its length is passed as the precision, which
// printf takes as an int. Returns 1 so that callers can return the call itself as the exit status.
int fail(std::string_view what, const Error& err) {
  std::fprintf(stderr, "veltra-testprobe: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               err.Message().c_str());
  return 1;
}

int runPrompt(const std::string& home, std::string_view prompt) {
  auto [limited, cancel] = WithTimeout(Context::Background(), kPromptLimit);
  const Context& ctx = limited;
  const std::string limit = fmt::format("no answer within {} s", kPromptLimit.count());
  // Once the deadline has passed, the error at hand is usually just a result of it, so "no answer
  // within 30 s" is reported in its place.
  auto failOrLate = [&](std::string_view what, const Error& err) {
    return fail(what, Is(ctx.Err(), DeadlineExceeded()) ? New(limit) : err);
  };

  Result<daemon::ConnectionSnapshot> snapshot = discover(home);
  if (!snapshot.ok()) return fail("read discovery record", snapshot.error());
  // The callback has its own copy of home and reads the record afresh each time it is called.
  auto conn = daemon::Attach(
      ctx, [home](const Context&) { return discover(home); }, *snapshot);
  if (!conn.ok()) return failOrLate("attach", conn.error());

  Result<std::string> cwd = currentDirectory();
  if (!cwd.ok()) return fail("workspace", cwd.error());
  daemon::CreateSessionRequest request;
  request.Kind = "new";
  request.Workspace = *cwd;
  Result<daemon::Session> session = daemon::CreateSession(ctx, conn->get(), request);
  if (!session.ok()) return failOrLate("create session", session.error());
  std::printf("Session %s in %s\n> %.*s\n", session->ID.c_str(), cwd->c_str(),
              static_cast<int>(prompt.size()), prompt.data());
  // Without the flush, a piped stdout would hold these lines back while the answer is awaited.
  std::fflush(stdout);

  std::shared_ptr<daemon::ChatClient> client = daemon::NewChatClient(*conn, session->ID);
  // Prepared before the stream is opened, so the input's id is known when the first event arrives.
  auto handle = client->PrepareTurn(prompt, {}, {}, false);
  if (!handle.ok()) return fail("prepare prompt", handle.error());
  const std::string inputID = (*handle)->id;

  // The input's turn is learned from its membership event; only that turn's
  // text is printed, and its completion ends the stream.
  std::string turnID;
  bool done = false;
  // Starts true so that a turn without any text does not get a stray blank line at the end.
  bool endsInNewline = true;
  std::string outcome;
  // Not a failure: onEvent returns it to stop the stream, and the loop recognizes the end by done.
  const Error finished = New("turn completed");
  auto onEvent = [&](daemon::StreamEvent& e) -> Error {
    if (e.Type == daemon::EventTurnMembership && e.OperationID == inputID) {
      // Until this is set, text events are dropped, as they cannot be tied to this prompt.
      turnID = e.TurnID;
    } else if (e.Type == daemon::EventText && !turnID.empty() && e.TurnID == turnID) {
      std::fputs(e.Text.c_str(), stdout);
      std::fflush(stdout);
      if (!e.Text.empty()) endsInNewline = e.Text.back() == '\n';
    } else if (e.Type == daemon::EventTurnCompleted) {
      // A turn can complete several submissions, so the match is on this input's id and not on
      // turnID. Turns that do not list it are passed over.
      for (const std::string& id : e.SubmissionIDs) {
        if (id != inputID) continue;
        done = true;
        outcome = e.Outcome;
        return finished;
      }
    }
    return {};
  };
  // Declared after the context and the client, so it is destroyed, and its thread joined, before
  // either of them goes away.
  submitter send(ctx, cancel, *client, *handle);
  auto onReady = [&] { send.Start(); };

  // A stream that the daemon ends at a frame boundary, or that breaks in
  // transit, is followed again from its cursor until the turn ends.
  bool resetOnce = false;
  for (;;) {
    Error err = send.Started() ? daemon::Stream(ctx, *client, 0, onEvent)
                               : daemon::StreamReady(ctx, *client, onEvent, onReady);
    // Checked before err, because a completed turn also ends the stream with an error, namely
    // finished.
    if (done) break;
    // Comes before the context check: a failed submission cancels the context, and testing that
    // first would report the cancellation in place of its cause.
    if (Error sendErr = send.Finish(); sendErr && !done) return failOrLate("send prompt", sendErr);
    if (ctx.Err()) return failOrLate("follow the session", ctx.Err());
    if (err) {
      const auto* streamErr = As<daemon::StreamError>(err);
      // Only stream errors other than a rejection are worth another try; anything else ends the
      // run here.
      if (!streamErr || streamErr->Kind == daemon::StreamRejected) {
        return fail("follow the session", err);
      }
      // A malformed stream gets one reset of the stream's state and another attempt. A second one
      // is final, so bad data cannot keep the loop going.
      if (streamErr->Kind == daemon::StreamMalformed) {
        if (resetOnce) return fail("follow the session", err);
        resetOnce = true;
        daemon::ResetStream(*client);
      }
    }
    // The pause also ends with an error when the context does, so the time limit covers the
    // retries as well.
    if (ctx.SleepFor(std::chrono::milliseconds(50))) {
      return failOrLate("follow the session", ctx.Err());
    }
  }
  // The turn may complete before the submission call has returned, so its result is still
  // collected, and an error there makes the run fail.
  if (Error sendErr = send.Finish()) return fail("send prompt", sendErr);
  if (!endsInNewline) std::fputc('\n', stdout);
  std::printf("The turn %s.\n", outcome.c_str());
  std::fflush(stdout);
  return outcome == daemon::OutcomeCompleted ? 0 : 1;
}

// Exit status 2 means bad arguments or no VELTRA_HOME, 1 means that a step or the turn failed, and
// 0 means success.
int run(int argc, char** argv) {
  double waitSeconds = 0;
  bool shutdown = false;
  std::optional<std::string> prompt;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--shutdown") {
      shutdown = true;
    } else if (arg == "--wait" && i + 1 < argc) {
      // atof gives 0 for text that is not a number, which leaves a single attempt with no waiting.
      waitSeconds = std::atof(argv[++i]);
    } else if (arg == "--prompt" && i + 1 < argc) {
      prompt = argv[++i];
    } else {
      usage = true;
    }
  }
  if (usage || (shutdown && prompt) || (prompt && prompt->empty())) {
    std::fprintf(stderr, "usage: veltra-testprobe [--wait SECONDS] [--shutdown | --prompt TEXT]\n");
    return 2;
  }
  const char* home = std::getenv("VELTRA_HOME");
  if (home == nullptr || *home == '\0') {
    std::fprintf(stderr, "veltra-testprobe: VELTRA_HOME is not set\n");
    return 2;
  }

  // The daemon writes its discovery record once it listens; wait for it.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(waitSeconds * 1000));
  // Tried once even without --wait, then every 20 ms until the deadline; --wait 1.5 sets that 1500
  // ms ahead. The last error is the one reported.
  Result<Endpoint> ep = readDiscovery(home);
  while (!ep.ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ep = readDiscovery(home);
  }
  if (!ep.ok()) {
    std::fprintf(stderr, "veltra-testprobe: read discovery record: %s\n",
                 ep.error().Message().c_str());
    return 1;
  }

  // runPrompt reads the record again in its own form; ep only served to wait until it was
  // readable.
  if (prompt) return runPrompt(home, *prompt);

  http::Client client;
  if (shutdown) {
    std::string body;
    json::Writer w(body);
    w.BeginObject();
    // Names the instance from the record that also gave the port and token.
    w.Key("instance_id");
    w.String(ep->instance);
    w.EndObject();
    auto reply = call(client, *ep, "POST", "/server/shutdown", body);
    // Integer division accepts the whole success range: 200 and 202 both give 2, while 404 gives
    // 4.
    if (!reply.ok() || reply->status / 100 != 2) {
      std::fprintf(stderr, "veltra-testprobe: shutdown failed: %s\n",
                   reply.ok() ? reply->body.c_str() : reply.error().Message().c_str());
      return 1;
    }
    std::printf("Asked the daemon to shut down (HTTP %d).\n", reply->status);
    return 0;
  }

  auto reply = call(client, *ep, "GET", "/server", "");
  if (!reply.ok()) {
    std::fprintf(stderr, "veltra-testprobe: read server: %s\n", reply.error().Message().c_str());
    return 1;
  }
  if (reply->status != 200) {
    std::fprintf(stderr, "veltra-testprobe: read server: HTTP %d: %s\n", reply->status,
                 reply->body.c_str());
    return 1;
  }
  auto doc = json::Parse(reply->body);
  if (!doc.ok()) {
    std::fprintf(stderr, "veltra-testprobe: read server: %s\n", doc.error().Message().c_str());
    return 1;
  }
  auto root = doc->Root();
  // Strings are printed without quotes, other values as raw JSON, so a list or object shows as it
  // was sent. A missing member prints as "?" and does not fail the run.
  auto field = [&](std::string_view key) -> std::string {
    auto v = root.Find(key);
    if (!v) return "?";
    if (v->IsString()) return v->GetString().value_or("?");
    return std::string(v->Raw());
  };
  std::printf("Reached the daemon at 127.0.0.1:%lld.\n", static_cast<long long>(ep->port));
  std::printf("  instance:     %s\n", field("instance_id").c_str());
  std::printf("  state:        %s\n", field("state").c_str());
  std::printf("  protocol:     %s\n", field("protocol").c_str());
  std::printf("  capabilities: %s\n", field("capabilities").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
