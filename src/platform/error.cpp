/*
 * Builds errors as nodes that carry a text and, where they have them, their causes. Wrap and
 * WrapMessage link one cause, reached through Unwrap, while Join holds several side by side,
 * reached through UnwrapAll. Is searches such a structure for a target, and an empty Error stands
 * for success throughout.
 */
#include "platform/error.hpp"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace veltra {

// These defaults describe a leaf, so a node overrides only the links it really has.
Error ErrorNode::Unwrap() const { return Error(); }
std::vector<Error> ErrorNode::UnwrapAll() const { return {}; }
bool ErrorNode::IsTarget(const Error&) const { return false; }

Error Error::Unwrap() const { return node_ ? node_->Unwrap() : Error(); }

namespace {

class plainError final : public ErrorNode {
 public:
  explicit plainError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class wrappedError final : public ErrorNode {
 public:
  wrappedError(Error cause, std::string message)
      : cause_(std::move(cause)), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  Error Unwrap() const override { return cause_; }

 private:
  Error cause_;
  std::string message_;
};

class joinedError final : public ErrorNode {
 public:
  explicit joinedError(std::vector<Error> errors) : errors_(std::move(errors)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errors_.size(); ++i) {
      if (i) out += '\n';
      out += errors_[i].Message();
    }
    return out;
  }
  std::vector<Error> UnwrapAll() const override { return errors_; }

 private:
  std::vector<Error> errors_;
};

}  // namespace

Error New(std::string message) { return MakeError<plainError>(std::move(message)); }

// The text is composed before cause is moved into the node; context "open" and cause "denied"
// reserve 4 + 2 + 6 bytes for "open: denied".
Error Wrap(Error cause, std::string_view context) {
  if (!cause) return Error();
  std::string message;
  std::string causeText = cause.Message();
  message.reserve(context.size() + 2 + causeText.size());
  message.append(context);
  message.append(": ");
  message.append(causeText);
  return MakeError<wrappedError>(std::move(cause), std::move(message));
}

Error WrapMessage(Error cause, std::string message) {
  return MakeError<wrappedError>(std::move(cause), std::move(message));
}

// Empty entries are dropped; a single survivor still gets a joinedError, so it is found through
// UnwrapAll, not Unwrap.
Error Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  return MakeError<joinedError>(std::move(kept));
}

bool Is(const Error& err, const Error& target) {
  // An empty target matches only an empty err.
  if (!target) return !err;
  return detail::walkChain(
      err, [&](const Error& e) { return e == target || e.node()->IsTarget(target); });
}

namespace detail {

Error emptyResultError() {
  // With NDEBUG defined the assert vanishes and the caller gets the error below.
  assert(false && "Result built from an empty Error");
  return New("internal error: Result built from an empty Error");
}

void failedResultAccess(const Error& err) {
  std::string text = "fatal: value of a failed Result: " + err.Message() + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Flushed explicitly, since abort need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

}  // namespace veltra
