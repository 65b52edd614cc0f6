// Opening an artifact through the web gateway: its address, and finding or
// starting the gateway within the opening's time limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::chat {

// How long one opening may take, the daemon read included, and how often
// the gateway's record is looked at meanwhile.
inline constexpr std::chrono::seconds kArtifactOpenLimit{8};
inline constexpr std::chrono::milliseconds kWebCheckEvery{100};

// base without trailing "/", "/frame/", the identifier, ".", the key, "/",
// "latest" for version 1 or less (else the version), "/". The identifier and
// the key are percent-encoded as path segments.
std::string artifactAddress(std::string_view base, std::string_view id, std::string_view key,
                            int64_t version);

// The live gateway recorded in web.json, or one started beside this program.
Result<std::string> findOrStartWeb(const Context& ctx);
// launchWeb, and once more on port 0 when that fails before ctx ends.
Result<std::string> startWeb(const Context& ctx, const std::string& program,
                             const std::string& manifestPath);
// Starts program with "--no-open" and extra in a session of its own, its
// output appended to web.log beside the manifest, and waits until the
// manifest names a live gateway, the process fails, or ctx ends.
Result<std::string> launchWeb(const Context& ctx, const std::string& program,
                              const std::string& manifestPath,
                              const std::vector<std::string>& extra);
// The last line the gateway wrote to the log from offset on, or the exit
// error's text when it wrote nothing.
Error webFailure(const std::string& logPath, int64_t offset, const Error& exitErr);

}  // namespace veltra::chat
