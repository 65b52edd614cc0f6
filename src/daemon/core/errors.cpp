/*
 * Turns failed daemon replies into typed errors and builds the message texts for these and the
 * client's other errors. A reply body goes through parseAPIError into an APIError, which
 * decodeAPIError wraps as an Error; its text is worked out only when Message() is called.
 * UncertainOutcomeError later searches its cause chain for such an APIError to quote. The plain
 * errors are shared objects made on first use, and the response decoders build their field errors
 * on one of them, ErrRequiredField.
 */
#include "daemon/core/errors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>

#include "daemon/core/rpc/errors.hpp"
#include "platform/http/sse.hpp"
#include "platform/http/status.hpp"
#include "platform/json/reader.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::daemon {

// ---- APIError -------------------------------------------------------------------

namespace detail {

// The cast holds only while this base is used solely as part of an APIError. The daemon's own text
// wins, then the cause, then the standard phrase for the status: a 404 with neither text nor cause
// reads "HTTP 404: Not Found", and a status without a phrase gives just its number.
std::string APIErrorBase::Message() const {
  const auto& e = static_cast<const APIError&>(*this);
  if (!e.Message.empty()) return e.Message;
  if (e.Cause) return fmt::format("HTTP {}: {}", e.StatusCode, e.Cause.Message());
  if (std::string_view phrase = http::StatusText(e.StatusCode); !phrase.empty()) {
    return fmt::format("HTTP {}: {}", e.StatusCode, phrase);
  }
  return fmt::format("HTTP {}", e.StatusCode);
}

Error APIErrorBase::Unwrap() const { return static_cast<const APIError&>(*this).Cause; }

}  // namespace detail

// Goes by the code alone, compared exactly; the HTTP status plays no part.
bool APIError::DaemonRestarting() const {
  return Code == CodeDaemonStopping || Code == CodeDaemonUnavailable;
}

// Never fails: a body that is not JSON, or whose root is not an object, still gives an error
// carrying the status, with the other fields at their defaults.
APIError parseAPIError(int status, std::string_view body) {
  APIError out;
  out.StatusCode = status;
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->Root().IsObject()) return out;

  // The ordinary reading rules: a member matches its field by exact name, or
  // else without regard to ASCII case; the last match wins; a member of the
  // wrong type (or null) leaves its field as it was.
  static constexpr std::string_view kKeys[] = {"code", "detail", "title", "decision"};
  std::string detail, title;
  // Same order as the first three entries of kKeys, since the matched index picks the target.
  // Index 3, the decision, has no entry here and must be handled before this array is indexed.
  std::string* const texts[] = {&out.Code, &detail, &title};
  std::string scratch;
  for (const json::Member m : doc->Root().Members()) {
    const std::string_view name = m.key.StringView(scratch);
    int idx = -1;
    for (int i = 0; i < 4 && idx < 0; ++i) {
      if (kKeys[i] == name) idx = i;
    }
    // Runs only when no exact name matched. With {"code":"a","CODE":"b"} both members reach Code,
    // and the later "b" stays.
    for (int i = 0; i < 4 && idx < 0; ++i) {
      if (EqualFoldASCII(kKeys[i], name)) idx = i;
    }
    if (idx < 0) continue;
    if (idx == 3) {
      // Kept as raw JSON text whatever its type, so the string check below does not apply to it.
      out.Decision.text.assign(m.value.Raw());
    } else if (m.value.IsString()) {
      std::string& field = *texts[idx];
      // AppendString adds to what is there, so without this a repeated member would join its
      // values, "a" and "b" becoming "ab".
      field.clear();
      m.value.AppendString(field);
    }
  }
  // An empty detail counts as absent and gives way to the title. If both are empty, Message()
  // falls back to the status.
  out.Message = detail.empty() ? std::move(title) : std::move(detail);
  return out;
}

Error decodeAPIError(int status, std::string_view body) {
  return MakeError<APIError>(parseAPIError(status, body));
}

// ---- the other typed errors -----------------------------------------------------------

std::string ProtocolError::Message() const {
  if (!Field.empty()) {
    return fmt::format("invalid response for {} ({}): {}", Operation, Field, Cause.Message());
  }
  return fmt::format("invalid response for {}: {}", Operation, Cause.Message());
}

