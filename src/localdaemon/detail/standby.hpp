// Standby runtimes: a copy of the daemon command, started ahead of time,
// that waits in a private directory for the next launch of the same build
// and takes it over (working directory, environment, open-file limit and the
// open daemon.log) through a unix socket, then reports its daemon's exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "localdaemon/command.hpp"
#include "localdaemon/detail/exit_queue.hpp"
#include "platform/context.hpp"
#include "platform/json/fields.hpp"
#include "platform/sys/fd.hpp"

namespace veltra::localdaemon {

// "<first 16 characters of the digest>.json" in the standby directory,
// written by the standby runtime.
struct standbyRecord {
  int64_t pid = 0;
  std::string digest;
  std::string socket;
};
template <typename R = standbyRecord>
constexpr auto JsonFields(const standbyRecord*) {
  using namespace json;
  return Fields("localdaemon.standbyRecord", Field(&R::pid, "pid", Required),
                Field(&R::digest, "digest", Required), Field(&R::socket, "socket", Required));
}

// Waits and sizes of the hand-over; tests shorten them.
struct standbyLimits {
  // One deadline covers the request, the acceptance and "go".
  std::chrono::milliseconds exchange{50};
  // The socket path of a new standby must fit: base length + this <= 103.
  size_t socketNameRoom = 30;
  size_t maxSocketPath = 103;
  // The acceptance is read in pieces of at most this many bytes...
  size_t acceptanceChunk = 128;
  // ... and abandoned once more than this many arrived without a line feed.
  size_t maxAcceptance = 4095;
  // The exit report is read up to this many bytes.
  size_t maxExitReport = 64;
};
standbyLimits& currentStandbyLimits();

// The standby directory, or "" when standbys are off (VELTRA_STANDBY=0) or
// the directory is not a private directory of the real user.
std::string standbyBase();

// The digest in .build-digest-v2 beside the runtime a launch would run, or "".
std::string runtimeDigest(const std::string& home, const std::string& projectRoot, bool useServer);

struct liveStandbyResult {
  standbyRecord record;
  bool live = false;
};
// The record for digest in base, and whether it names a live standby of
// exactly that build.
liveStandbyResult liveStandby(const std::string& base, const std::string& digest);

// "NAME=value" entries as a map: split at the first "=", entries without one
// left out, a later entry replacing an earlier one.
std::map<std::string, std::string> environment(const std::vector<std::string>& entries);

// An accepted hand-over: the connection to the standby and the task that
// reads its exit report. Close (or destruction) shuts the socket down so the
// reader returns, joins it, and only then closes the descriptor.
class standbyHandover {
 public:
  standbyHandover(sys::UniqueFd sock, std::shared_ptr<exitQueue> exits);
  standbyHandover(const standbyHandover&) = delete;
  standbyHandover& operator=(const standbyHandover&) = delete;
  ~standbyHandover();

  // The queue on which the standby's standbyExitError arrives, once.
  const std::shared_ptr<exitQueue>& Exits() const { return exits_; }
  void Close();

 private:
  sys::UniqueFd sock_;
  std::shared_ptr<exitQueue> exits_;
  std::thread reader_;
};

// The status in an exit report: "exit N" (surrounding white space trimmed)
// gives N, anything else -1.
int parseExitReport(std::string_view report);

// Offers the start of cmd, with log as the daemon's output, to a live
// standby of this build. nullptr when nothing was handed over; the caller
// then starts cmd itself.
std::unique_ptr<standbyHandover> handOver(const Context& ctx, const std::string& home,
                                          const std::string& projectRoot, bool useServer,
                                          const Command& cmd, int log);

// The request, the acceptance and "go" on a connected socket; true only when
// all of it completed within the exchange deadline.
bool offer(int sock, const Command& cmd, const std::string& digest, int log);

// Starts a standby runtime for the current build unless one is live. Every
// failure is silent.
void startStandby(const Context& ctx, const std::string& home, const std::string& projectRoot,
                  bool useServer);

}  // namespace veltra::localdaemon
