// The generic request builder: escaping, joining the endpoint's path to the
// base URL, the query and the header parameters.
#include "protocol/builders.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <charconv>
#include <utility>

#include "platform/quote.hpp"

namespace veltra::protocol {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

using ByteSet = std::array<bool, 256>;

constexpr ByteSet makeSet(std::string_view extra) {
  ByteSet set{};
  for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Bytes that stay as they are in one path segment, and in a query component.
constexpr ByteSet kPathSegmentSafe = makeSet("-._~$&+:=@");
constexpr ByteSet kQuerySafe = makeSet("-._~");

void appendEscaped(std::string& out, std::string_view s, const ByteSet& safe) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (safe[b]) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
}

// Appends the base path up to and including its last "/", with dot segments
// resolved, always beginning with "/" (an empty or slash-less base path
// contributes just "/").
void appendBaseDirectory(std::string& out, std::string_view path) {
  size_t last = path.rfind('/');
  // Every segment of dir ends with "/".
  std::string_view dir =
      last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
  if (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
  const size_t root = out.size();
  out.push_back('/');
  while (!dir.empty()) {
    size_t slash = dir.find('/');
    std::string_view segment = dir.substr(0, slash);
    dir.remove_prefix(slash + 1);
    if (segment == "..") {
      // Drop the last segment written, but never the root "/".
      if (out.size() > root + 1) out.resize(out.rfind('/', out.size() - 2) + 1);
    } else if (segment != ".") {
      out.append(segment);
      out.push_back('/');
    }
  }
}

void appendInteger(std::string& out, int64_t v) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  (void)ec;  // 24 bytes hold every int64_t
  out.append(buffer, end);
}

bool typeMatches(const ParamValue& value, ParamType type) {
  switch (value.kind) {
    case ParamValue::Kind::Absent:
      return true;
    case ParamValue::Kind::String:
      return type == ParamType::String;
    case ParamValue::Kind::Integer:
      return type == ParamType::Integer;
    case ParamValue::Kind::Boolean:
      return type == ParamType::Boolean;
  }
  return false;
}

// Checks the values against the endpoint's parameters; a mismatch is a fault
// in the builder that called, reported rather than written.
Error checkParams(const Endpoint& endpoint, std::span<const ParamValue> params) {
  if (params.empty()) return Error();
  if (params.size() != endpoint.Params.size()) {
    return Errorf("request builder {}: {} parameter values for {} parameters", endpoint.Operation,
                  params.size(), endpoint.Params.size());
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const EndpointParam& param = endpoint.Params[i];
    if (!typeMatches(params[i], param.Type) ||
        (param.Required && params[i].kind == ParamValue::Kind::Absent)) {
      return Errorf("request builder {}: parameter {} has a value of the wrong kind",
                    endpoint.Operation, param.Name);
    }
  }
  return Error();
}

}  // namespace

void AppendPathSegment(std::string& out, std::string_view s) {
  appendEscaped(out, s, kPathSegmentSafe);
}

Error AppendPathIdentifier(std::string& out, std::string_view name, std::string_view value) {
  // Sent unescaped, these would be dot segments that a server or proxy may
  // resolve into the parent resource.
  if (value == "." || value == "..") {
    return Errorf("path parameter {} cannot be {}", name, Quote(value));
  }
  AppendPathSegment(out, value);
  return Error();
}

void AppendQueryComponent(std::string& out, std::string_view s) {
  appendEscaped(out, s, kQuerySafe);
}

void AppendFormQueryValue(std::string& out, std::string_view s) {
  // The query set escapes everything but the space, which form style writes
  // as "+" (a literal "+" is escaped, so the two stay apart).
  for (size_t space; (space = s.find(' ')) != std::string_view::npos; s.remove_prefix(space + 1)) {
    appendEscaped(out, s.substr(0, space), kQuerySafe);
    out.push_back('+');
  }
  appendEscaped(out, s, kQuerySafe);
}

