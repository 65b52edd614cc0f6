// The sign-in key in web-key: drawn once, written once, never repaired.
#include <cerrno>

#include "config/paths.hpp"
#include "gateway/server.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::gateway {

std::string KeyPath() { return config::HomeDir() + "/web-key"; }

Result<std::string> loadSignInKey(const std::string& path) {
  auto bytes = sys::RandomBytes(24);
  if (!bytes.ok()) return bytes.error();
  std::string key = sys::HexEncode(*bytes);
  // The key goes to a temporary file first and is linked into place, so a
  // failed first write never leaves a bad web-key behind.
  Error err = sys::CreateExclusive(path, key, 0600);
  if (!err) return key;
  if (sys::ErrnoOf(err) != EEXIST) return err;
  auto existing = sys::ReadFileLimited(path, 4096);
  if (!existing.ok()) return existing.error();
  if (existing->size() != 48 || !sys::HexDecode(*existing).ok()) {
    return Errorf("invalid web sign-in key in {}", path);
  }
  return std::move(existing).value();
}

}  // namespace veltra::gateway
