// A resource family of the test daemon (sessions, inputs, settings, ...)
// lives in its own files with its own state and lock, registers itself there
// (registry.hpp) and hands the daemon its routes. The daemon serves them like its own endpoints
// (token check, request log, faults) and passes each handler the fault plan of its request, so that
// a family can act on the rules meant for it (an input held pending, an input rejected).
#pragma once

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/http/server.hpp"
#include "platform/strings.hpp"
#include "testdaemon/faults.hpp"

namespace veltra::testdaemon {

struct FamilyRoute {
  std::string_view method;
  std::string_view pattern;  // with {name} segments, as the server routes them
  std::function<http::ServerResponse(http::ServerRequest& request, const FaultPlan& plan)> handler;
  uint64_t max_body_bytes = 8 << 20;  // of the body as sent
};

// A decimal integer that is the whole of text, as query values are read.
inline std::optional<int64_t> ParseInt(std::string_view text) { return veltra::ParseInt(text); }

// The query member name as such an integer; nothing when missing or not one.
inline std::optional<int64_t> IntQuery(const http::ServerRequest& request, std::string_view name) {
  auto text = request.Query(name);
  if (!text) return std::nullopt;
  return ParseInt(*text);
}

// The offset a paging cursor of the form prefix + decimal continues from: 0
// without a cursor, nothing for a cursor this daemon did not hand out.
inline std::optional<size_t> CursorOffset(std::optional<std::string_view> cursor,
                                          std::string_view prefix) {
  if (!cursor) return 0;
  if (!cursor->starts_with(prefix)) return std::nullopt;
  std::string_view digits = cursor->substr(prefix.size());
  size_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return v;
}

// For a held stream: waits on changed until ready() holds, or until the
// stream has been quiet for idle since quietSince. True when it is time for
// an idle comment instead.
template <class Ready>
bool WaitOrIdle(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Ready ready,
                std::chrono::steady_clock::time_point quietSince, std::chrono::milliseconds idle) {
  while (!ready()) {
    if (std::chrono::steady_clock::now() - quietSince >= idle) return true;
    changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace veltra::testdaemon
