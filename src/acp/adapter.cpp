/*
 * Runs one editor connection on several threads. A reader thread cuts the input into lines and
 * hands them over, through a one-slot mailbox, to the loop in Run, which parses each line and
 * passes the request to the adapter; a writer thread sends what respond() queues. The adapter
 * answers initialize itself and routes later requests through its method table, inline on the loop
 * or on detached workers, in order per session where the route asks for it. One cancellable
 * context ties these together, and teardown cancels it before waiting for workers and joining
 * threads.
 */
#include "acp/adapter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "acp/detail/adapter.hpp"
#include "acp/detail/rpc.hpp"
#include "acp/detail/session.hpp"
#include "acp/detail/wake.hpp"
#include "acp/detail/writer.hpp"
#include "platform/base64.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/crypto.hpp"

namespace veltra::acp {

namespace detail {

// take gets each line without its line end and returns false to stop reading. That, the end of
// input and an ended context all return an empty Error, so the caller has to check the context to
// tell them apart. maxLine counts the line feed: with 10, nine bytes plus the feed pass, while ten
// bytes without one are refused.
Error readLines(const Context& ctx, sys::Reader& input, size_t maxLine,
                const std::function<bool(std::string&&)>& take) {
  std::optional<wakePipe> wake;
  if (input.Fd() >= 0) wake.emplace(ctx);
  std::string buf;
  size_t start = 0;  // first byte of the line being gathered
  size_t scan = 0;   // where the search for a line feed goes on
  char chunk[64 << 10];
  auto deliver = [&](size_t end) {
    size_t stop = end;
    if (stop > start && buf[stop - 1] == '\r') --stop;
    return take(buf.substr(start, stop - start));
  };
  while (true) {
    while (true) {
      const size_t nl = buf.find('\n', scan);
      if (nl == std::string::npos) break;
      if (nl - start + 1 > maxLine) break;  // reported below
      if (!deliver(nl)) return {};
      start = scan = nl + 1;
    }
    // Checked before reading so that room below is at least 1; with a room of 0 the read would
    // return 0 and look like the end of input.
    if (buf.size() - start >= maxLine) {
      return Errorf("read standard input: a line is longer than {} bytes", maxLine);
    }
    if (start > 0 && start == buf.size()) {
      buf.clear();
      start = scan = 0;
    } else if (start > (1 << 20) && start > buf.size() / 2) {
      buf.erase(0, start);
      scan -= start;
      start = 0;
    }
    scan = buf.size();
    if (ctx.Done()) return {};
    if (wake && !waitReady(ctx, input.Fd(), POLLIN, *wake)) return {};
    const size_t room = std::min(sizeof(chunk), maxLine - (buf.size() - start));
    Result<size_t> n = input.Read(std::span<char>(chunk, room));
    if (!n.ok()) return n.error();
    if (*n == 0) {
      if (buf.size() > start) static_cast<void>(deliver(buf.size()));  // the last line
      return {};
    }
    buf.append(chunk, *n);
  }
}

adapter::adapter(Context ctx, std::function<void()> cancel, writer& out, Connector connect,
                 std::string token, sys::Writer* diagnostics, methodTable methods)
    : ctx_(std::move(ctx)),
      cancel_(std::move(cancel)),
      out_(out),
      connect_(std::move(connect)),
      token_(std::move(token)),
      diagnostics_(diagnostics),
      methods_(std::move(methods)) {}

adapter::~adapter() { release(); }

clientCapabilities adapter::capabilities() const {
  std::scoped_lock lock(mu_);
  return capabilities_;
}

void adapter::respond(std::string_view id, std::string_view result, const Error& err) {
  auto queued = out_.enqueueMessage(response(id, result, err), false);
  if (!queued.ok()) cancel_();
}

Error adapter::connectBackend() {
  // The lock is held through connect_, so workers arriving together open one backend and the
  // others find it set. A failure leaves backend_ empty, and the next call tries again.
  std::scoped_lock lock(setup_mu_);
  if (backend_) return {};
  auto made = connect_(ctx_, token_);
  if (!made.ok()) return made.error();
  backend_ = std::move(*made);
  return {};
}

Backend* adapter::backend() {
  std::scoped_lock lock(setup_mu_);
  return backend_.get();
}

void adapter::note(std::string_view text) {
  if (diagnostics_ == nullptr) return;
  std::string line = "acp: ";
  line.append(text);
  line.push_back('\n');
  IgnoreError(sys::WriteString(*diagnostics_, line));  // diagnostics are best effort
}

void adapter::diagnosticLine(std::string_view text) {
  if (diagnostics_ == nullptr) return;
  std::string line(text);
  line.push_back('\n');
  IgnoreError(sys::WriteString(*diagnostics_, line));  // diagnostics are best effort
}

// Cancels first so that workers watching the context can finish, then waits for them, because
// their lambdas hold this. It must not run on a worker, whose own count would keep workers_ above
// zero. Run calls it and the destructor calls it again; released_ keeps the second call from
// releasing the sessions twice.
void adapter::release() {
  cancel_();
  {
    std::unique_lock lock(workers_mu_);
    workers_cv_.wait(lock, [&] { return workers_ == 0; });
  }
  if (released_) return;
  released_ = true;
  releaseSessions();
}

void adapter::start(const requestRoute& route, const request& req) {
  // req is copied because the caller's request lives for one turn of the read loop, while a worker
  // may outlast it.
  auto run = [this, fn = route.run, req] { fn(*this, req); };
  if (!route.ordered) {
    spawn(std::move(run));
    return;
  }
  // Ordered requests with unreadable params or no string sessionId keep the empty key and so queue
  // behind one another.
  std::string key;
  if (auto params = json::Parse(req.Params); params.ok()) {
    if (auto id = lenientMember(params->Root(), "sessionId"); id && id->IsString()) {
      key = *id->GetString();
    }
  }
  spawnOrdered(key, std::move(run));
}

void adapter::spawn(std::function<void()> fn) {
  {
    // Counted before the thread exists, so release() cannot see zero while a worker is about to
    // start.
    std::scoped_lock lock(workers_mu_);
    ++workers_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    // The thread is detached, so this count is what makes release() wait for it. Notifying under
    // the lock keeps release() from returning, and the adapter from being destroyed, before
    // notify_all is done.
    std::scoped_lock lock(workers_mu_);
    --workers_;
    workers_cv_.notify_all();
  }).detach();
}

// Builds a chain per key: each call puts its own completion at the tail and waits for the one it
// replaced. With A, B and C under one key, A starts at once, B waits for A and C for B. The tail
// is swapped before spawn, so the order is that of the calls, not of thread start. The wait
// ignores the context, so fn has to return after a cancel or release() would wait forever.
void adapter::spawnOrdered(const std::string& key, std::function<void()> fn) {
  auto mine = std::make_shared<completion>();
  std::shared_ptr<completion> previous;
  {
    std::scoped_lock lock(mu_);
    auto& tail = attachment_tails_[key];
    previous = std::move(tail);
    tail = mine;
  }
  spawn([this, fn = std::move(fn), previous, mine, key] {
    if (previous) {
      std::unique_lock lock(previous->mu);
      previous->cv.wait(lock, [&] { return previous->given; });
    }
    fn();
    {
      std::scoped_lock lock(mu_);
      auto it = attachment_tails_.find(key);
      // Erases the entry only if it is still its own. When A finishes while C is last, the entry
      // must stay, or a later D would start without waiting for C.
      if (it != attachment_tails_.end() && it->second == mine) attachment_tails_.erase(it);
    }
    std::scoped_lock lock(mine->mu);
    mine->given = true;
    mine->cv.notify_all();
  });
}

void adapter::handle(const request& req, std::string_view version) {
  if (req.Method.empty()) return;  // an answer from the editor: we send no requests
  if (req.Method == "initialize" && !req.ID.empty()) {
    initialize(req, version);
    return;
  }
  if (!initialized_) {
    if (!req.ID.empty()) {
      respond(req.ID, {},
              newRPCError(-32600, "Initialize the connection first", "not_initialized"));
    }
    return;
  }
  if (req.ID.empty()) {
    // session/cancel is the one notification served; others are dropped.
    if (req.Method == "session/cancel") cancelNotification(*this, req);
    return;
  }
  used_ = true;
  auto it = methods_.find(req.Method);
  if (it != methods_.end() && v2_ &&
      (req.Method == "session/load" || req.Method == "authenticate")) {
    it = methods_.end();
  }
  if (it == methods_.end()) {
    respond(req.ID, {}, newRPCError(-32601, "Unknown method", "method_not_found"));
    return;
  }
  const requestRoute& route = it->second;
  if (route.worker) {
    start(route, req);
  } else {
    route.run(*this, req);
  }
}

namespace {

// The adapter's name, title and version under key.
void writeAgentInfo(json::Writer& w, std::string_view key, std::string_view version) {
  w.SafeKey(key);
  w.BeginObject();
  w.SafeKey("name");
  w.String("veltra");
  w.SafeKey("title");
  w.String("veltra");
  w.SafeKey("version");
  w.String(version);
  w.EndObject();
}

std::string initializeV1(std::string_view version) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("protocolVersion");
  w.Int(1);
  w.SafeKey("agentCapabilities");
  w.BeginObject();
  w.SafeKey("loadSession");
  w.Bool(true);
  w.SafeKey("promptCapabilities");
  w.BeginObject();
  w.SafeKey("image");
  w.Bool(true);
  w.SafeKey("embeddedContext");
  w.Bool(true);
  w.EndObject();
  w.SafeKey("mcpCapabilities");
  w.BeginObject();
  w.SafeKey("http");
  w.Bool(true);
  w.EndObject();
  w.SafeKey("sessionCapabilities");
  w.BeginObject();
  for (std::string_view name : {"resume", "list", "close", "delete"}) {
    w.SafeKey(name);
    w.BeginObject();
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  w.SafeKey("authMethods");
  w.BeginArray();
  w.EndArray();
  writeAgentInfo(w, "agentInfo", version);
  w.EndObject();
  return out;
}

void emptyObject(json::Writer& w, std::string_view key) {
  w.SafeKey(key);
  w.BeginObject();
  w.EndObject();
}

std::string initializeV2(std::string_view version) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("protocolVersion");
  w.Int(2);
  writeAgentInfo(w, "info", version);
  w.SafeKey("capabilities");
  w.BeginObject();
  w.SafeKey("session");
  w.BeginObject();
  w.SafeKey("prompt");
  w.BeginObject();
  emptyObject(w, "image");
  emptyObject(w, "embeddedContext");
  w.EndObject();
  w.SafeKey("mcp");
  w.BeginObject();
  emptyObject(w, "stdio");
  emptyObject(w, "http");
  w.EndObject();
  emptyObject(w, "delete");
  w.EndObject();
  w.EndObject();
  w.EndObject();
  return out;
}

// An empty object at the end of the path counts as support, while true, null or a missing step
// does not.
bool isObjectAt(json::Value root, std::initializer_list<std::string_view> path) {
  std::optional<json::Value> v = root;
  for (std::string_view name : path) {
    v = lenientMember(*v, name);
    if (!v) return false;
  }
  return v->IsObject();
}

}  // namespace

