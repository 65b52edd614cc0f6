// What the gateway reads of a request head, fed arbitrary header fields
// (lines "Name: value" of the input): the host and network checks, the
// Origin test, the HTTPS test, the sign-in cookie, conditionals and ranges,
// and the bind URL parser. Checks what must hold of any head: a range lies
// inside the representation, a bind URL that parses is its own fixed point,
// and an allowed host stays allowed however its letters are cased.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "background/access.hpp"
#include "gateway/detail/request_head.hpp"

namespace {

using namespace veltra;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint64_t length = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  http::ServerRequest r;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }

  static background::Access* access = [] {
    auto* a = new background::Access({"127.0.0.1", "localhost"});
    a->Share({*net::ParseNetwork("192.168.1.0/24")}, {"192.168.1.5"});
    a->Publish(*webui::ParseOrigin("https://gw.example"));
    return a;
  }();

  for (const auto& [name, value] : r.headers) {
    const bool allowed = access->allowed(value);
    check(access->allowed(upper(value)) == allowed);
    static_cast<void>(access->client(value));
    static_cast<void>(access->ownOrigin(value, r.Header("Host")));
    static_cast<void>(background::HostPart(value));

    const auto range = gateway::detail::parseRange(value, length);
    if (range.kind == gateway::detail::byteRange::kSatisfiable) {
      check(range.first <= range.last && range.last < length);
    }
    // No list matches a representation without a tag.
    check(!gateway::detail::etagMatches(value, ""));
    static_cast<void>(gateway::detail::etagMatches(value, "\"abc\""));
    time_t t = 0;
    if (gateway::detail::parseHTTPDate(value, t)) static_cast<void>(gateway::detail::httpDate(t));

    auto bind = background::ParseBindURL(value);
    if (bind.ok()) {
      auto again = background::ParseBindURL(*bind);
      check(again.ok() && *again == *bind);
      check(bind->starts_with("http://"));
    }
  }
  static_cast<void>(access->secure(r));
  if (auto cookie = gateway::detail::firstCookie(r.headers, "veltra_web")) {
    check(cookie->find(';') == std::string_view::npos);
  }
  return 0;
}
