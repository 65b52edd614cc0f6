#include "integrations/proxy/key.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/paths.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::integrations {
namespace {

constexpr size_t kKeyLength = 48;

bool hexDigits(std::string_view text) {
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace

std::string KeyPath() { return (std::filesystem::path(config::HomeDir()) / "proxy-key").string(); }

Result<std::string> readKey() {
  const std::string path = KeyPath();
  // Anything longer than a key is invalid; reading a little more tells so.
  VELTRA_ASSIGN_OR_RETURN(std::string content, sys::ReadFileLimited(path, 4096));
  if (content.size() != kKeyLength || !hexDigits(content)) {
    return Errorf("invalid proxy key in {}; use veltra proxy --new-key", path);
  }
  return content;
}

Result<std::string> LoadKey(bool newKey) {
  const std::string path = KeyPath();
  if (!newKey) {
    auto key = readKey();
    if (key.ok()) {
      if (::chmod(path.c_str(), 0600) != 0) {
        return Errorf("chmod {}: {}", path, std::strerror(errno));
      }
      return key;
    }
    if (sys::ErrnoOf(key.error()) != ENOENT) return key.error();
  }
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, sys::RandomBytes(24));
  const std::string key = sys::HexEncode(bytes);
  VELTRA_RETURN_IF_ERROR(sys::EnsurePrivateDir(std::filesystem::path(path).parent_path().string()));
  if (newKey) {
    // Replaced in one step: a request reads the old key or the new one.
    VELTRA_RETURN_IF_ERROR(sys::WritePrivateFile(path, key));
    return key;
  }
  if (Error err = sys::CreateExclusive(path, key, 0600)) {
    // Another process made it in between: use that one.
    if (sys::ErrnoOf(err) == EEXIST) return readKey();
    return err;
  }
  return key;
}

}  // namespace veltra::integrations
