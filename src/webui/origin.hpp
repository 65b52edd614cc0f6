// One canonical text for each value that decides whom the web gateway
// answers: origins (a public URL, a browser's Origin header), client
// networks (--allow) and host names (a request's Host). Two ways of writing
// the same thing compare equal after these functions; client networks are
// net::Network (platform/net/network.hpp).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::webui {

// Scheme ("http" or "https") and canonical host; nothing else.
struct Origin {
  std::string Scheme;
  std::string Host;  // canonical host: host key, ":port" unless default

  // "scheme://host".
  std::string String() const;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// A scheme and host only: blanks around are dropped, the scheme must be
// http or https, and there may be no credentials, path (beyond "/"), query
// or fragment; the port must be a TCP port.
Result<Origin> ParseOrigin(std::string_view text);

// The comparable form of a host name (given without port or brackets): lower
// case, an IPv6 address in its canonical text.
std::string HostKey(std::string_view host);

}  // namespace veltra::webui
