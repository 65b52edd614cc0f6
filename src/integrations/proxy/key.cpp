#include "integrations/proxy/key.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "config/paths.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::integrations {
namespace {

constexpr size_t kKeyLength = 48;
constexpr std::string_view kBearer = "Bearer ";

bool hexDigits(std::string_view text) {
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace

// Joined by hand: the server asks for it at every request, and the home
// directory comes cleaned.
std::string KeyPath() {
  std::string path = config::HomeDir();
  if (!path.empty() && path.back() != '/') path += '/';
  path += "proxy-key";
  return path;
}

namespace {

Result<std::string> readKeyAt(const std::string& path) {
  // Anything longer than a key is invalid; reading a little more tells so.
  VELTRA_ASSIGN_OR_RETURN(std::string content, sys::ReadFileLimited(path, 4096));
  if (content.size() != kKeyLength || !hexDigits(content)) {
    return Errorf("invalid proxy key in {}; use veltra proxy --new-key", path);
  }
  return content;
}

}  // namespace

Result<std::string> readKey() { return readKeyAt(KeyPath()); }

bool KeyReader::identity::operator==(const identity& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mode == o.mode &&
         mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
         ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

namespace {

// KeyPath for a caller that asks for every request, made again only when
// the variables it comes from change; a relative VELTRA_HOME, which also
// depends on the working directory, makes it every time. One a thread, so
// that no caller waits on another.
const std::string& keyPathNow() {
  struct made {
    bool known = false;
    std::string veltraHome, userHome, path;
  };
  thread_local made last;
  const char* veltraHome = std::getenv("VELTRA_HOME");
  const std::string_view named = veltraHome != nullptr ? veltraHome : "";
  // HOME counts only without VELTRA_HOME.
  const char* userHome = named.empty() ? std::getenv("HOME") : nullptr;
  const std::string_view user = userHome != nullptr ? userHome : "";
  if (!named.empty() && named.front() != '/') {
    last.known = false;
    last.path = KeyPath();
    return last.path;
  }
  if (!last.known || named != last.veltraHome || user != last.userHome) {
    last.veltraHome.assign(named);
    last.userHome.assign(user);
    last.path = KeyPath();
    last.known = true;
  }
  return last.path;
}

// Exactly "Bearer " followed by the key; constant-time in where the bytes
// differ.
bool bearerMatches(std::string_view authorization, std::string_view key) {
  if (authorization.size() != kBearer.size() + key.size() || !authorization.starts_with(kBearer)) {
    return false;
  }
  return sys::ConstantTimeEqual(authorization.substr(kBearer.size()), key);
}

}  // namespace

template <typename OnKey, typename OnError>
auto KeyReader::withKey(OnKey&& onKey, OnError&& onError) {
  // File times come from a clock that moves in steps of a few milliseconds:
  // two writes within one step can leave a file of the same size with the
  // same times. A file whose last change is this recent is read every time.
  constexpr time_t kSettled = 2;  // seconds
  const std::string& path = keyPathNow();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    {
      std::scoped_lock lock(mu_);
      known_ = false;
    }
    // Says why, as a read of the file does.
    const Result<std::string> key = readKeyAt(path);
    return key.ok() ? onKey(*key) : onError(key.error());
  }
  const identity now{st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_mtim, st.st_ctim};
  {
    std::scoped_lock lock(mu_);
    if (known_ && path == path_ && now == seen_) return onKey(key_);
  }
  const Result<std::string> key = readKeyAt(path);
  timespec clock{};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  const bool settled = clock.tv_sec - st.st_ctim.tv_sec >= kSettled;
  // The stat was made before the read: a change in between gives the file
  // newer times than those kept, and so a read the next time.
  {
    std::scoped_lock lock(mu_);
    known_ = key.ok() && settled;
    if (known_) {
      path_ = path;
      seen_ = now;
      key_ = *key;
    }
  }
  return key.ok() ? onKey(*key) : onError(key.error());
}

Result<std::string> KeyReader::Read() {
  return withKey([](const std::string& key) { return Result<std::string>(key); },
                 [](const Error& err) { return Result<std::string>(err); });
}

bool KeyReader::Accepts(std::string_view authorization) {
  // A valid key file holds exactly kKeyLength bytes: a value of another
  // length, or of another scheme, matches none, whatever the file holds.
  if (authorization.size() != kBearer.size() + kKeyLength || !authorization.starts_with(kBearer)) {
    return false;
  }
  return withKey(
      [authorization](const std::string& key) { return bearerMatches(authorization, key); },
      [](const Error&) { return false; });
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