Result<http::Request> BuildRequest(const Endpoint& endpoint, std::string_view baseURL,
                                   std::span<const std::string_view> pathValues,
                                   std::span<const ParamValue> params,
                                   std::optional<std::string_view> contentType, std::string body) {
  if (endpoint.Method.empty() || endpoint.Path.empty() || endpoint.Path.front() != '/') {
    return Errorf("request builder: no endpoint for operation {}", Quote(endpoint.Operation));
  }

  // Path parameters, each escaped as one segment, in template order.
  std::string path;
  path.reserve(endpoint.Path.size() + 16 * pathValues.size());
  size_t used = 0;
  for (std::string_view rest = endpoint.Path.substr(1); !rest.empty();) {
    size_t open = rest.find('{');
    path.append(rest.substr(0, open));
    if (open == std::string_view::npos) break;
    size_t close = rest.find('}', open);
    if (close == std::string_view::npos) {
      return Errorf("request builder {}: unterminated path parameter", endpoint.Operation);
    }
    std::string_view name = rest.substr(open + 1, close - open - 1);
    if (used == pathValues.size()) {
      return Errorf("request builder {}: no value for path parameter {}", endpoint.Operation, name);
    }
    VELTRA_RETURN_IF_ERROR(AppendPathIdentifier(path, name, pathValues[used++]));
    rest.remove_prefix(close + 1);
  }
  if (used != pathValues.size()) {
    return Errorf("request builder {}: {} path values for {} path parameters", endpoint.Operation,
                  pathValues.size(), used);
  }

  auto parsed = boost::urls::parse_uri_reference(baseURL);
  if (!parsed) {
    return Errorf("parse {}: {}", Quote(baseURL), parsed.error().message());
  }
  const boost::urls::url_view& base = *parsed;

  VELTRA_RETURN_IF_ERROR(checkParams(endpoint, params));

  std::string url;
  url.reserve(baseURL.size() + path.size() + 1 + 24 * params.size());
  if (base.has_scheme()) {
    url.append(base.scheme());
    url.push_back(':');
  }
  if (base.has_authority()) {
    url.append("//");
    url.append(base.encoded_authority());
  }
  const size_t pathStart = url.size();
  appendBaseDirectory(url, base.encoded_path());
  // Without an authority, a path beginning with "//" would be read as one.
  if (!base.has_authority() && url.compare(pathStart, 2, "//") == 0) url.insert(pathStart, "/.");
  url.append(path);

  // Query: present values in table order, form style, never sorted.
  bool first = true;
  for (size_t i = 0; i < params.size(); ++i) {
    const EndpointParam& param = endpoint.Params[i];
    const ParamValue& value = params[i];
    if (param.In != ParamLocation::Query || value.kind == ParamValue::Kind::Absent) continue;
    url.push_back(first ? '?' : '&');
    first = false;
    AppendQueryComponent(url, param.Name);
    url.push_back('=');
    switch (value.kind) {
      case ParamValue::Kind::String:
        AppendQueryComponent(url, value.text);
        break;
      case ParamValue::Kind::Integer:
        appendInteger(url, value.integer);
        break;
      case ParamValue::Kind::Boolean:
        url.append(value.boolean ? "true" : "false");
        break;
      case ParamValue::Kind::Absent:
        break;
    }
  }

  http::Request request;
  request.method.assign(endpoint.Method);
  request.url = std::move(url);
  request.body = std::move(body);
  if (contentType) request.SetHeader("Content-Type", *contentType);

  // Header parameters: their text unescaped, under the canonical name.
  for (size_t i = 0; i < params.size(); ++i) {
    const EndpointParam& param = endpoint.Params[i];
    if (param.In != ParamLocation::Header || params[i].kind != ParamValue::Kind::String) continue;
    request.SetHeader(param.Name, params[i].text);
  }
  return request;
}

}  // namespace veltra::protocol
