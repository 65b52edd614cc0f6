// The test daemon's session actions, in memory: reloads, kernel upgrades and
// restarts answered with replies a test can replace, and compactions made
// under the client's action identifiers (PUT .../compactions/{id}) with
// receipts read back by GET. A compaction runs for a number of reads that
// the test sets, then ends as the test says ("completed" with a result, or
// "interrupted"); an unknown identifier is 404 "compaction_unknown".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

class SessionActions {
 public:
  explicit SessionActions(const Sessions& sessions);

  std::vector<FamilyRoute> Routes();

  // The reply bodies of reloads (the persona reload apart), kernel upgrades
  // and restarts; each has a valid default.
  void SetReloadReply(std::string body);
  void SetPersonaReloadReply(std::string body);
  void SetUpgradeReply(std::string body);
  void SetRestartReply(std::string body);
  // The body of the last reload of a session; absent before the first.
  std::optional<std::string> LastReload(const std::string& session) const;
  // The session reloaded last, of all; absent before the first reload.
  std::optional<std::string> LastReloaded() const;

  // How many reads of a new compaction still find it running after the
  // write (0: it is done when it arrives; 1: the write and one read see it
  // running, the next read sees its end) and how it then ends.
  void SetCompactionReads(int64_t reads);
  void SetCompactionEnd(std::string state);  // "completed" or "interrupted"

  struct Compaction {
    std::string session;
    std::string body;  // the first request's body
    std::optional<std::string> token;
    std::optional<std::string> read_token;  // of the last read
    int64_t writes = 0;                     // PUTs that acted on it
    int64_t reads = 0;
  };
  // The compactions the daemon knows, by action identifier.
  std::map<std::string, Compaction> Compactions() const;
  // The daemon forgets a compaction, as after losing its state.
  void ForgetCompaction(const std::string& id);

 private:
  struct compaction {
    Compaction seen;
    std::string state = "running";
    int64_t reads_left = 0;
    std::string end;
  };

  http::ServerResponse reload(http::ServerRequest& request);
  http::ServerResponse upgrade(http::ServerRequest& request);
  http::ServerResponse restart(http::ServerRequest& request);
  http::ServerResponse putCompaction(http::ServerRequest& request);
  http::ServerResponse getCompaction(http::ServerRequest& request);
  static std::string receiptJSON(const std::string& id, const compaction& c);

  const Sessions& sessions_;
  mutable std::mutex mu_;
  std::string reload_reply_;
  std::string persona_reply_;
  std::string upgrade_reply_;
  std::string restart_reply_;
  std::map<std::string, std::string> last_reload_;
  std::optional<std::string> last_reloaded_;
  int64_t compaction_reads_ = 0;
  std::string compaction_end_ = "completed";
  std::map<std::string, compaction> compactions_;
};

}  // namespace veltra::testdaemon
