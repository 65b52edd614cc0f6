// The record behind a chat, for tests and benchmarks that set or check its
// parts directly. Product code holds a ChatModel and uses what it shows.
#pragma once

#include <utility>

#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"

namespace veltra::chat::probe {

struct recordAccess {
  static chatRecord& of(ChatModel& c) { return *c.rec_; }
  static const chatRecord& of(const ChatModel& c) { return *c.rec_; }
};

inline chatRecord& Record(ChatModel& c) { return recordAccess::of(c); }
inline const chatRecord& Record(const ChatModel& c) { return recordAccess::of(c); }
// The record of a chat just made (NewChatModel's result), taken out of it.
inline chatRecord Record(ChatModel&& c) { return std::move(recordAccess::of(c)); }

}  // namespace veltra::chat::probe
