// A private temporary directory for one test, removed with everything in it
// when the test ends, and a fixture that gives every test its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace veltra::testsupport {

class TempDir {
 public:
  // A new 0700 directory "<prefix>XXXXXX" under $TMPDIR (else /tmp), its path
  // resolved so that it compares equal to what programs report. Aborts the
  // test program when none can be made: a test must never fall back to
  // writing somewhere else.
  explicit TempDir(std::string_view prefix = "veltra-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// A fixture with a fresh temporary directory per test.
class TempDirTest : public ::testing::Test {
 protected:
  // dir_ + "/" + name.
  std::string Path(std::string_view name) const;
  // The names in the directory, sorted.
  std::vector<std::string> Entries() const;

  TempDir temp_{"veltra-sys-test-"};
  const std::string dir_ = temp_.path();
};

}  // namespace veltra::testsupport
