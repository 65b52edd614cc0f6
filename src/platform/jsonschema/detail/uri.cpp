/*
 * Splits URI references into their five parts, resolves one against a base and puts the result
 * back together as text. resolveURI parses both inputs, takes each part of the target from the
 * reference or the base, cleans dot segments out of paths the reference contributes to, and
 * composes the answer. An absent part and an empty one are kept apart throughout, so "a?" and "a"
 * stay different. The functions share no state and report no input as malformed.
 */
#include "platform/jsonschema/detail/uri.hpp"

#include <cctype>
#include <optional>

#include "platform/strings.hpp"

namespace veltra::jsonschema::detail {

namespace {

struct uriParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

size_t schemeLength(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return i;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

uriParts parse(std::string_view s) {
  uriParts p;
  if (size_t n = schemeLength(s); n > 0) {
    p.scheme = std::string(s.substr(0, n));
    s.remove_prefix(n + 1);
  }
  // The fragment is cut before the query because it may itself contain a question mark: "a#b?c"
  // has no query.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    p.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    size_t slash = s.find('/');
    p.authority = std::string(s.substr(0, slash));
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  p.path = std::string(s);
  return p;
}

std::string removeDotSegments(std::string_view path) {
  std::string in(path);
  std::string out;
  auto dropLastSegment = [&] {
    size_t last = out.rfind('/');
    out.erase(last == std::string::npos ? 0 : last);
  };
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0) {
      // Erasing three characters leaves the slash that starts the next segment: for "/a/../b", out
      // goes from "/a" to empty and then gains "/b".
      in.erase(0, 3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string::npos) next = in.size();
      out.append(in, 0, next);
      in.erase(0, next);
    }
  }
  return out;
}

std::string compose(const uriParts& p) {
  std::string out;
  if (p.scheme) out += *p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

}  // namespace

bool hasScheme(std::string_view uri) { return schemeLength(uri) > 0; }

std::string resolveURI(std::string_view base_text, std::string_view ref_text) {
  uriParts b = parse(base_text);
  uriParts r = parse(ref_text);
  uriParts t;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
    return compose(t);
  }
  if (r.authority) {
    t.authority = r.authority;
    t.path = removeDotSegments(r.path);
    t.query = r.query;
  } else if (r.path.empty()) {
    t.path = b.path;
    // A reference such as "#x" keeps the base query, while "?" alone carries an empty query and
    // replaces it.
    t.query = r.query ? r.query : b.query;
    t.authority = b.authority;
  } else {
    if (r.path[0] == '/') {
      t.path = removeDotSegments(r.path);
    } else {
      std::string merged;
      if (b.authority && b.path.empty()) {
        merged = "/" + r.path;
      } else {
        size_t slash = b.path.rfind('/');
        merged =
            (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
      }
      t.path = removeDotSegments(merged);
    }
    t.query = r.query;
    t.authority = b.authority;
  }
  t.scheme = b.scheme;
  t.fragment = r.fragment;
  return compose(t);
}

std::pair<std::string, std::string> splitFragment(std::string_view uri) {
  size_t hash = uri.find('#');
  if (hash == std::string_view::npos) return {std::string(uri), {}};
  std::string_view raw = uri.substr(hash + 1);
  std::string fragment;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands: "%2Fa%z" decodes to
    // "/a%z".
    if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
        HexValue(raw[i + 2]) >= 0) {
      fragment.push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
      i += 2;
    } else {
      fragment.push_back(raw[i]);
    }
  }
  return {std::string(uri.substr(0, hash)), fragment};
}

}  // namespace veltra::jsonschema::detail
