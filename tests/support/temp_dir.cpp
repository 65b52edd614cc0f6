#include "support/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "support/files.hpp"

namespace veltra::testsupport {

TempDir::TempDir(std::string_view prefix) {
  auto dir = sys::MakeTempDir(prefix);
  if (!dir.ok()) {
    std::fprintf(stderr, "cannot make a temporary directory: %s\n", dir.error().Message().c_str());
    std::abort();
  }
  auto resolved = sys::ResolvePath(*dir);
  path_ = resolved.ok() ? *resolved : *dir;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  std::string out = path_;
  out.push_back('/');
  out.append(name);
  return out;
}

std::string TempDirTest::Path(std::string_view name) const { return temp_ / name; }

std::vector<std::string> TempDirTest::Entries() const { return testsupport::Entries(dir_); }

}  // namespace veltra::testsupport
