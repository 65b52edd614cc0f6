// The terminfo reader on arbitrary compiled entries: the input is written as
// the entry "fuzz" of a private terminfo directory, then read as the key
// table reads an entry. Whatever loads gives only key capabilities with a
// value, and the table built from them holds only non-empty sequences.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cellvane/detail/key_table.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// $TERMINFO, made once: entries live under their first letter, and under
// its hexadecimal code where the library is built to look there.
const std::string& entryPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/veltra-fuzz-terminfo-XXXXXX";
    check(::mkdtemp(dir) != nullptr);
    const std::string root = dir;
    check(::mkdir((root + "/f").c_str(), 0700) == 0);
    check(::symlink("f", (root + "/66").c_str()) == 0);
    check(::setenv("TERMINFO", root.c_str(), 1) == 0);
    check(::setenv("TERMINFO_DIRS", root.c_str(), 1) == 0);
    return root + "/f/fuzz";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra::cellvane;
  const std::string& path = entryPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(data, 1, size, f) == size);
  check(std::fclose(f) == 0);

  std::vector<terminfoString> caps;
  if (loadTerminfoStrings("fuzz", caps)) {
    for (const terminfoString& cap : caps) {
      check(!cap.name.empty() && cap.name[0] == 'k');
      check(!cap.value.empty());
    }
  } else {
    check(caps.empty());
  }
  for (bool fkeys : {false, true}) {
    const LegacyKeyEncoding flags = LegacyKeyEncoding().FKeys(fkeys);
    const keySequenceTable table = buildTerminfoKeys(flags, "fuzz");
    check(table.size() <= caps.size());
    for (const auto& [sequence, key] : table) check(!sequence.empty());
  }
  // The whole table, the entry's keys entered last.
  const keySequenceTable all = buildKeysTable(LegacyKeyEncoding(), "fuzz", true);
  for (const auto& [sequence, key] : all) check(!sequence.empty());
  return 0;
}
