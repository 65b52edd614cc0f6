#include "localdaemon/web_gateway.hpp"

#include <memory>
#include <mutex>

namespace veltra::localdaemon {

namespace {

std::mutex replacerMu;
WebReplacer& installedReplacer() {
  static WebReplacer replacer;
  return replacer;
}

}  // namespace

void InstallWebReplacer(WebReplacer replacer) {
  std::scoped_lock lock(replacerMu);
  installedReplacer() = std::move(replacer);
}

Result<bool> ReplaceStaleWeb(const Context& ctx, const std::string& projectRoot) {
  WebReplacer replacer;
  {
    std::scoped_lock lock(replacerMu);
    replacer = installedReplacer();
  }
  if (!replacer) return false;
  return replacer(ctx, projectRoot);
}

}  // namespace veltra::localdaemon
