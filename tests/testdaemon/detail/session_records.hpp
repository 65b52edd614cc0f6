// What the sessions family's files share: the records it keeps for each
// session and input, and the writers of the JSON that its routes answer with.
// Only the family's own files include it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/server.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

// One input as the daemon keeps it: what arrived and its receipt.
struct Sessions::Input {
  std::string id;
  std::string kind;
  std::string body;  // as it arrived
  std::optional<std::string> client_id;
  std::string text;  // a message's text, for previews

  bool accepted = false;
  int64_t acceptance_order = 0;  // accepted only
  std::string accepted_at;
  std::string delivery;  // "pending", "committed" or "cancelled"
  std::optional<int64_t> transcript_position;
  std::string turn_started_at;  // committed inputs ran a turn

  int64_t http_status = 202;
  std::string problem_code;  // rejected only
  std::string problem_detail;

  std::optional<std::string> cancel_token;  // of the last cancellation
};

struct Sessions::Session {
  std::string id;
  std::string kind;
  std::string workspace;
  std::string name;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> provider;
  std::optional<std::string> parent_id;
  std::optional<std::string> address;
  std::string root_id;
  int64_t depth = 0;
  std::string created_at;
  std::optional<std::string> activity_at;
  std::string submitted;  // the creation request as the daemon records it

  // The configuration resource; its validator is "cfg-<config_revision>".
  std::optional<std::string> assistant_name;
  std::optional<std::string> cyber_access;
  std::optional<int64_t> context_window;
  bool fast = false;
  bool archived = false;
  bool pinned = false;
  std::optional<int64_t> pin_order;
  std::optional<std::string> prompts;  // the prompt metadata as JSON, or none
  // By kind ("extensions", "instructions", "mcp", "skills"), name to choice.
  std::map<std::string, std::map<std::string, std::optional<bool>>> selection;
  int64_t config_revision = 1;
  bool worktree = false;  // set by tests: the daemon knows no worktrees itself
  // The family's revision, the same in every session of one root; it moves
  // when a member is created or deleted.
  int64_t family = 1;

  // The cursor's generation (22 URL-safe characters) while no stream
  // position is given.
  std::string generation;
  std::string phase = "idle";
  std::optional<std::string> run_id;
  int64_t runs = 0;
  int64_t input_order = 0;
  int64_t transcript = 0;  // entries in the transcript
  int64_t revision = 1;
  int64_t rewinds = 0;

  std::map<std::string, Input, std::less<>> inputs;
  std::vector<std::string> arrival;  // input ids, oldest first
  std::map<std::string, Upload, std::less<>> uploads;
  std::string plan = "[]";
  std::optional<std::string> last_interrupt;
};

namespace detail {

// The logs tests read keep the last 1024 entries, as the request log does.
template <typename T>
void keepLast(std::vector<T>& log, T entry) {
  constexpr size_t kKept = 1024;
  if (log.size() == kKept) log.erase(log.begin());
  log.push_back(std::move(entry));
}

std::string now();
// A stream generation: 22 characters of the URL-safe alphabet.
std::string newGeneration(std::string_view id);
http::ServerResponse invalid(std::string_view detail);
http::ServerResponse noSession();
// The text member key of object, if it is one.
std::optional<std::string> member(json::Value object, std::string_view key);
// The creation request as the daemon records it: the members sent, and null
// for each member of the request's kind that a client leaves out when empty.
std::string recordedCreation(json::Value request, std::string_view kind);
// What a creation's prompt set says about the session's prompts.
std::string promptMetadata(json::Value prompts);

void optionalString(json::Writer& w, std::string_view key, const std::optional<std::string>& v);
void optionalInt(json::Writer& w, std::string_view key, std::optional<int64_t> v);
void emptyArray(json::Writer& w, std::string_view key);
// The turn a committed input ran in.
std::string turnID(const Sessions::Input& in);
// The receipt of an input, as GET /sessions/{s}/inputs/{i} reads it.
void writeInput(json::Writer& w, const std::string& session, const Sessions::Input& in);
std::string receiptJSON(const std::string& session, const Sessions::Input& in);
void writeStatus(json::Writer& w, std::string_view phase, const std::optional<std::string>& run);
void writeKernel(json::Writer& w);
void writeUsage(json::Writer& w);
void writeCursor(json::Writer& w, std::string_view generation, int64_t sequence);

// The session record at cursor; history: its history object as it is sent
// (absent: an empty one). historySpan, when given, is set to where that
// object stands in the record.
std::string sessionJSON(const Sessions::Session& s, const Sessions::Cursor& cursor,
                        std::optional<std::string_view> history = std::nullopt,
                        std::pair<size_t, size_t>* historySpan = nullptr);
void writeSummary(json::Writer& w, const Sessions::Session& s, const Sessions::Cursor& cursor);
std::string familyRevision(const Sessions::Session& s);
// The configuration's validator and revision, and the configuration itself.
std::string configurationETag(const Sessions::Session& s);
std::string configurationRevision(const Sessions::Session& s);
void writeConfiguration(json::Writer& w, const Sessions::Session& s);
void writeConfigurationResource(json::Writer& w, const Sessions::Session& s);

}  // namespace detail
}  // namespace veltra::testdaemon
