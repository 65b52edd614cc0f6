// Question sets that an agent puts to the user, as the chat's question dock
// shows them: the client record of one set. The calls that list, answer and
// dismiss sets, and those that hold, release, edit and drop a queued input,
// on a chat client's session.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"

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

// The session's open question sets ("list session questions"), in the
// daemon's order; none, and nothing sent, without a connection.
Result<std::vector<QuestionSet>> ListQuestions(const Context& ctx, const ChatClient& chat);
// Answers a set as seen at revision, from the terminal ("answer question
// set", sent once); the answers go as the caller built them.
Result<QuestionSet> AnswerQuestions(const Context& ctx, const ChatClient& chat,
                                    std::string_view setID, int64_t revision,
                                    const std::map<std::string, json::RawValue>& answers);
// Dismisses a set as seen at revision ("dismiss question set", sent once);
// an empty reason is left out.
Result<QuestionSet> DismissQuestions(const Context& ctx, const ChatClient& chat,
                                     std::string_view setID, int64_t revision,
                                     std::string_view reason);
// Holds a queued input while it is edited ("hold queued message", sent
// once): the lease in milliseconds, above 0.
Result<int64_t> HoldQueuedInput(const Context& ctx, const ChatClient& chat,
                                std::string_view inputID);
// Lets a held input go ("release queued message", sent once; 204 only).
Error ReleaseQueuedInput(const Context& ctx, const ChatClient& chat, std::string_view inputID);
// Replaces a queued input's text, images and pastes ("edit queued
// message", sent once), the images uploaded first.
Error EditQueuedInput(const Context& ctx, const ChatClient& chat, std::string_view inputID,
                      std::string_view text, const std::vector<ImageAttachment>& images,
                      const std::vector<std::string>& pastes);
// Drops a queued input ("cancel queued message", sent once; 200 only).
Error CancelQueuedInput(const Context& ctx, const ChatClient& chat, std::string_view inputID);

}  // namespace veltra::daemon
