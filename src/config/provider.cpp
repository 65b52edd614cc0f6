/*
 * Checks provider settings, provider names and base URLs, and answers whether a capability is
 * enabled. Settings::Validate works on a copy, passes the base URL through ValidateEndpoint and
 * stops at the first failure. The validators return a normalised value, which callers must use in
 * place of their input. CapabilityPrefs::Enabled looks in the session's flags before the global
 * ones.
 */
#include "config/provider.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::config {

namespace {

bool isControlByte(unsigned char c) { return c < 32 || c == 127; }

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isNameChar(char c) { return isNameStart(c) || c == '.' || c == '_' || c == '-'; }

constexpr size_t kMaxModelBytes = 512;

// The URL parser reads "http://host:8x" as host "host", an empty port and
// the path "8x"; after an authority a path must begin with "/".
bool validAfterAuthority(const boost::urls::url_view& u) {
  const std::string_view path = u.encoded_path();
  return !u.has_authority() || path.empty() || path.front() == '/';
}

}  // namespace

Result<Settings> Settings::Validate() const {
  if (Protocol != "responses" && Protocol != "chat_completions") {
    return New("protocol must be responses or chat_completions");
  }
  const std::string_view model = TrimSpace(Model);
  // The limit counts bytes after trimming, so 300 two-byte letters make 600 and are refused. Bytes
  // of 128 and above are not control bytes, so UTF-8 names can pass.
  bool modelOK = !model.empty() && model.size() <= kMaxModelBytes;
  for (char c : model) modelOK = modelOK && !isControlByte(static_cast<unsigned char>(c));
  if (!modelOK) return New("model ID must be 1–512 characters and contain no control characters");

  Settings out = *this;
  out.Model.assign(model);
  // Defaulted before the base URL test below: settings with neither extension nor URL become
  // "openai" and are refused for the missing URL.
  if (out.Extension.empty()) out.Extension = "openai";
  if (out.Extension == "bedrock" && !out.API.empty() && out.API != "messages" &&
      out.API != "converse") {
    return New("the Bedrock API must be messages or converse");
  }
  // ValidateEndpoint refuses "", so an empty URL must bypass it; only "openai" and "anthropic-api"
  // require one.
  if (!out.BaseURL.empty()) {
    VELTRA_ASSIGN_OR_RETURN(out.BaseURL, ValidateEndpoint(out.BaseURL));
  }
  if ((out.Extension == "openai" || out.Extension == "anthropic-api") && out.BaseURL.empty()) {
    return New("provider needs an API base URL");
  }
  // The key is not trimmed, so a trailing newline is an error, while an empty key passes. Decoding
  // runes rather than bytes lets a space encoded in several bytes be recognised.
  for (std::string_view key = APIKey; !key.empty();) {
    DecodedRune d = DecodeRune(key);
    // The message never repeats the key.
    if (d.rune < 32 || d.rune == 127 || ::veltra::IsSpaceRune(d.rune)) {
      return New("API key must not contain spaces or control characters");
    }
    key.remove_prefix(d.width);
  }
  return out;
}

Result<std::string> ValidateProviderName(std::string_view name) {
  const std::string_view trimmed = TrimSpace(name);
  bool ok = !trimmed.empty() && trimmed.size() <= 64 && isNameStart(trimmed.front());
  for (size_t i = 1; ok && i < trimmed.size(); ++i) ok = isNameChar(trimmed[i]);
  if (!ok) {
    return New(
        "provider name must start with a letter or number and use only letters, numbers, dots, "
        "underscores, or hyphens (1–64 characters)");
  }
  return std::string(trimmed);
}

Result<std::string> ValidateEndpoint(std::string_view baseURL) {
  const std::string_view text = TrimSpace(baseURL);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !validAfterAuthority(*parsed) ||
      !(::veltra::EqualFoldASCII(parsed->scheme(), "http") ||
        ::veltra::EqualFoldASCII(parsed->scheme(), "https")) ||
      parsed->encoded_host().empty()) {
    return New("enter an HTTP or HTTPS API base URL");
  }
  const boost::urls::url_view& u = *parsed;
  // A bare "?" or "#" has empty content and passes, but it vanishes, because the result is rebuilt
  // from scheme, authority and path.
  if (u.has_userinfo() || !u.encoded_query().empty() || !u.encoded_fragment().empty()) {
    return New("use an HTTP or HTTPS API base URL without credentials, a query, or a fragment");
  }
  std::string out;
  const std::string_view authority = u.encoded_authority();
  const std::string_view path = u.encoded_path();
  out.reserve(u.scheme().size() + 3 + authority.size() + path.size());
  for (char c : u.scheme()) {
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Authority "Host:8080" keeps its case, and path "/v1//" loses both slashes to become "/v1". The
  // loop stops in the authority at the latest, as the host is not empty.
  out.append("://").append(authority).append(path);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool CapabilityPrefs::Enabled(std::string_view session, std::string_view kind,
                              std::string_view name) const {
  auto lookup = [&](const CapabilityFlags& flags) -> std::optional<bool> {
    auto k = flags.find(kind);
    if (k == flags.end()) return std::nullopt;
    auto n = k->second.find(name);
    if (n == k->second.end()) return std::nullopt;
    return n->second;
  };
  if (auto s = Sessions.find(session); s != Sessions.end()) {
    // Tests whether a flag exists, not its value: a session's false overrides a global true, and a
    // session with flags only for other names falls through to Global.
    if (auto flag = lookup(s->second)) return *flag;
  }
  if (auto flag = lookup(Global)) return *flag;
  return true;
}

}  // namespace veltra::config
