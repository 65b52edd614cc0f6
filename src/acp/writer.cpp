#include "acp/detail/writer.hpp"

#include "acp/detail/wake.hpp"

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

const Error& queueBoundError() {
  static const Error err = New("ACP stdout queue exceeds 4 MiB");
  return err;
}

}  // namespace

encodedText encodeTextUpdate(const textChunk& chunk) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.SafeKey("jsonrpc");
  w.String("2.0");
  w.SafeKey("method");
  w.String("session/update");
  w.SafeKey("params");
  w.BeginObject();
  w.SafeKey("sessionId");
  w.String(chunk.sessionID);
  w.SafeKey("update");
  w.BeginObject();
  w.SafeKey("sessionUpdate");
  w.String(chunk.kind);
  if (!chunk.messageID.empty()) {
    w.SafeKey("messageId");
    w.String(chunk.messageID);
  }
  w.SafeKey("content");
  w.BeginObject();
  w.SafeKey("type");
  w.String("text");
  w.SafeKey("text");
  w.String(chunk.content.text);
  const size_t textEnd = out.size() - 1;
  if (!chunk.content.annotations.empty()) {
    w.SafeKey("annotations");
    w.Raw(chunk.content.annotations);
  }
  if (!chunk.content.meta.empty()) {
    w.SafeKey("_meta");
    w.Raw(chunk.content.meta);
  }
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndObject();
  if (!w.ok()) return {};
  return {std::move(out), textEnd};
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
  textChunk chunk{std::string(sessionID), std::string(kind), std::string(messageID), content};
  encodedText encoded = encodeTextUpdate(chunk);
  if (encoded.line.empty()) return New("encode ACP text update");
  std::optional<textChunk> carried;
  if (coalesces(kind)) carried = std::move(chunk);
  auto queued = enqueueMessage(encoded.line, false, std::move(carried));
  return queued.error();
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
  if (output_.Fd() >= 0) wake.emplace(ctx);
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
    while (!left.empty()) {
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
      if (!e.uncounted) {
        std::scoped_lock counted(mu_);
        unsent_ -= n;
      }
      left.remove_prefix(n);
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
