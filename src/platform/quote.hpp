// Go-style quoting ("%q") and truncation of text by code points, for error
// messages and logs that must show any bytes unambiguously.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra {

// Printable as Go's strconv.IsPrint sees it: letters, marks, numbers,
// punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

// A double-quoted literal with Go escapes ("%q"): \a \b \f \n \r \t \v \\ \",
// \xNN for other ASCII controls and for bytes that are not valid UTF-8,
// \uNNNN / \UNNNNNNNN for other unprintable code points; printable Unicode is
// kept as it is.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

// The first n code points of s (an invalid byte counts as one), like "%.Ns".
std::string_view TruncateRunes(std::string_view s, size_t n);

}  // namespace veltra
