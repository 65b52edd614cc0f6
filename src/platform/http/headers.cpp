/*
 * Finds and replaces fields in a header list by linear scan, ignoring ASCII case in names, and
 * trims blanks around values.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

#include "platform/strings.hpp"

namespace veltra::http {

// The first match wins; the pointer aims into headers, so changing the list may invalidate it.
const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& field : headers) {
    if (::veltra::EqualFoldASCII(field.name, name)) return &field.value;
  }
  return nullptr;
}

void SetHeader(Headers& headers, std::string_view name, std::string_view value) {
  auto it = std::find_if(headers.begin(), headers.end(), [&](const HeaderField& f) {
    return ::veltra::EqualFoldASCII(f.name, name);
  });
  if (it == headers.end()) {
    headers.push_back(HeaderField{std::string(name), std::string(value)});
    return;
  }
  it->value.assign(value);
  // Starts past the field just set, which keeps its place and its name's spelling while later
  // duplicates go.
  headers.erase(
      std::remove_if(std::next(it), headers.end(),
                     [&](const HeaderField& f) { return ::veltra::EqualFoldASCII(f.name, name); }),
      headers.end());
}

// Returns a view into s, so nothing is copied: " \ta b " gives "a b", and all blanks give an empty
// view.
std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace veltra::http
