// Feeds arbitrary bytes to the byte-level reader of daemon.json (size limit,
// decode, value requirements) and checks what must hold: an accepted record
// satisfies every requirement and is what the plain decoder reads; a refused
// one is an invalid_discovery failure of the home, with no snapshot.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "localdaemon/detail/discovery.hpp"
#include "localdaemon/records.hpp"

namespace {

namespace localdaemon = veltra::localdaemon;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string home = "/home/fuzz/.veltra";
  auto read = localdaemon::decodeDiscoveryRecord(input, home);
  if (read.ok()) {
    check(input.size() <= localdaemon::kDiscoveryRecordLimit);
    check(read->Pid > 0 && read->Port >= 1 && read->Port <= 65535 && !read->Token.empty() &&
          read->Version > 0);
    auto plain = veltra::daemon::DecodeConnectionSnapshot(input);
    check(plain.ok() && *plain == *read);
    return 0;
  }
  const auto* local = veltra::As<localdaemon::LocalError>(read.error());
  check(local != nullptr);
  check(local->Kind == localdaemon::KindInvalidDiscovery && local->HomeDir == home);
  check(static_cast<bool>(local->Cause));
  if (input.size() > localdaemon::kDiscoveryRecordLimit) {
    check(local->Cause.Message() == "daemon.json exceeds 64 KiB");
  }
  return 0;
}