void adapter::initialize(const request& req, std::string_view version) {
  auto params = decodeParams(req.Params);
  int64_t requested = -1;
  if (params.ok()) {
    if (auto v = lenientMember(params->Root(), "protocolVersion"); v && v->IsNumber()) {
      if (auto n = v->GetInt64(); n.ok()) requested = *n;
    }
  }
  if (requested < 0 || requested > 65535) {
    respond(req.ID, {},
            newRPCError(-32602, "protocolVersion must be an integer between 0 and 65535",
                        "invalid_params"));
    return;
  }
  // Once a request has been seen, only a version 1 connection may initialize again, and only for 1
  // or less: asking it for 2 is refused, as is any version on a version 2 connection. A 0 on
  // version 1 passes here and gets unsupported_version below.
  if (used_ && !(!v2_ && requested <= 1)) {
    respond(req.ID, {}, newRPCError(-32600, "Connection already in use", "already_initialized"));
    return;
  }
  if (requested == 0) {
    respond(req.ID, {},
            newRPCError(-32022, "Unsupported protocol version", "unsupported_version",
                        {{"requested", "0"}, {"supported", "[1,2]"}}));
    return;
  }
  {
    std::scoped_lock lock(mu_);
    // Versions above 2 settle on 2: a request for 7 sets v2_, and the reply carries
    // protocolVersion 2. Until used_ is set, a repeated initialize may switch the version either
    // way.
    if (!used_) v2_ = requested >= 2;
    initialized_ = true;
    capabilities_ = {};
    if (params.ok()) {
      capabilities_.compaction =
          isObjectAt(params->Root(), {"clientCapabilities", "session", "compaction"});
      capabilities_.plan = isObjectAt(params->Root(), {"clientCapabilities", "plan"});
    }
  }
  respond(req.ID, v2_ ? initializeV2(version) : initializeV1(version), {});
}

}  // namespace detail

