// The model proxy's API key: 48 hexadecimal digits in "proxy-key" in the home
// directory (0600), made on first use and replaced with --new-key. The server
// looks at the file for every request, so a replaced key works at once.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::integrations {

std::string KeyPath();

// A valid key, creating the file when there is none and replacing it when
// newKey is set.
Result<std::string> LoadKey(bool newKey);

// The key file's content when valid (48 bytes of hexadecimal digits, upper
// case accepted as it stands); changes nothing.
Result<std::string> readKey();

// readKey for a server, which asks for every request: the file is read again
// only when a stat of it says it may have changed (another file in its
// place, another size, times or mode), so a request costs one stat rather
// than an open and reads. A file changed too lately to be told apart from
// a later change by its times is not trusted to stay: it is read again.
// Safe to call from any thread.
class KeyReader {
 public:
  Result<std::string> Read();
  // Whether an Authorization value is exactly "Bearer " followed by the key
  // as the file holds it now, compared in a time that does not depend on
  // where a difference lies; false when there is no valid key. Read's rules,
  // without a copy of the key; a value of another length than "Bearer "
  // and a key, or of another scheme, is refused without a look at the file.
  bool Accepts(std::string_view authorization);

 private:
  // Calls onKey with the key (under the lock when it is the one kept) or
  // onError with readKey's failure, and returns what it returns.
  template <typename OnKey, typename OnError>
  auto withKey(OnKey&& onKey, OnError&& onError);

  struct identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    mode_t mode = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const identity& o) const;
  };

  std::mutex mu_;
  bool known_ = false;  // path_, seen_ and key_ hold a valid key read from path_
  std::string path_;
  identity seen_;
  std::string key_;
};

}  // namespace veltra::integrations
