// The one place that talks to the terminfo library. Its header defines a
// macro for every capability name, so it is included last and only here.
#include <mutex>
#include <string>
#include <vector>

#include "cellvane/detail/key_table.hpp"

// clang-format off
#include <term.h>
// clang-format on

namespace veltra::cellvane {

bool loadTerminfoStrings(std::string_view term, std::vector<terminfoString>& out) {
  out.clear();
  if (term.empty()) return false;  // never fall back to $TERM
  // The terminfo library keeps the loaded entry in a global; load, read and
  // free it under one lock and put back whatever was current before.
  static std::mutex mu;
  std::scoped_lock lock(mu);
  TERMINAL* previous = cur_term;
  int err = 0;
  const std::string name(term);
  if (setupterm(name.c_str(), -1, &err) != 0) {
    set_curterm(previous);
    return false;
  }
  TERMINAL* loaded = cur_term;
  auto add = [&out](const char* capname) {
    if (capname == nullptr || capname[0] != 'k') return;
    const char* value = tigetstr(capname);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1) || value[0] == '\0') return;
    out.push_back({capname, value});
  };
  for (size_t i = 0; strnames[i] != nullptr; ++i) add(strnames[i]);
  // Extended string capabilities (kUP5 and the like) are named only in the
  // entry itself.
  const TERMTYPE& type = loaded->type;
  const size_t extStrings = type.ext_Strings;
  const size_t extNamesBefore = type.ext_Booleans + type.ext_Numbers;
  for (size_t i = 0; i < extStrings; ++i) add(type.ext_Names[extNamesBefore + i]);
  del_curterm(loaded);
  set_curterm(previous);
  return true;
}

}  // namespace veltra::cellvane
