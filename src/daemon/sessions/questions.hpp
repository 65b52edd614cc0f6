// Question sets that an agent puts to the user, as the chat's question dock
// shows them: the client record of one set. The calls that list, answer and
// dismiss sets, and those that hold, release, edit and drop a queued input,
// are ChatClient methods on its own session (chat.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltra::daemon {

struct QuestionOption {
  std::string Label;
  std::string Description;
};

struct QuestionItem {
  std::string ID;
  std::string Label;
  std::string Question;
  std::vector<QuestionOption> Options;
  bool Multi = false;                // several options may be chosen
  std::vector<int64_t> Recommended;  // option indexes
  std::string Placeholder;
};

// One set of questions; answers and dismissals name the Revision seen.
struct QuestionSet {
  std::string ID;
  std::string SessionID;
  std::string AskerName;
  std::optional<std::string> TargetSessionID;  // absent when the daemon sent null
  std::string TargetName;
  std::string Title;
  bool Blocking = false;
  std::string Status;
  std::vector<QuestionItem> Questions;
  std::string Reason;
  int64_t Revision = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  std::optional<int64_t> SettledAt;  // absent when the daemon sent null
};

}  // namespace veltra::daemon
