// The listener side of a background server's identity proof at
// "/.veltra/gateway": it answers challenges with the proof of its secret,
// issues stop nonces (MAC'd, valid 60 s, redeemed at most once) and accepts a
// signed stop. The asking side is webui's ProveGatewayContext, ProveAt and
// RequestStopContext.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http/server.hpp"

namespace veltra::background {

class Identity {
 public:
  using Clock = std::function<int64_t()>;  // seconds since 1970

  // Ends the server; unset: the server cannot be stopped here and issues no
  // nonces.
  std::function<void()> Stop;
  std::string Secret;  // the proof key; without it the path answers 404
  int64_t PID = 0;

  // Answers a request for the identity path.
  http::ServerResponse ServeHTTP(const http::ServerRequest& request);

  std::string issue();
  std::string nonceMAC(std::string_view body) const;
  bool redeem(std::string_view nonce);

  // For tests: the clock that nonces are issued and checked against.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  int64_t now() const;

  Clock clock_;
  std::mutex mu_;
  std::map<std::string, int64_t> redeemed_;  // mu_
  bool stopped_ = false;                     // mu_
};

// The proof a stop request carries for a nonce (webui::StopProof, which the
// asking side computes).
std::string stopProof(std::string_view secret, std::string_view nonce, int64_t pid);

}  // namespace veltra::background
