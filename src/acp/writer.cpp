#include "acp/detail/writer.hpp"

#include "acp/detail/wake.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/json/writer.hpp"
#include "platform/utf8.hpp"

namespace veltra::acp::detail {

namespace {

bool coalesces(std::string_view kind) {
  return kind == "agent_message_chunk" || kind == "agent_thought_chunk";
}

// What a pipe with room for more takes at once without blocking.
constexpr size_t kPipeChunk = 4096;

// Texts shorter than this are encoded when they are queued: preparing them
// would save nothing worth its bookkeeping.
constexpr size_t kMinPrepared = 16 << 10;

// The largest written line whose buffer is kept for the next long text, so
// that a run of long texts (a history replay) does not map fresh memory for
// each line.
constexpr size_t kMaxSpare = 1 << 20;

// Whether the output is a pipe or a socket: those take what they have room
// for without blocking (writeNoWait), in large writes, while the editor reads.
// A terminal or a file gets pipe-sized pieces once it is ready.
bool takesWithoutWaiting(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The room a pipe to the editor is given: at best as much as a user may
// give a pipe by default, else room for a replayed piece of history (up to
// 128 KiB of text, with its escapes) whole beside most of the last one.
// With the usual 64 KiB the pipe runs empty each time the writer hands a
// piece's barrier back and waits for the next piece, and the editor idles.
constexpr int kPipeRooms[] = {1 << 20, 256 << 10};

// Widens a pipe that has less room; a pipe that cannot grow (the user's pipe
// quota, a system limit) keeps what it has, which only costs speed. A pipe
// is never narrowed: the editor may have made it wider.
void widenPipe(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int room = ::fcntl(fd, F_GETPIPE_SZ);
  if (room < 0) return;
  for (int wanted : kPipeRooms) {
    if (room >= wanted || ::fcntl(fd, F_SETPIPE_SZ, wanted) >= 0) return;
  }
}

// Writes what the output has room for now, never waiting for more: the
// count, or -1 with errno (EAGAIN when it has no room at all). Only this
// write is non-blocking; the descriptor, which the editor may share, keeps
// its flags.
ssize_t writeNoWait(int fd, std::string_view data) {
  iovec iov{const_cast<char*>(data.data()), data.size()};
  return ::pwritev2(fd, &iov, 1, -1, RWF_NOWAIT);
}

const Error& queueBoundError() {
  static const Error err = New("ACP stdout queue exceeds 4 MiB");
  return err;
}

}  // namespace

namespace {

// The text notification of a chunk's parts, with room for its line feed.
encodedText encodeText(std::string_view sessionID, std::string_view kind,
                       std::string_view messageID, std::string_view text,
                       std::string_view annotations, std::string_view meta, std::string out = {}) {
  out.clear();
  // Room for the text with a few escapes, so that a long text is not copied
  // again as the line grows.
  out.reserve(256 + sessionID.size() + messageID.size() + text.size() + text.size() / 8 +
              annotations.size() + meta.size());
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("jsonrpc");
  w.String("2.0");
  w.SafeKey("method");
  w.String("session/update");
  w.SafeKey("params");
  w.BeginObject();
  w.SafeKey("sessionId");
  w.String(sessionID);
  w.SafeKey("update");
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String(kind);
  if (!messageID.empty()) {
    w.SafeKey("messageId");
    w.String(messageID);
  }
  w.SafeKey("content");
  w.BeginObject();
  w.SafeKey("type");
  w.String("text");
  w.SafeKey("text");
  w.String(text);
  const size_t textEnd = out.size() - 1;
  if (!annotations.empty()) {
    w.SafeKey("annotations");
    w.Raw(annotations);
  }
  if (!meta.empty()) {
    w.SafeKey("_meta");
    w.Raw(meta);
  }
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndObject();
  if (!w.ok()) return {};
  return {std::move(out), textEnd};
}

}  // namespace

encodedText encodeTextUpdate(const textChunk& chunk) {
  return encodeText(chunk.sessionID, chunk.kind, chunk.messageID, chunk.content.text,
                    chunk.content.annotations, chunk.content.meta);
}

void writer::wakeLocked() {
  wake_ = true;
  cv_.notify_all();
}

Result<barrier> writer::enqueueMessage(std::string_view message, bool wantBarrier,
                                       std::optional<textChunk> chunk) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');

