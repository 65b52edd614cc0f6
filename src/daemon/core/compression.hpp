// zstd on the wire between the client and the daemon: large request bodies
// are compressed when the daemon accepts compressed requests, every request
// offers zstd for its reply, and compressed replies are decoded below the
// operation pipeline, so that read limits count decoded bytes. Here is what
// callers of the client see of it; the codec and the connection's transport
// are in detail/compression.hpp.
#pragma once

#include <string_view>

#include "platform/error.hpp"

namespace veltra::daemon {

// The capability that says the daemon accepts zstd request bodies.
inline constexpr std::string_view CapabilityZstdRequests = "zstd_requests";

// A body read after it was closed.
const Error& ErrClosedPipe();  // "io: read/write on closed pipe"
// The raw body ended inside a zstd frame.
const Error& ErrUnexpectedEOF();  // "unexpected EOF"

}  // namespace veltra::daemon
