// Session references: a full identifier or a prefix of a root session's,
// the exact match winning. And the operations that read or write one session
// by such a reference.
#include <string>
#include <string_view>
#include <vector>

#include "app/detail/service.hpp"
#include "app/service.hpp"
#include "daemon/errors.hpp"
#include "daemon/session_config.hpp"
#include "daemon/session_list.hpp"
#include "platform/quote.hpp"

namespace veltra::app {
namespace detail {

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool isFullSessionID(std::string_view reference) {
  // 8-4-4-4-12 lower-case hexadecimal digits, version 7, variant 10xx.
  if (reference.size() != 36) {
    return false;
  }
  for (size_t i = 0; i < reference.size(); ++i) {
    const char c = reference[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') {
        return false;
      }
    } else if (!isLowerHex(c)) {
      return false;
    }
  }
  const char variant = reference[19];
  return reference[14] == '7' &&
         (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

Error noSessionMatch(std::string_view reference) {
  return Errorf("no session matches {}; run veltra sessions to see the available sessions",
                Quote(reference));
}

Error sessionLookupError(std::string_view reference, const Error& err) {
  const auto* apiErr = As<daemon::APIError>(err);
  if (apiErr != nullptr && apiErr->StatusCode == 404 && isFullSessionID(reference)) {
    return noSessionMatch(reference);
  }
  return err;
}

Result<std::string> resolveSessionID(std::string_view reference,
                                     const std::vector<daemon::Session>& sessions) {
  if (isFullSessionID(reference)) {
    return std::string(reference);
  }
  int matches = 0;
  const daemon::Session* last = nullptr;
  for (const auto& session : sessions) {
    if (session.ID == reference) {
      return session.ID;
    }
    if (session.ID.starts_with(reference)) {
      ++matches;
      last = &session;
    }
  }
  if (matches == 0) {
    return noSessionMatch(reference);
  }
  if (matches > 1) {
    return Errorf(
        "more than one session ID starts with {}; use a longer ID or run veltra sessions to find "
        "it",
        Quote(reference));
  }
  return last->ID;
}

Result<std::string> resolveSession(const Context& ctx, daemon::Connection* conn,
                                   std::string_view reference) {
  if (isFullSessionID(reference)) {
    auto config = daemon::GetSessionConfiguration(ctx, conn, reference);
    if (!config) {
      return sessionLookupError(reference, config.error());
    }
    return std::move(config->Value.ID);
  }
  auto roots = daemon::ListSessions(ctx, conn);
  if (!roots) {
    return roots.error();
  }
  return resolveSessionID(reference, *roots);
}

}  // namespace detail
}  // namespace veltra::app
