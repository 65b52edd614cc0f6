/*
 * Checks that whatever listens at a URL knows the secret recorded in a manifest, and asks it to
 * stop once it has shown that. The core is challengeGateway: it sends a fresh random token in a
 * header and compares the reply body with an HMAC computed locally, so the secret itself is not
 * sent. The two Prove functions return parts of its result, while RequestStopContext needs both
 * its URL and its nonce for a second, signed request. All requests share one function-local
 * client.
 */
#include "webui/gateway_proof.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <chrono>

#include "platform/http/client.hpp"
#include "platform/sys/crypto.hpp"
#include "webui/detail/gateway_proof.hpp"

namespace veltra::webui {

namespace {

constexpr std::chrono::milliseconds kChallengeTimeout{2000};
constexpr size_t kMaxProofReply = 256;
// The word that keeps a stop proof from ever passing as a nonce mark or a
// challenge proof; the same in every program of the system.
constexpr std::string_view kStopLabel = "stop";

// A fixed error value with its cause after it: Is finds both.
class sentinelWithCause final : public ErrorNode {
 public:
  sentinelWithCause(Error sentinel, Error cause)
      : sentinel_(std::move(sentinel)), cause_(std::move(cause)) {}
  std::string Message() const override { return sentinel_.Message() + ": " + cause_.Message(); }
  Error Unwrap() const override { return cause_; }
  // Unwrap leads only to the cause, so the sentinel has to be matched here to be found at all.
  bool IsTarget(const Error& target) const override { return target == sentinel_; }

 private:
  Error sentinel_;
  Error cause_;
};

// One client for every challenge; requests are never replayable, so each
// goes out on a new connection, and "Connection: close" keeps it from being
// used again.
const http::Client& challengeClient() {
  static const http::Client client;
  return client;
}

// scheme://host[:port]/.veltra/gateway, or "" when baseURL has no host.
std::string challengeURL(std::string_view baseURL) {
  // "localhost:8080" without a scheme parses as the scheme "localhost" with no host, and so yields
  // "".
  auto parsed = boost::urls::parse_uri(baseURL);
  if (!parsed || parsed->encoded_host().empty()) return {};
  // "http://host:8x" reads as an empty port and the path "8x": no valid URL.
  const std::string_view path = parsed->encoded_path();
  if (!path.empty() && path.front() != '/') return {};
  const boost::urls::url_view& u = *parsed;
  std::string out;
  out.reserve(baseURL.size() + kGatewayPath.size());
  // Only scheme, host and port survive: user info, path, query and fragment of the base URL are
  // dropped.
  out.append(u.scheme()).append("://").append(u.encoded_host_and_port()).append(kGatewayPath);
  return out;
}

}  // namespace

namespace detail {

std::string gatewayProof(std::string_view secret, std::string_view text, int64_t pid) {
  std::string message;
  // 21 is the zero byte plus the longest int64_t text, 20 characters with its sign.
  message.reserve(text.size() + 21);
  message.append(text);
  // Without the separator, "a1" with process 23 and "a12" with process 3 would give the same
  // message.
  message.push_back('\0');
  message.append(std::to_string(pid));
  return sys::HexEncode(sys::HmacSha256(secret, message));
}

std::string randomBase32Token() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  auto bytes = sys::RandomBytes(16);
  if (!bytes.ok()) return {};
  std::string out;
  out.reserve(26);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : *bytes) {
    // The cast stops a negative char from sign-extending over the buffered bits. Old high bits may
    // shift out, since at most 12 are pending.
    buffer = (buffer << 8) | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 31]);
    }
  }
  // 128 bits fill 25 characters and leave 3 bits, which are shifted left by 2 to make the 26th.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

GatewayChallenge challengeGateway(const Context& ctx, std::string_view baseURL,
                                  const Manifest& manifest) {
  if (manifest.Secret.empty() || manifest.PID <= 0) return {};
  std::string url = challengeURL(baseURL);
  if (url.empty()) return {};
  const std::string challenge = randomBase32Token();
  if (challenge.empty()) return {};

  http::Request request;
  request.method = "GET";
  request.url = url;
  request.timeout = kChallengeTimeout;
  request.replayable = false;
  request.SetHeader(kChallengeHeader, challenge);
  request.SetHeader("Connection", "close");
  http::ReadLimits limits;
  limits.max_body = kMaxProofReply;

  auto reply = challengeClient().Do(ctx, request, limits);
  // A body past the limit fails the read, which is "not proven" as well.
  if (!reply.ok() || reply->status != 200) return {};
  const std::string expected = gatewayProof(manifest.Secret, challenge, manifest.PID);
  // The whole body must equal the 64 hex characters; even a trailing newline fails.
  if (!sys::ConstantTimeEqual(reply->body, expected)) return {};
  return GatewayChallenge{std::move(url), std::string(reply->Header(kNonceHeader)), true};
}

}  // namespace detail

bool ProveGatewayContext(const Context& ctx, const Manifest& manifest) {
  return detail::challengeGateway(ctx, manifest.URL, manifest).Proven;
}

// The secret and PID come from the manifest but the address from the caller. With a background
// context, the request's own timeout bounds the wait.
Proof ProveAt(std::string_view url, const Manifest& manifest) {
  auto found = detail::challengeGateway(Context::Background(), url, manifest);
  return Proof{found.Proven, std::move(found.Nonce)};
}

std::string StopProof(std::string_view secret, std::string_view nonce, int64_t pid) {
  std::string message;
  message.reserve(kStopLabel.size() + nonce.size() + 22);
  message.append(kStopLabel);
  message.push_back('\0');
  message.append(nonce);
  message.push_back('\0');
  message.append(std::to_string(pid));
  return sys::HexEncode(sys::HmacSha256(secret, message));
}

const Error& ErrGatewayNotProven() {
  static const Error err = New("the listener did not prove it is the recorded gateway");
  return err;
}

const Error& ErrStopNotAnswered() {
  static const Error err = New("the gateway did not answer the stop request");
  return err;
}

Error RequestStopContext(const Context& ctx, const Manifest& manifest) {
  const auto found = detail::challengeGateway(ctx, manifest.URL, manifest);
  // A proven gateway that sent no nonce gets the same error, as there is nothing to sign; no POST
  // goes out.
  if (!found.Proven || found.Nonce.empty()) return ErrGatewayNotProven();

  http::Request request;
  request.method = "POST";
  request.url = found.URL;
  // The time-out applies per request, so challenge and stop together can take about twice as long.
  request.timeout = kChallengeTimeout;
  request.replayable = false;
  request.SetHeader(kNonceHeader, found.Nonce);
  request.SetHeader(kStopHeader, StopProof(manifest.Secret, found.Nonce, manifest.PID));
  request.SetHeader("Connection", "close");
  http::ReadLimits limits;
  limits.max_body = kMaxProofReply;
  auto reply = challengeClient().Do(ctx, request, limits);
  if (!reply.ok()) {
    return Error(std::make_shared<const sentinelWithCause>(ErrStopNotAnswered(), reply.error()));
  }
  // Only 202 counts as success; even a 200 is reported as a refusal.
  if (reply->status != 202) {
    return Errorf("the gateway refused the stop request (status {})", reply->status);
  }
  // Success means the request was accepted, not that the gateway has already exited.
  return {};
}

}  // namespace veltra::webui
