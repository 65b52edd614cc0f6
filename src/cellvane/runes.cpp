/*
 * Classifies, case-maps and encodes code points, screening out values outside Unicode before
 * utf8proc or the platform helpers see them.
 */
#include "cellvane/detail/runes.hpp"

#include <utf8proc.h>

#include "platform/quote.hpp"
#include "platform/utf8.hpp"

namespace veltra::cellvane {

namespace {
bool inUnicode(int32_t r) { return r >= 0 && r <= 0x10FFFF; }
}  // namespace

bool isPrintRune(int32_t r) { return inUnicode(r) && IsPrint(static_cast<char32_t>(r)); }

// Titlecase letters such as U+01C5 count as neither upper nor lower.
bool isUpperRune(int32_t r) { return inUnicode(r) && utf8proc_category(r) == UTF8PROC_CATEGORY_LU; }

bool isLowerRune(int32_t r) { return inUnicode(r) && utf8proc_category(r) == UTF8PROC_CATEGORY_LL; }

int32_t toUpperRune(int32_t r) { return inUnicode(r) ? utf8proc_toupper(r) : r; }

int32_t toLowerRune(int32_t r) { return inUnicode(r) ? utf8proc_tolower(r) : r; }

void appendRune(std::string& out, int32_t r) {
  // The range is checked before the cast, which would turn -1 into 0xFFFFFFFF.
  AppendRune(out, inUnicode(r) ? static_cast<char32_t>(r) : kRuneError);
}

}  // namespace veltra::cellvane
