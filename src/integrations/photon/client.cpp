#include "integrations/photon/client.hpp"

#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdlib>

#include "platform/http/client.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"

namespace veltra::integrations {
namespace {

constexpr size_t kMaxReply = 8 << 20;

std::string fromEnv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

Error refused(int status) { return Errorf("request to Dizivo failed (HTTP {})", status); }

// The first JSON value of a body; empty for none, for null and for text
// that is not JSON.
std::string firstValue(std::string_view body) {
  const std::string_view trimmed = TrimSpace(body);
  auto doc = json::Parse(trimmed);
  if (!doc.ok() || doc->Root().IsNull()) return {};
  return std::string(trimmed);
}

}  // namespace

std::string photonDashboard() {
  return fromEnv("PHOTON_DASHBOARD_HOST", "https://dashboard.dizivo.com");
}
std::string photonSpectrum() { return fromEnv("PHOTON_SPECTRUM_HOST", "https://api.dizivo.com"); }

std::string escapeSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<photonReply> photonRequest(const Context& ctx, std::string_view origin,
                                  std::string_view path, std::string_view authorization,
                                  const std::optional<std::string>& body) {
  auto parsed = boost::urls::parse_absolute_uri(origin);
  if (!parsed || !parsed->has_authority() || parsed->host().empty() || parsed->has_userinfo()) {
    return New("invalid Dizivo API host");
  }
  const std::string scheme(parsed->scheme());
  const std::string host(parsed->host());
  const bool loopback = host == "127.0.0.1" || host == "[::1]" || host == "localhost";
  if (scheme != "https" && !(scheme == "http" && loopback)) {
    return New("use HTTPS for the Dizivo API");
  }
  http::Request request;
  request.url = scheme + "://" + std::string(parsed->encoded_host_and_port()) + std::string(path);
  request.timeout = std::chrono::seconds(10);
  if (body) {
    request.method = "POST";
    request.body = *body;
    request.SetHeader("Content-Type", "application/json");
  }
  if (!authorization.empty()) request.SetHeader("Authorization", authorization);
  http::ReadLimits limits;
  limits.max_body = kMaxReply;
  auto reply = http::Client().Do(ctx, request, limits);
  photonReply out;
  if (!reply.ok()) {
    // A body cut by the limit is no value; anything else is unreachable,
    // and the cause (which may name the address) is not reported.
    if (const auto* big = As<http::BodyTooLargeError>(reply.error())) {
      out.status = big->Status;
      return out;
    }
    return New("unable to reach Dizivo API");
  }
  out.status = reply->status;
  out.headers = std::move(reply->headers);
  out.value = firstValue(reply->body);
  return out;
}

bool hasPhotonError(std::string_view error) {
  auto doc = json::Parse(error);
  if (!doc.ok()) return true;
  const json::Value v = doc->Root();
  if (v.IsNull()) return false;
  if (!v.IsString()) return true;
  return !v.StringEquals("");
}

Result<std::string> payload(const photonReply& reply) {
  if (reply.status < 200 || reply.status > 299 || reply.value.empty()) {
    return refused(reply.status);
  }
  auto doc = json::Parse(reply.value);
  if (!doc.ok()) return refused(reply.status);
  const json::Value root = doc->Root();
  if (!root.IsObject()) return reply.value;
  auto succeed = root.Find("succeed");
  if (succeed && !succeed->IsBool()) return reply.value;
  if (succeed && !succeed->AsBool()) return refused(reply.status);
  if (auto error = root.Find("error"); error && hasPhotonError(error->Raw())) {
    return refused(reply.status);
  }
  if (auto data = root.Find("data"); data && !data->IsNull()) return std::string(data->Raw());
  return reply.value;
}

Result<std::string> photonJSON(const Context& ctx, std::string_view origin, std::string_view path,
                               std::string_view authorization,
                               const std::optional<std::string>& body) {
  VELTRA_ASSIGN_OR_RETURN(photonReply reply, photonRequest(ctx, origin, path, authorization, body));
  return payload(reply);
}

std::optional<std::vector<std::string>> photonItems(std::string_view value,
                                                    std::initializer_list<std::string_view> keys) {
  auto doc = json::Parse(value);
  if (!doc.ok()) return std::nullopt;
  std::optional<json::Value> list;
  if (doc->Root().IsArray()) {
    list = doc->Root();
  } else if (doc->Root().IsObject()) {
    for (std::string_view key : keys) {
      auto v = doc->Root().Find(key);
      if (v && v->IsArray()) {
        list = v;
        break;
      }
    }
  }
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (json::Value e : list->Elements()) out.emplace_back(e.Raw());
  return out;
}

}  // namespace veltra::integrations