std::string UncertainOutcomeError::Message() const {
  if (HasHandle()) {
    return fmt::format("{} admission is uncertain; operation {} can be queried", Operation,
                       HandleID);
  }
  const APIError* rejected = nullptr;
  // An APIError with an empty message is passed over, because it has nothing to quote; the first
  // one with text is kept.
  veltra::detail::walkChain(Cause, [&](const Error& e) {
    const auto* api = dynamic_cast<const APIError*>(e.node());
    if (api != nullptr && !api->Message.empty()) rejected = api;
    return rejected != nullptr;
  });
  if (rejected != nullptr) {
    return fmt::format("{}: {} (may have been accepted; check its result before trying again)",
                       Operation, rejected->Message);
  }
  return Operation + " may have been accepted; check its result before trying again";
}

std::string CompatibilityError::Message() const {
  // Equal versions mean the protocol number is not the obstacle, so the missing capabilities are
  // listed, separated by spaces; otherwise the advice is to stop the daemon.
  if (Version == ClientProtocolVersion) {
    return fmt::format(
        "daemon protocol {} is incompatible with this client; required protocol is {}; missing "
        "capabilities: [{}]",
        Version, ClientProtocolVersion, fmt::join(MissingCapabilities, " "));
  }
  return fmt::format(
      "daemon protocol {} is incompatible with this client; required protocol is {}. Stop the "
      "daemon with a matching client (veltra daemon --stop), then relaunch this client",
      Version, ClientProtocolVersion);
}

std::string UpgradeRequiredError::Message() const {
  return "The running daemon needs an update " + Feature +
         ". Wait for active work to finish, run veltra daemon --stop, then launch the updated "
         "Veltra.";
}

std::string APIMismatchError::Message() const {
  return fmt::format(
      "This CLI and the running daemon use different APIs (daemon {}, CLI {}). Use the CLI and "
      "daemon from the same release or source checkout. If the running daemon is older, stop it "
      "with veltra daemon --stop when work finishes, then start Veltra from the matching build.",
      TruncateRunes(Daemon, 12), TruncateRunes(Client, 12));
}

std::string responseFieldError::Message() const { return field + ": " + cause.Message(); }

// The field name goes in front of the shared cause: "object" reads "object: required field is
// missing or invalid".
Error newResponseFieldError(std::string field) {
  return MakeError<responseFieldError>(ErrRequiredField(), std::move(field));
}

// ---- plain errors ---------------------------------------------------------------------

const Error& ErrNotConnected() {
  // A function-local static is built once, on the first call, even when threads race, and does not
  // depend on the initialization order of other source files.
  static const Error err = New("not connected to Veltra");
  return err;
}

const Error& ErrRediscoveryUnavailable() {
  static const Error err = New("daemon rediscovery is unavailable");
  return err;
}

const Error& ErrExpectedObject() {
  static const Error err = New("expected an object");
  return err;
}

const Error& ErrRequiredField() {
  static const Error err = New("required field is missing or invalid");
  return err;
}

const Error& ErrZstdPoolValue() {
  static const Error err = New("unexpected zstd decoder pool value");
  return err;
}

const Error& ErrNoDaemonProcessID() {
  static const Error err = New("cannot wait for a daemon without its process id");
  return err;
}

// Either limit counts, a single line that is too long or a whole frame that is too large.
bool FrameTooLarge(const Error& err) {
  return As<http::LineTooLongError>(err) != nullptr || As<http::FrameTooLargeError>(err) != nullptr;
}

Error ReadLimitError(int64_t limit) {
  return Errorf("response exceeds this client's read limit ({} bytes)", limit);
}

Error CheckingDaemonError(int64_t pid, Error cause) {
  return WrapMessage(cause, fmt::format("checking daemon {}: {}", pid, cause.Message()));
}

Error DaemonDidNotExitError(int64_t pid, Error cause) {
  return WrapMessage(
      cause,
      fmt::format("daemon {} did not exit after shutdown; check daemon.log before retrying: {}",
                  pid, cause.Message()));
}

Error UnexpectedStatusError(int status) { return Errorf("unexpected HTTP status {}", status); }

}  // namespace veltra::daemon
