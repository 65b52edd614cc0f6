// The model proxy's key file on arbitrary contents: it is valid exactly when
// it holds 48 hexadecimal digits, which are then the key as they stand; the
// server's cached reader agrees with a plain read; and loading the key never
// replaces a file that is there, valid or not.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "integrations/proxy/key.hpp"
#include "platform/sys/files.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool validKey(std::string_view text) {
  if (text.size() != 48) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A private home, made once.
void home() {
  static const bool made = [] {
    char dir[] = "/tmp/veltra-fuzz-proxy-key-XXXXXX";
    check(::mkdtemp(dir) != nullptr);
    check(::setenv("VELTRA_HOME", dir, 1) == 0);
    return true;
  }();
  (void)made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra::integrations;
  home();
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::FILE* f = std::fopen(KeyPath().c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(content.data(), 1, content.size(), f) == content.size());
  check(std::fclose(f) == 0);

  const bool valid = validKey(content);
  auto read = readKey();
  check(read.ok() == valid);
  if (read.ok()) check(*read == content);

  static KeyReader server;
  for (int i = 0; i < 2; ++i) {
    auto cached = server.Read();
    check(cached.ok() == valid);
    if (cached.ok()) check(*cached == content);
  }

  auto loaded = LoadKey(false);
  check(loaded.ok() == valid);
  if (loaded.ok()) check(*loaded == content);
  auto after = veltra::sys::ReadFileLimited(KeyPath(), 1 << 20);
  check(after.ok() && *after == content);
  return 0;
}
