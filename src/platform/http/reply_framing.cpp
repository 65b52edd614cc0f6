// The bytes of the server's replies (detail/reply_framing.hpp). Fields a
// handler set pass only when they cannot break the head: a name of token
// characters, a value without line ends or NUL, and none of the fields
// that frame the reply, which the server writes itself.
#include "platform/http/detail/reply_framing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

#include "platform/http/status.hpp"

namespace veltra::http::detail {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every field of every reply is checked: a table, not a search per byte.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c)
    t[static_cast<size_t>(c)] = t[static_cast<size_t>(c - 32)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool isTokenChar(unsigned char c) { return kTokenChars[c]; }

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); });
}

// The bytes a field's value may not hold: they would end the field (or the
// head) early.
constexpr std::array<bool, 256> kValueBreakers = [] {
  std::array<bool, 256> t{};
  t['\r'] = t['\n'] = t[0] = true;
  return t;
}();

bool validHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return kValueBreakers[static_cast<unsigned char>(c)]; });
}

// Fields the server writes itself.
bool serverOwnedHeader(std::string_view name) {
  return equalsIgnoreCase(name, "content-length") || equalsIgnoreCase(name, "transfer-encoding") ||
         equalsIgnoreCase(name, "connection");
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

void appendDecimal(std::string& out, uint64_t n) {
  char digits[20];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), n);
  out.append(digits, end);
}

void appendHex(std::string& out, uint64_t n) {
  char digits[16];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), n, 16);
  out.append(digits, end);
}

void appendStatusLine(std::string& out, int status) {
  std::string_view reason = StatusText(status);
  out.append("HTTP/1.1 ");
  char digits[12];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), status);
  out.append(digits, end);
  out.push_back(' ');
  out.append(reason.empty() ? std::string_view("Unknown") : reason);
  out.append("\r\n");
}

void appendHeader(std::string& out, const HeaderField& field) {
  const auto& [name, value] = field;
  if (!validHeaderName(name) || !validHeaderValue(value) || serverOwnedHeader(name)) return;
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

void appendHeaders(std::string& out, const Headers& headers) {
  for (const auto& f : headers) appendHeader(out, f);
}

void appendConnection(std::string& out, bool keep_alive, unsigned version) {
  if (!keep_alive) {
    out.append("Connection: close\r\n");
  } else if (version < 11) {
    out.append("Connection: keep-alive\r\n");
  }
}

bool replyFramer::body(std::string_view data) {
  if (ended_ || data.empty()) return false;
  head(response_.status, response_.headers);
  if (!no_body_) appendPiece(data);
  return true;
}

bool replyFramer::last(std::string_view data) {
  if (ended_) return false;
  head(response_.status, response_.headers);
  ended_ = true;
  if (!no_body_) {
    if (chunked_) {
      if (!data.empty()) appendPiece(data);
      out.append("0\r\n\r\n");
    } else {
      out.reserve(out.size() + data.size());
      out.append(data);
    }
  }
  return true;
}

bool replyFramer::finish(bool& send) {
  send = false;
  if (ended_) return no_body_ || chunked_;
  head(response_.status, response_.headers);
  send = true;
  if (no_body_) return true;
  if (chunked_) out.append("0\r\n\r\n");
  return chunked_;
}

void replyFramer::appendPiece(std::string_view data) {
  out.reserve(out.size() + data.size() + 32);
  if (chunked_) {
    appendHex(out, data.size());
    out.append("\r\n");
    out.append(data);
    out.append("\r\n");
  } else {
    out.append(data);
  }
}

void replyFramer::buildHead(int status, const Headers& headers) {
  head_built_ = true;
  if (status < 200 || status > 999) status = 500;
  // One allocation for the head rather than one per doubling.
  size_t size = 128;
  for (const auto& f : headers) size += f.name.size() + f.value.size() + 4;
  for (const auto& f : response_.headers) size += f.name.size() + f.value.size() + 4;
  out.reserve(out.size() + size);
  appendStatusLine(out, status);
  if (response_.relay && !response_.headers.empty()) {
    // The handler's own fields go on whatever head the relay writes (the
    // upstream's or the relay's own answer), in place of the relay's
    // fields of the same names: each leaves exactly once.
    for (const auto& f : headers) {
      if (!FindHeader(response_.headers, f.name)) appendHeader(out, f);
    }
    appendHeaders(out, response_.headers);
  } else {
    appendHeaders(out, headers);
  }
  if (!response_.proxied && !FindHeader(headers, "cache-control")) {
    out.append("Cache-Control: no-cache\r\n");
  }
  if (response_.proxied && head_request_ && statusHasBody(status)) {
    const std::string* length = FindHeader(headers, "content-length");
    if (length && !length->empty() && length->size() <= 19 &&
        std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; })) {
      out.append("Content-Length: ").append(*length).append("\r\n");
    }
  }
  no_body_ = head_request_ || !statusHasBody(status);
  if (no_body_) {
    if (!chunked_ || close_) out.append("Connection: close\r\n");
  } else if (chunked_) {
    out.append("Transfer-Encoding: chunked\r\n");
    if (close_) out.append("Connection: close\r\n");
  } else {
    out.append("Connection: close\r\n");
  }
  out.append("\r\n");
}

}  // namespace veltra::http::detail
