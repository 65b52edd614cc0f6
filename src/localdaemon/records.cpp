#include "localdaemon/records.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace veltra::localdaemon {

std::string LocalError::Message() const {
  std::string kind = Kind;
  std::replace(kind.begin(), kind.end(), '_', ' ');
  return fmt::format("Veltra {} in {}: {}", kind, HomeDir, Cause.Message());
}

Error NewLocalError(LocalErrorKind kind, std::string home, Error cause) {
  return MakeError<LocalError>(std::move(cause), kind, std::move(home));
}

bool IsLocalKind(const Error& err, LocalErrorKind kind) {
  bool found = false;
  detail::walkChain(err, [&](const Error& e) {
    const auto* local = dynamic_cast<const LocalError*>(e.node());
    found = local != nullptr && local->Kind == kind;
    return found;
  });
  return found;
}

}  // namespace veltra::localdaemon
