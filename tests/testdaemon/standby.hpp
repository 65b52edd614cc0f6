// The test daemon as a standby runtime: it announces itself with a record in
// the standby directory, waits on a unix socket for one hand-over (the
// launch's working directory, environment, open-file limit and the open log),
// then becomes the daemon of the handed-over home and reports its exit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/context.hpp"
#include "platform/json/fields.hpp"

namespace veltra::testdaemon {

// The hand-over request as a standby reads it (tests that play the standby
// read it the same way).
struct HandoverRequest {
  std::string digest;
  int64_t max_fds = 0;
  std::string cwd;
  std::map<std::string, std::string> env;
};
template <typename R = HandoverRequest>
constexpr auto JsonFields(const HandoverRequest*) {
  using namespace json;
  return Fields("testdaemon.HandoverRequest", Field(&R::digest, "digest", Required),
                Field(&R::max_fds, "max_fds", Required), Field(&R::cwd, "cwd", Required),
                Field(&R::env, "env", Required));
}

struct StandbyOptions {
  std::string base;    // the standby directory (VELTRA_STANDBY_SERVE)
  std::string digest;  // the runtime digest this standby serves
};

// The digest a launcher finds for the runtime at path: .build-digest-v2 in
// <dir>/../lib/veltra/veltra, <dir>/veltra or <dir>/../.., where dir is the
// directory of path with its links resolved; "" when none is valid.
std::string DigestBeside(const std::string& path);

// Waits (until ctx ends) for one accepted hand-over, applies it to this
// process and returns what runDaemon returns, after reporting it as
// "exit <status>" on the hand-over connection. The record and the socket are
// removed once the hand-over is taken. 2 when the standby cannot be set up,
// 1 when ctx ended first, the record disappeared, or ten minutes passed
// without a hand-over.
int ServeStandby(const Context& ctx, const StandbyOptions& options,
                 const std::function<int()>& runDaemon);

}  // namespace veltra::testdaemon