  size_t textEnd = 0;
  bool validText = false;
  if (chunk) {
    // Where later text would be inserted, found once per entry.
    encodedText own = encodeTextUpdate(*chunk);
    if (own.line.empty()) return New("encode ACP text update");
    textEnd = own.textEnd;
    validText = ValidUTF8(chunk->content.text);
  }
  return enqueueLine(std::move(line), wantBarrier, std::move(chunk), textEnd, validText);
}

Result<barrier> writer::enqueueLine(std::string line, bool wantBarrier,
                                    std::optional<textChunk> chunk, size_t textEnd,
                                    bool validText) {
  std::scoped_lock lock(mu_);
  if (err_) return err_;
  entry* into = nullptr;  // the last entry, when the new text merges into it
  std::string merged;     // its new line when it cannot be patched in place
  std::string escaped;    // the new text's escaped form, quotes removed
  size_t added = line.size();
  if (chunk && !queue_.empty()) {
    entry& last = queue_.back();
    if (last.chunk && !last.signal && last.chunk->sessionID == chunk->sessionID &&
        last.chunk->kind == chunk->kind && last.chunk->messageID == chunk->messageID &&
        last.data.size() + line.size() <= kMaxMergedLine) {
      into = &last;
      if (last.validText && validText) {
        // Valid texts escape code point by code point: the merged line is
        // the last line with the new text's escaped form inserted.
        json::AppendQuotedString(escaped, chunk->content.text);
        escaped = escaped.substr(1, escaped.size() - 2);
        added = escaped.size();
      } else {
        textChunk whole = *last.chunk;
        whole.content.text += chunk->content.text;
        encodedText encoded = encodeTextUpdate(whole);
        if (encoded.line.empty()) return New("encode ACP text update");
        merged = std::move(encoded.line);
        merged.push_back('\n');
        textEnd = encoded.textEnd;
        added = merged.size() - last.data.size();
      }
    }
  }
  if (unsent_ + added > kMaxUnsentBytes) {
    err_ = queueBoundError();
    wakeLocked();
    return err_;
  }
  barrier b;
  if (into != nullptr) {
    // The writer task has not taken the last entry: it is changed in place.
    into->chunk->content.text += chunk->content.text;
    if (merged.empty()) {
      into->data.insert(into->textEnd, escaped);
      into->textEnd += escaped.size();
    } else {
      into->data = std::move(merged);
      into->textEnd = textEnd;
      into->validText = false;
    }
    if (wantBarrier) {
      into->signal = std::make_shared<barrier::state>();
      b.state_ = into->signal;
    }
    unsent_ += added;
  } else {
    entry e{std::move(chunk), textEnd, validText, nullptr, std::move(line)};
    if (wantBarrier) {
      e.signal = std::make_shared<barrier::state>();
      b.state_ = e.signal;
    }
    unsent_ += e.data.size();
    queue_.push_back(std::move(e));
  }
  if (unsent_ > peak_) peak_ = unsent_;
  wakeLocked();
  return b;
}

Error writer::enqueueUncounted(std::string_view message) {
  {
    std::scoped_lock lock(mu_);
    if (err_) return err_;
    if (!uncountedQueued_) {
      entry e;
      e.uncounted = true;
      e.data.reserve(message.size() + 1);
      e.data.append(message);
      e.data.push_back('\n');
      queue_.push_back(std::move(e));
      uncountedQueued_ = true;
      wakeLocked();
      return {};
    }
  }
  return enqueueMessage(message, false).error();
}

Error writer::enqueueText(std::string_view sessionID, std::string_view kind,
                          std::string_view messageID, const textBlock& content) {
  return enqueueTextParts(sessionID, kind, messageID, content.text, content.annotations,
                          content.meta);
}

Error writer::enqueueText(std::string_view sessionID, std::string_view kind,
                          std::string_view messageID, std::string_view text) {
  return enqueueTextParts(sessionID, kind, messageID, text, {}, {});
}

std::string writer::takeSpare() {
  std::scoped_lock lock(mu_);
  return std::exchange(spare_, std::string());
}

void writer::prepareText(std::string_view sessionID, std::string_view kind,
                         std::string_view messageID, std::string_view text) {
  if (text.size() < kMinPrepared) return;
  encodedText encoded = encodeText(sessionID, kind, messageID, text, {}, {}, takeSpare());
  if (encoded.line.empty()) return;
  encoded.line.push_back('\n');
  std::scoped_lock lock(mu_);
  prepared_ = preparedText{std::string(sessionID), std::string(kind), std::string(messageID), text,
                           std::move(encoded)};
}

Error writer::enqueueTextParts(std::string_view sessionID, std::string_view kind,
                               std::string_view messageID, std::string_view text,
                               std::string_view annotations, std::string_view meta) {
  std::optional<preparedText> ready;
  {
    std::scoped_lock lock(mu_);
    ready = std::exchange(prepared_, std::nullopt);
  }
  encodedText encoded;
  if (ready && annotations.empty() && meta.empty() && ready->sessionID == sessionID &&
      ready->kind == kind && ready->messageID == messageID && ready->text.data() == text.data() &&
      ready->text.size() == text.size()) {
    encoded = std::move(ready->encoded);
  } else {
    encoded = encodeText(sessionID, kind, messageID, text, annotations, meta,
                         text.size() < kMinPrepared ? std::string() : takeSpare());
    if (encoded.line.empty()) return New("encode ACP text update");
    encoded.line.push_back('\n');
  }
  // A line that fills a merged line alone never merges either way, so it
  // carries no copy of its text.
  std::optional<textChunk> carried;
  bool validText = false;
  if (coalesces(kind) && encoded.line.size() < kMaxMergedLine) {
    carried = textChunk{std::string(sessionID),
                        std::string(kind),
                        std::string(messageID),
                        {std::string(text), std::string(annotations), std::string(meta)}};
    validText = ValidUTF8(text);
  }
  return enqueueLine(std::move(encoded.line), false, std::move(carried), encoded.textEnd, validText)
      .error();
}

barrier writer::flush() {
  std::scoped_lock lock(mu_);
  entry e;
  e.signal = std::make_shared<barrier::state>();
  barrier b;
  b.state_ = e.signal;
  queue_.push_back(std::move(e));
  wakeLocked();
  return b;
}

Error writer::failure() const {
  std::scoped_lock lock(mu_);
  return err_;
}

bool writer::done() const {
  std::scoped_lock lock(mu_);
  return done_;
}

size_t writer::unsent() const {
  std::scoped_lock lock(mu_);
  return unsent_;
}

size_t writer::peakUnsent() const {
  std::scoped_lock lock(mu_);
  return peak_;
}

void writer::run(const Context& ctx) {
  std::optional<wakePipe> wake;
  const int fd = output_.Fd();
  if (fd >= 0) wake.emplace(ctx);
  bool nowait = fd >= 0 && takesWithoutWaiting(fd);
  if (nowait) widenPipe(fd);
  DoneRegistration woken = ctx.OnDone([this] {
    std::scoped_lock lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (!err_) {
    if (queue_.empty()) {
      if (ctx.Done()) break;
      cv_.wait(lock, [&] { return wake_ || ctx.Done(); });
      wake_ = false;
      continue;
    }
    entry e = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string_view left = e.data;
    Error failed;
    bool blocked = false;
    auto count = [&](size_t n) {
      if (!e.uncounted) {
        std::scoped_lock counted(mu_);
        unsent_ -= n;
      }
      left.remove_prefix(n);
    };
    while (!left.empty()) {
      if (nowait) {
        const ssize_t n = writeNoWait(fd, left);
        if (n > 0) {
          count(static_cast<size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(left.size()))));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          if (!waitReady(ctx, fd, POLLOUT, *wake) && !readyNow(fd, POLLOUT)) {
            blocked = true;
            break;
          }
          continue;
        }
        // A kernel that cannot leaves the pieces below for the rest of the
        // run; any other outcome is met again by the plain write, which
        // reports it as the output's own failure.
        if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) nowait = false;
      }
      std::string_view piece = left;
      if (wake) {
        // A pipe with room takes this much without blocking; once the
        // context has ended, the writer stops where the output stops taking.
        if (!waitReady(ctx, output_.Fd(), POLLOUT, *wake) && !readyNow(output_.Fd(), POLLOUT)) {
          blocked = true;
          break;
        }
        piece = left.substr(0, kPipeChunk);
      }
      Result<size_t> wrote = output_.Write(piece);
      size_t n = wrote.ok() ? *wrote : 0;
      if (n > piece.size()) n = 0;
      count(n);
      if (!wrote.ok()) {
        failed = wrote.error();
        break;
      }
      if (n == 0) {
        failed = sys::ShortWrite();
        break;
      }
    }
    lock.lock();
    if (e.uncounted) {
      uncountedQueued_ = false;
    } else if (blocked || failed) {
      // The entry's remaining bytes never leave.
      unsent_ -= left.size();
    }
    if (blocked) break;
    if (failed) {
      if (!err_) err_ = failed;
      break;
    }
    if (e.data.capacity() >= kMinPrepared && e.data.capacity() <= kMaxSpare &&
        e.data.capacity() > spare_.capacity()) {
      spare_ = std::move(e.data);  // kept before the barrier passes, for the next line
    }
    if (e.signal) {
      e.signal->passed = true;
      cv_.notify_all();
    }
  }
  done_ = true;
  cv_.notify_all();
  std::function<void()> stop = on_stop_;
  lock.unlock();
  woken.Release();
  if (stop) stop();
}

writer::waitResult writer::wait(const barrier& b, const Context& ctx) const {
  DoneRegistration woken = ctx.OnDone([this] {
    std::scoped_lock lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return (b.state_ && b.state_->passed) || done_ || ctx.Done(); });
  if (b.state_ && b.state_->passed) return waitResult::passed;
  if (done_) return waitResult::stopped;
  return waitResult::ended;
}

}  // namespace veltra::acp::detail
