/*
 * Answers a gateway's identity path: a GET with a challenge gets an HMAC over that challenge and
 * the process id, and also a fresh nonce when a stop function is set; a POST that returns the
 * nonce with a matching stop proof ends the server. A nonce carries its own issue time and MAC, so
 * issuing one stores nothing. Only redeemed nonces are remembered, under mu_, which also guards
 * the flag that lets just one accepted stop run Stop.
 */
#include "background/identity.hpp"

#include <fmt/format.h>

#include <charconv>
#include <thread>

#include "platform/sys/crypto.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra::background {

namespace {

// The fixed word that keeps a nonce mark from ever passing as a stop proof
// (whose word is webui's); the same in every program of the system.
constexpr std::string_view kNonceLabel = "nonce";
// In seconds, with the limit included: a nonce issued at 1000 passes at 1060 and fails at 1061.
constexpr int64_t kNonceLife = 60;
constexpr size_t kMaxRedeemed = 64;

// The zero bytes keep the fields apart, so that "ab" with "c" and "a" with "bc" give different
// inputs.
std::string mac(std::string_view secret, std::string_view a, std::string_view b, int64_t pid) {
  std::string input;
  input.append(a);
  input.push_back('\0');
  input.append(b);
  input.push_back('\0');
  input.append(fmt::format("{}", pid));
  return sys::HexEncode(sys::HmacSha256(secret, input));
}

std::string proof(std::string_view secret, std::string_view challenge, int64_t pid) {
  std::string input(challenge);
  input.push_back('\0');
  input.append(fmt::format("{}", pid));
  return sys::HexEncode(sys::HmacSha256(secret, input));
}

std::string randomBase32() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  auto bytes = sys::RandomBytes(26);
  if (!bytes.ok()) return {};
  std::string out;
  // 256 is a multiple of 32, so the low five bits pick each letter equally often.
  for (unsigned char b : *bytes) out.push_back(kAlphabet[b & 31]);
  return out;
}

http::ServerResponse plain(int status, std::string_view message) {
  return http::ServerResponse::PlainError(status, message);
}

}  // namespace

std::string stopProof(std::string_view secret, std::string_view nonce, int64_t pid) {
  return webui::StopProof(secret, nonce, pid);
}

int64_t Identity::now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Identity::nonceMAC(std::string_view body) const {
  return mac(Secret, kNonceLabel, body, PID);
}

std::string Identity::issue() {
  std::string body = fmt::format("{}.{}", now(), randomBase32());
  return body + "." + nonceMAC(body);
}

bool Identity::redeem(std::string_view nonce) {
  // The body holds a dot of its own, between time and random text, so the MAC starts after the
  // last one.
  size_t dot = nonce.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view body = nonce.substr(0, dot);
  if (!sys::ConstantTimeEqual(nonce.substr(dot + 1), nonceMAC(body))) return false;
  std::string_view time_text = body.substr(0, body.find('.'));
  int64_t issued = 0;
  auto [end, ec] = std::from_chars(time_text.data(), time_text.data() + time_text.size(), issued);
  if (ec != std::errc() || end != time_text.data() + time_text.size() || time_text.empty()) {
    return false;
  }
  const int64_t t = now();
  if (issued > t || t - issued > kNonceLife) return false;
  std::scoped_lock lock(mu_);
  // Entries leave by the same limit as the age check above; dropping one sooner would let its
  // nonce pass twice.
  std::erase_if(redeemed_, [&](const auto& e) { return t - e.second > kNonceLife; });
  // A full table refuses new nonces instead of forgetting old ones, until entries age out.
  if (redeemed_.count(std::string(nonce)) || redeemed_.size() >= kMaxRedeemed) return false;
  redeemed_.emplace(std::string(nonce), issued);
  return true;
}

http::ServerResponse Identity::ServeHTTP(const http::ServerRequest& request) {
  if (Secret.empty()) return plain(404, "404 page not found");
  auto withNoStore = [](http::ServerResponse r) {
    r.SetHeader("Cache-Control", "no-store");
    return r;
  };
  const std::string_view challenge = request.Header(webui::kChallengeHeader);
  if (request.method == "GET" && !challenge.empty()) {
    http::ServerResponse r =
        http::ServerResponse::Text(200, proof(Secret, challenge, PID), "text/plain");
    if (Stop) r.SetHeader(std::string(webui::kNonceHeader), issue());
    return withNoStore(std::move(r));
  }
  if (request.method == "POST") {
    const std::string nonce(request.Header(webui::kNonceHeader));
    const std::string_view stop = request.Header(webui::kStopHeader);
    // redeem comes last because it uses the nonce up: a request with a wrong proof leaves it
    // valid.
    if (!Stop || nonce.empty() || !sys::ConstantTimeEqual(stop, stopProof(Secret, nonce, PID)) ||
        !redeem(nonce)) {
      return withNoStore(plain(403, "forbidden"));
    }
    bool first = false;
    {
      std::scoped_lock lock(mu_);
      first = !stopped_;
      stopped_ = true;
    }
    // An empty answer with its length, so that the asking process has all
    // of it at once; the server ends only once it has been sent, on a task
    // of its own so that this reply's connection is not waited for.
    http::ServerResponse accepted;
    accepted.status = 202;
    accepted.SetHeader("Cache-Control", "no-store");
    // Later accepted stops get the same 202 but do not run Stop again.
    if (first) accepted.sent = [stopFn = Stop] { std::thread(stopFn).detach(); };
    return accepted;
  }
  return withNoStore(plain(404, "404 page not found"));
}

}  // namespace veltra::background
