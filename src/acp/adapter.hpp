// veltra-acp's editor connection: the Agent Client Protocol (versions 1 and
// 2) as JSON-RPC 2.0 lines on standard input and output.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "acp/backend.hpp"
#include "app/service.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::acp {

// Opens the Backend for the connection's attachment token.
using Connector =
    std::function<Result<std::unique_ptr<Backend>>(const Context& ctx, std::string_view token)>;

// Serves one editor connection until the input ends, the output fails or
// ctx ends. diagnostics may be null.
Error Run(const Context& ctx, sys::Reader& input, sys::Writer& output, sys::Writer* diagnostics,
          Connector connect, std::string_view version);

// The production connector: ConnectACP over the application service.
Connector AppConnector(const app::Service* service);

}  // namespace veltra::acp
