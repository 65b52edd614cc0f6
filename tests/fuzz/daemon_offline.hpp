// The daemon package's network side, which its decoders never reach when no
// connection is passed: stand-ins that trap, so that a fuzz target compiles
// in only the decoding sources. Included by one file of each target.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "daemon/core/rpc/operation.hpp"
#include "daemon/stream/detail/history.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

Error executeRead(const Context&, Connection*, readDecoder, const operation&) { __builtin_trap(); }
Error executeMutation(const Context&, Connection*, std::span<const int>, mutationDecoder,
                      const operation&) {
  __builtin_trap();
}
Result<std::vector<historyEntry>> hydrateHistory(const Context&, Connection*, std::string_view,
                                                 const std::vector<historyEntry>&) {
  __builtin_trap();
}

}  // namespace veltra::daemon

namespace veltra::protocol {
Result<http::Request> NewGetInputRequest(std::string_view, std::string_view, std::string_view) {
  __builtin_trap();
}
}  // namespace veltra::protocol
