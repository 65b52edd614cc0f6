// The quoting of words in systemd unit lines: the writer used for ExecStart=
// and Environment= values, and the reader of what systemd prints back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace veltra::loginservice {

// A word systemd reads back unchanged: "%" doubled (no specifier
// expansion), then a double-quoted literal with backslash escapes (\a \b \f
// \n \r \t \v \\ \", \xNN for other controls and invalid UTF-8, \uNNNN and
// \UNNNNNNNN for other unprintable characters).
std::string unitQuote(std::string_view word);

// The words of an ExecStart= or Environment= value as systemd prints them
// (and unitQuote writes them): double-quoted words with escapes (\$ and \`
// stand for themselves), other words up to a space or tab. An opening quote
// without a closing one is "unterminated quoted word".
Result<std::vector<std::string>> splitWords(std::string_view text);

}  // namespace veltra::loginservice
