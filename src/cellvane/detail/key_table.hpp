// The table from legacy terminal byte sequences to keys that the terminal
// reader consults, optionally extended from the terminfo database.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cellvane/key.hpp"

namespace veltra::cellvane {

// Hashes std::string and std::string_view alike, so the table can be searched
// with a view of the pending bytes without copying them.
struct sequenceHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Byte sequence to key. Look up with a std::string_view:
// table.find(std::string_view(bytes)).
using keySequenceTable = std::unordered_map<std::string, Key, sequenceHash, std::equal_to<>>;

// Every legacy sequence of xterm, VT220, rxvt and the Linux console with its
// key, their alt forms and xterm's modifier forms; with useTerminfo, the keys
// of the terminfo entry for term are entered last. A later entry replaces an
// earlier one with the same sequence.
keySequenceTable buildKeysTable(LegacyKeyEncoding flags, std::string_view term, bool useTerminfo);

// The key capabilities of the terminfo entry for term, by their values. Empty
// when the entry cannot be loaded.
keySequenceTable buildTerminfoKeys(LegacyKeyEncoding flags, std::string_view term);

// Terminfo key capability name ("kcuu1", "kf14", ...) to key.
std::map<std::string, Key, std::less<>> defaultTerminfoKeys(LegacyKeyEncoding flags);

// The string capabilities of the terminfo entry for term, standard ones first
// and then extended ones, as (short name, value) pairs in the entry's order.
// False when the entry cannot be loaded.
struct terminfoString {
  std::string name;
  std::string value;
};
bool loadTerminfoStrings(std::string_view term, std::vector<terminfoString>& out);

}  // namespace veltra::cellvane
