#include "cellvane/detail/key_table.hpp"

namespace veltra::cellvane {

keySequenceTable buildKeysTable(LegacyKeyEncoding, std::string_view, bool) { return {}; }

keySequenceTable buildTerminfoKeys(LegacyKeyEncoding, std::string_view) { return {}; }

std::map<std::string, Key, std::less<>> defaultTerminfoKeys(LegacyKeyEncoding) { return {}; }

bool loadTerminfoStrings(std::string_view, std::vector<terminfoString>&) { return false; }

}  // namespace veltra::cellvane