namespace {

// What the read loop waits on: the reader's lines and result, the writer's
// stop and the end of the context.
struct mailbox {
  // Guards the fields below. line is a single slot: the reader fills it and then waits until the
  // loop has emptied it, so no line is overwritten.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> line;
  bool readerDone = false;
  Error readerErr;
};

}  // namespace

Error Run(const Context& ctx, sys::Reader& input, sys::Writer& output, sys::Writer* diagnostics,
          Connector connect, std::string_view version) {
  auto [derived, cancelFn] = WithCancel(ctx);
  const Context cctx = derived;  // named, so that lambdas may capture it
  const std::function<void()> cancel = cancelFn;
  auto random = sys::RandomBytes(32);
  if (!random.ok()) {
    cancel();
    return random.error();
  }
  const std::string token = Base64RawURLEncode(*random);

  mailbox box;
  // Takes the mutex although it changes nothing: out.done() and cctx.Done() can change without it,
  // and a notify falling between the loop's check and its sleep would be lost.
  auto wakeLoop = [&box] {
    std::scoped_lock lock(box.mu);
    box.cv.notify_all();
  };
  detail::writer out(output);
  out.onStop(wakeLoop);
  std::jthread writerTask([&out, c = cctx] { out.run(c); });
  Error result;
  {
    detail::adapter a(cctx, cancel, out, std::move(connect), token, diagnostics,
                      detail::defaultMethods());
    // Declared after the adapter, so it is joined before the adapter is destroyed. The lambda
    // takes no stop token, so the join relies on release() having cancelled the context.
    std::jthread readerTask([&box, &input, c = cctx] {
      Error err = detail::readLines(c, input, detail::kMaxLineBytes, [&](std::string&& line) {
        std::unique_lock lock(box.mu);
        box.line = std::move(line);
        box.cv.notify_all();
        box.cv.wait(lock, [&] { return !box.line || c.Done(); });
        return !c.Done();
      });
      std::scoped_lock lock(box.mu);
      box.readerDone = true;
      box.readerErr = std::move(err);
      box.cv.notify_all();
    });
    DoneRegistration onEnd = cctx.OnDone(wakeLoop);

    enum class ending { reader, stopped } how = ending::stopped;
    while (true) {
      std::unique_lock lock(box.mu);
      box.cv.wait(lock, [&] { return box.line || box.readerDone || out.done() || cctx.Done(); });
      // A waiting line is taken before any ending is considered, so the last line before the end
      // of input is still handled.
      if (box.line) {
        std::string line = std::move(*box.line);
        box.line.reset();
        box.cv.notify_all();
        lock.unlock();
        detail::parsed p = detail::parse(std::move(line));
        if (p.err) {
          if (!p.errID.empty()) a.respond(p.errID, {}, p.err);
        } else {
          a.handle(p.req, version);
        }
        continue;
      }
      how = box.readerDone && !out.done() && !cctx.Done() ? ending::reader : ending::stopped;
      break;
    }
    onEnd.Release();

    if (how == ending::reader) {
      std::unique_lock lock(box.mu);
      Error readErr = box.readerErr;
      lock.unlock();
      if (readErr) {
        result = readErr;
      } else {
        // Only the end of input: a signal or a failed writer leaves at once.
        a.awaitSubmissions();
        detail::barrier b = out.flush();
        switch (out.wait(b, cctx)) {
          case detail::writer::waitResult::passed:
            break;
          case detail::writer::waitResult::stopped:
            result = out.failure();
            break;
          case detail::writer::waitResult::ended:
            result = cctx.Err();
            break;
        }
      }
    } else {
      // The writer's failure comes first because respond() cancels the context when it cannot
      // queue, and the context's error alone would hide the cause.
      result = out.failure();
      if (!result) result = cctx.Err();
    }
    a.release();
    {
      // onEnd is already released, so the cancel in release() no longer wakes the reader through
      // it. A reader waiting on a full slot needs this notify to see the ended context and be
      // joined.
      std::scoped_lock lock(box.mu);
      box.cv.notify_all();
    }
  }
  cancel();
  return result;
}

}  // namespace veltra::acp
