// The pieces of origin canonicalisation that the gateway shares within
// webui: host keys, canonical hosts and ports, and canonical network lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::webui::detail {

// The comparable form of a host: no brackets, lower case, an IPv6 address
// without zone in its URL-standard text.
std::string hostKey(std::string_view host);

// The host key, with ":port" unless the port is absent or the scheme's
// default (80 for http, 443 for anything else); IPv6 keys in brackets.
// hostName comes without brackets or port; port is its text ("" if none).
std::string canonicalHost(std::string_view scheme, std::string_view hostName,
                          std::string_view port);

// A decimal TCP port without leading zeros, or the text unchanged when it is
// not one.
std::string portNumber(std::string_view port);

// Each parsable network in canonical text (others as they are), sorted
// byte-wise, duplicates removed.
std::vector<std::string> canonicalNetworks(const std::vector<std::string>& networks);

}  // namespace veltra::webui::detail
