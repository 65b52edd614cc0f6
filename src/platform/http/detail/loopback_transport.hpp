// The client's own HTTP/1.1 transport for plain http:// to a loopback host
// (127.0.0.0/8, "localhost", "[::1]"): the daemon's every request. It keeps
// libcurl and the thirty libraries it brings out of a program that only
// talks to the daemon; every other URL still goes through libcurl.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/client.hpp"
#include "platform/http/detail/reply_parser.hpp"

namespace veltra::http::detail {

// Where a loopback URL leads.
struct loopbackTarget {
  std::string authority;    // "127.0.0.1:8080", as the URL names it; the pool's key
  std::string host_header;  // the Host field: the host, and the port unless 80
  std::string target;       // path and query ("/" when the URL has none)
  bool ipv6 = false;        // [::1]
  bool localhost = false;   // "localhost": 127.0.0.1, then ::1
  uint32_t ipv4 = 0;        // the address in host order, when neither
  uint16_t port = 80;
};

// The target of an http:// URL to a loopback host, or nullopt for any other
// URL (and for one this transport would have to interpret: user
// information, a byte outside printable ASCII, an unusual port), which then
// goes to libcurl as before.
std::optional<loopbackTarget> parseLoopbackURL(std::string_view url);

// For tests: send loopback URLs through libcurl as well, so that one table
// of cases covers both transports.
void SetLoopbackThroughLibcurl(bool on);
bool LoopbackThroughLibcurl();

struct loopbackConnection;

class loopbackTransport {
 public:
  loopbackTransport();
  ~loopbackTransport();
  loopbackTransport(const loopbackTransport&) = delete;
  loopbackTransport& operator=(const loopbackTransport&) = delete;

  // One exchange, with the client's contract (client.hpp).
  Error Perform(const Context& ctx, const Request& request, const loopbackTarget& target,
                Sink& sink, Response* head_out);
  void CloseIdle();

 private:
  std::unique_ptr<loopbackConnection> takeIdle(const std::string& authority);
  void putIdle(std::unique_ptr<loopbackConnection> conn);

  std::mutex mu_;
  std::vector<std::unique_ptr<loopbackConnection>> idle_;
};

}  // namespace veltra::http::detail
