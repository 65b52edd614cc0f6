// Session events into transcript entries: streaming, held-back canonical
// entries, turns and their sign-offs, and the replay of history pages.
#include "tui/transcript/state.hpp"

#include <algorithm>
#include <chrono>

#include "platform/json/writer.hpp"
#include "tui/chrome/moods.hpp"

namespace veltra::transcript {
namespace {

// A stream is cut into entries of a little over this many bytes.
constexpr size_t kChunkBytes = 65536;

// applyNote matches replayed note text against these two sentences, so a changed wording here
// leaves such notes as plain rows that end no turn.
constexpr std::string_view kStoppedNote = "The user stopped this response here.";
constexpr std::string_view kFailedNote = "This response stopped here: ";

// A missing, zero or negative timestamp comes out as 0, which callers take as "time unknown".
int64_t timestampOr0(const daemon::StreamEvent& event) {
  return event.Timestamp && *event.Timestamp > 0 ? *event.Timestamp : 0;
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// No arguments (nullopt) stays distinct from an empty map. Each value is encoded on its own, and
// one that fails to encode becomes null so that its key is kept.
std::optional<std::map<std::string, json::RawValue>> rawArgs(
    const std::optional<std::map<std::string, daemon::DynamicValue>>& args) {
  if (!args) return std::nullopt;
  std::map<std::string, json::RawValue> out;
  for (const auto& [key, value] : *args) {
    std::string text;
    json::Writer w(text);
    daemon::JsonEncode(w, value);
    out[key] = json::RawValue{w.ok() ? std::move(text) : std::string("null")};
  }
  return out;
}

// Whether the buffer can take the entry (in place of the one with its ID,
// if held) without evicting anything.
bool heldWithinBounds(const BoundedHistory& buffer, HistoryEntry& e) {
  int64_t entries = buffer.Len();
  int64_t bytes = buffer.TotalBytes() + e.ComputeSize();
  // An entry with the same ID would be replaced, so its bytes are taken off and the count stays:
  // with 1000 bytes held, 500 in place of 300 is checked as 1200.
  if (const int64_t i = buffer.Find(e.ID); i >= 0) {
    bytes -= buffer.Entries()[static_cast<size_t>(i)].SizeBytes;
  } else {
    ++entries;
  }
  return entries <= buffer.MaxEntries && bytes <= buffer.MaxBytes;
}

// The sentence counts alone or followed by the listing of cut-off calls; any other continuation is
// an ordinary note.
bool stopNote(std::string_view text) {
  if (text == kStoppedNote) return true;
  if (!text.starts_with(kStoppedNote)) return false;
  const std::string_view rest = text.substr(kStoppedNote.size());
  return rest.starts_with(" A call to ") || rest.starts_with(" Calls to ");
}

}  // namespace

// Wall-clock time since the epoch, because closeTurn compares it with event timestamps.
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time of 0 falls back to the system clock, not to TranscriptState::clock, so callers that
// honour the clock pass now() instead of 0.
OpenTurn newOpenTurn(int64_t at) {
  OpenTurn t;
  t.start = t.last = at != 0 ? at : nowMillis();
  return t;
}

std::string inputSpeaker(const daemon::StreamEvent& event) {
  const std::string& source = event.Source;
  if (source == "mail") return event.Speaker.empty() ? "Agent" : event.Speaker;
  if (source == "event") return event.Speaker.empty() ? "event" : event.Speaker;
  if (source.empty() || source == "chat") return "You";
  return source;
}

// The latest positive rate wins, while cache losses gather per record. Negative counts are taken
// as 0, and a loss without a record time is not kept.
void OpenTurn::measure(const std::optional<daemon::Usage>& usage) {
  if (!usage) return;
  if (usage->TokensPerSecond && *usage->TokensPerSecond > 0) {
    tokensPerSecond = *usage->TokensPerSecond;
  }
  const int64_t miss = std::max<int64_t>(usage->CacheMissTokens.value_or(0), 0);
  const int64_t drift = std::max<int64_t>(usage->CacheDriftTokens.value_or(0), 0);
  if ((miss == 0 && drift == 0) || !usage->RecordedAt) return;
  // Keyed by record time, so a usage reported twice overwrites itself and closeTurn adds it once.
  cacheLosses[*usage->RecordedAt] = CacheLoss{miss, drift};
}

int64_t TranscriptState::now() const { return clock ? clock() : nowMillis(); }

// Does nothing while a turn is open, so the first event fixes the start; 0 means now.
void TranscriptState::openAt(int64_t at) {
  if (!turn) {
    turn = newOpenTurn(at != 0 ? at : now());
  }
}

// Leaves thinkingSince and thoughtMs alone; callers that end a thought reset them themselves.
void TranscriptState::dropStream() {
  activeKind.clear();
  activeText.clear();
  // clear() alone would keep the capacity, which can exceed kChunkBytes.
  activeText.shrink_to_fit();
  activeMessageID.clear();
}

// Also discards the held canonical entries without emitting them. The open turn stays.
void TranscriptState::dropLive() {
  dropStream();
  liveIDs.clear();
  pendingCanonical.reset();
}

// Turns the streamed text into at most one entry and clears the stream and its timing even when
// there was no text. The entry carries a MessageID but no ID or Seq, which is how replayTranscript
// tells it from canonical entries.
std::vector<HistoryEntry> TranscriptState::settle(std::string_view speaker) {
  std::vector<HistoryEntry> out;
  if (!activeKind.empty() && !activeText.empty()) {
    const int64_t t = now();
    HistoryEntry e;
    e.Kind = activeKind == KindThinking ? std::string(KindThinking) : std::string(KindAssistant);
    e.MessageID = activeMessageID;
    e.Speaker = std::string(speaker);
    e.Text = activeText;
    e.Timestamp = t;
    // A running timer wins over the reported sum: a thought begun at 1000 and settled at 4500 took
    // 3500 ms. With thinkingSince at 0, thoughtMs holds the reported time.
    if (e.Kind == KindThinking) e.ElapsedMs = thinkingSince != 0 ? t - thinkingSince : thoughtMs;
    out.push_back(std::move(e));
  }
  dropStream();
  thinkingSince = 0;
  thoughtMs = 0;
  return out;
}

// Closes the open turn and returns its sign-off, or nothing when no turn is open, so a second
// closing event adds no second sign-off.
std::vector<HistoryEntry> TranscriptState::closeTurn(bool stopped) {
  std::vector<HistoryEntry> out;
  if (!turn) return out;
  // The turn is taken out before the check below, so a turn with nothing to sign off is closed
  // too.
  const OpenTurn t = std::move(*turn);
  turn.reset();
  lastEvent = 0;
  if (!t.answered && t.tools == 0 && !t.failed && !stopped) return out;
  // A turn that streamed or reported progress runs until now, others until their last timestamp.
  // With start 1000, last 4000 and now 9000, that gives 8000 ms or 3000 ms.
  int64_t end = t.last;
  if (t.live) end = std::max(end, now());
  const int64_t elapsed = end - t.start;
  HistoryEntry e;
  e.Kind = std::string(KindTurnEnd);
  // A stop outranks a failure, and both outrank the mood chosen from the duration.
  if (stopped) {
    e.Mood = "stopped";
  } else if (t.failed) {
    e.Mood = "failed";
  } else {
    e.Mood = std::string(chrome::finishedMood(elapsed));
  }
  e.ElapsedMs = elapsed;
  e.Tools = t.tools;
  e.Timestamp = end;
  e.TokensPerSecond = t.tokensPerSecond;
  for (const auto& [at, loss] : t.cacheLosses) {
    e.CacheMissTokens += loss.Miss;
    e.CacheDriftTokens += loss.Drift;
  }
  out.push_back(std::move(e));
  return out;
}

// Holds back a canonical entry while streamed messages still wait to be replaced; applyCommitted
// releases it. True means the event is consumed. On false the caller must go on with the event,
// and out may already hold entries released here.
bool TranscriptState::bufferPendingCanonical(std::string_view speaker,
                                             const daemon::StreamEvent& event,
                                             std::vector<HistoryEntry>& out) {
  if (event.EntryID.empty() || event.Replayed || liveIDs.empty()) return false;
  const std::string& type = event.Type;
  if (type != daemon::EventMessage && type != daemon::EventThinking && type != daemon::EventNote) {
    return false;
  }
  HistoryEntry e;
  e.Kind = type == daemon::EventMessage
               ? std::string(KindAssistant)
               : std::string(type == daemon::EventThinking ? KindThinking : KindNote);
  e.ID = event.EntryID;
  e.Seq = event.Position;
  e.Text = event.Text;
  e.ElapsedMs = event.ElapsedMs;
  if (event.Timestamp) e.Timestamp = *event.Timestamp;
  if (e.Kind == KindNote) {
    e.NoteOrigin = event.Origin;
  } else {
    e.Speaker = event.Speaker.empty() ? std::string(speaker) : event.Speaker;
  }
  if (!pendingCanonical) pendingCanonical = std::make_unique<BoundedHistory>();
  if (!heldWithinBounds(*pendingCanonical, e)) {
    // Holding it would make the buffer evict (an entry larger than the whole
    // buffer would go at once), and what the buffer evicts is lost: nobody
    // counts it or reads it back. What is held goes now, in its order, and
    // the entry after it, the ordinary way, to the chat's store, which keeps
    // count of what it evicts and reads it back when scrolled to.
    for (const HistoryEntry& held : pendingCanonical->Entries()) {
      // A held version with the same ID is left out, since the newer one follows and would
      // otherwise stand beside it.
      if (held.ID != e.ID) out.push_back(held);
    }
    pendingCanonical.reset();
    return false;
  }
  // A repeated ID takes the place of the held entry, keeping the order; only a new ID goes to the
  // end.
  if (!pendingCanonical->Replace(e)) pendingCanonical->Append(std::move(e));
  return true;
}

// Adds text to the active stream. Empty text returns first, so it neither opens a turn nor marks
// one answered.
void TranscriptState::streamDelta(std::vector<HistoryEntry>& out, std::string_view kind,
                                  std::string_view text, std::string_view speaker,
                                  std::string_view messageID) {
  if (text.empty()) return;
  openAt(0);
  turn->live = true;
  turn->answered = true;
  // A change of kind or message ends the previous stream as its own entry. applyThinking sets both
  // fields before calling, so its timer is not reset here.
  if (kind != activeKind || messageID != activeMessageID) {
    for (auto& e : settle(speaker)) out.push_back(std::move(e));
    activeKind = std::string(kind);
    activeMessageID = std::string(messageID);
  }
  // From here until a commit, reset or retry removes the ID, bufferPendingCanonical holds back
  // canonical entries.
  if (!messageID.empty()) liveIDs.insert(std::string(messageID));
  activeText.append(text);
  // Checked after appending, so a chunk can pass the limit by part of a delta: 65500 bytes plus
  // 100 settles as one entry of 65600. settle clears the kind and ID, which are put back so that
  // the next delta continues the same message.
  if (activeText.size() > kChunkBytes) {
    const bool timing = thinkingSince != 0;
    for (auto& e : settle(speaker)) out.push_back(std::move(e));
    activeKind = std::string(kind);
    activeMessageID = std::string(messageID);
    // The timer restarts so that each chunk carries only its own share of the thinking time.
    if (timing) thinkingSince = now();
  }
}

// An event with an entry ID is a complete thought and becomes an entry at once; one without is a
// delta. t is the time of the event before the thought, as apply passes it.
void TranscriptState::applyThinking(std::vector<HistoryEntry>& out, std::string_view speaker,
                                    const daemon::StreamEvent& event, int64_t t) {
  if (!event.EntryID.empty()) {
    for (auto& e : settle(speaker)) out.push_back(std::move(e));
    HistoryEntry e;
    e.Kind = std::string(KindThinking);
    e.ID = event.EntryID;
    e.Seq = event.Position;
    e.Speaker = std::string(speaker);
    e.Text = event.Text;
    e.ElapsedMs = event.ElapsedMs;
    out.push_back(std::move(e));
    return;
  }
  if (activeKind != KindThinking || activeMessageID != event.MessageID) {
    for (auto& e : settle(speaker)) out.push_back(std::move(e));
    activeKind = std::string(KindThinking);
    activeMessageID = event.MessageID;
    // Timed from the previous event, so the wait before the first delta counts: previous event at
    // 1000, first delta at 3000, settled at 5000 gives 4000 ms.
    if (!event.Replayed) thinkingSince = t;
  }
  // An observed duration replaces the local timer, and zeroing thinkingSince makes settle use it.
  // Other durations add up: replayed deltas of 200 and 300 ms give 500.
  if (event.ElapsedObserved && !event.Replayed) {
    thinkingSince = 0;
    thoughtMs = event.ElapsedMs;
  } else {
    thoughtMs += event.ElapsedMs;
  }
  // The times above are updated even when the text is empty and this call does nothing.
  streamDelta(out, KindThinking, event.Text, speaker, event.MessageID);
}

void TranscriptState::applyUser(std::vector<HistoryEntry>& out, const daemon::StreamEvent& event) {
  const int64_t ts = timestampOr0(event);
  const bool opens = !turn || event.Source.empty() || event.Source == "chat";
  // Chat input starts a new turn, as does any input when none is open. Mail and other sources
  // arriving during a turn join it. The old turn closes before the user entry is added, so its
  // sign-off stands above.
  if (opens) {
    for (auto& e : closeTurn(false)) out.push_back(std::move(e));
  }
  HistoryEntry e;
  e.Kind = std::string(KindUser);
  e.ID = event.EntryID;
  e.Seq = event.Position;
  e.Source = event.Source;
  e.MailKind = event.MailKind;
  e.SenderSessionID = event.SenderSessionID;
  e.Speaker = inputSpeaker(event);
  e.Text = event.Text;
  if (event.Skill) e.Skill = std::make_shared<const daemon::SkillLoad>(*event.Skill);
  e.Timestamp = ts;
  out.push_back(std::move(e));
  if (opens) turn = newOpenTurn(ts != 0 ? ts : now());
}

void TranscriptState::applyTool(std::vector<HistoryEntry>& out, std::string_view speaker,
                                const daemon::StreamEvent& event) {
  const int64_t t = timestampOr0(event) != 0 ? timestampOr0(event) : now();
  for (auto& e : settle(speaker)) out.push_back(std::move(e));
  HistoryEntry e;
  e.Kind = std::string(KindTool);
  e.ID = event.EntryID;
  e.Seq = event.Position;
  e.ToolName = event.ToolName;
  e.ToolArgs = rawArgs(event.ToolArgs);
  e.ToolResult = event.ToolResult;
  e.ToolStatus = event.ToolStatus;
  // Copies of the entry share this trace, and the row cache fingerprints it by address, so a
  // changed trace needs a new object.
  if (event.ToolTrace) e.ToolTrace = std::make_shared<const daemon::ToolTrace>(*event.ToolTrace);
  e.ToolTitle = event.ToolTitle;
  e.Timestamp = t;
  out.push_back(std::move(e));
  // Opens a turn for a call that no user entry preceded; otherwise there would be nothing to count
  // it in.
  openAt(t);
  turn->tools++;
  if (event.Timestamp && *event.Timestamp > turn->last) turn->last = *event.Timestamp;
}

void TranscriptState::applyMessage(std::vector<HistoryEntry>& out, std::string_view speaker,
                                   const daemon::StreamEvent& event) {
  for (auto& e : settle(speaker)) out.push_back(std::move(e));
  const int64_t ts = timestampOr0(event);
  HistoryEntry e;
  e.Kind = std::string(KindAssistant);
  e.ID = event.EntryID;
  e.Seq = event.Position;
  e.Speaker = event.Speaker.empty() ? std::string(speaker) : event.Speaker;
  e.Text = event.Text;
  // Stays 0 when unknown, unlike a tool entry's time; openAt below reads 0 as now.
  e.Timestamp = ts;
  out.push_back(std::move(e));
  openAt(ts);
  turn->answered = true;
  if (event.Timestamp && *event.Timestamp > turn->last) turn->last = *event.Timestamp;
}

void TranscriptState::applyNote(std::vector<HistoryEntry>& out, std::string_view speaker,
                                const daemon::StreamEvent& event) {
  for (auto& e : settle(speaker)) out.push_back(std::move(e));
  const int64_t t = timestampOr0(event) != 0 ? timestampOr0(event) : now();
  HistoryEntry e;
  e.Kind = std::string(KindNote);
  e.NoteOrigin = event.Origin;
  e.ID = event.EntryID;
  e.Seq = event.Position;
  e.Text = event.Text;
  e.Timestamp = t;
  out.push_back(std::move(e));
  // Only a replayed note of origin "note" can end a turn here; live notes add just their row.
  if (!event.Replayed || event.Origin != "note") return;
  const bool stopped = stopNote(event.Text);
  const bool failed = std::string_view(event.Text).starts_with(kFailedNote);
  if (!stopped && !failed) return;
  // With no turn open, one is opened at the note's time, so the sign-off still appears. last is
  // raised before closing so that the duration reaches the note.
  openAt(t);
  turn->last = std::max(turn->last, t);
  turn->failed = failed;
  for (auto& end : closeTurn(stopped)) out.push_back(std::move(end));
}

std::vector<HistoryEntry> TranscriptState::applyCommitted(const daemon::StreamEvent& event) {
  // The replaced stream is dropped rather than settled, or its text would appear again beside the
  // canonical entry.
  if (event.ReplacesAllLive ||
      (!activeMessageID.empty() && contains(event.ReplacesLiveIDs, activeMessageID))) {
    dropStream();
    thinkingSince = 0;
  }
  if (event.ReplacesAllLive) liveIDs.clear();
  for (const auto& id : event.ReplacesLiveIDs) liveIDs.erase(id);
  std::vector<HistoryEntry> out;
  // Everything held is released in order, even if some live IDs remain.
  if (pendingCanonical) {
    for (const auto& e : pendingCanonical->Entries()) out.push_back(e);
    pendingCanonical.reset();
  }
  return out;
}

// Turns one event into the entries it completes, in display order; an empty result is normal, as
// for most deltas. Except for a reset, retry or commit, streamed text is settled before a new row
// is added, so it keeps its place above.
std::vector<HistoryEntry> TranscriptState::apply(std::string_view speaker,
                                                 const daemon::StreamEvent& event) {
  std::vector<HistoryEntry> out;
  const std::string& type = event.Type;
  if (type == daemon::EventMessage && event.Text.empty()) return out;
  if (type == daemon::EventNote && event.Origin == "agent") return out;
  if (bufferPendingCanonical(speaker, event, out)) return out;
  // Read before lastEvent moves, so t is the previous event's time. Thinking deltas do not move
  // it, which keeps the whole thought measured from the event before.
  const int64_t t = lastEvent != 0 ? lastEvent : now();
  if (!event.Replayed && type != daemon::EventThinking) lastEvent = now();

  auto settled = [&] {
    for (auto& e : settle(speaker)) out.push_back(std::move(e));
  };
  if (type == daemon::EventText) {
    streamDelta(out, "text", event.Text, speaker, event.MessageID);
  } else if (type == daemon::EventThinking) {
    applyThinking(out, speaker, event, t);
  } else if (type == daemon::EventMessage) {
    applyMessage(out, speaker, event);
  } else if (type == daemon::EventUser) {
    settled();
    applyUser(out, event);
  } else if (type == daemon::EventTool) {
    applyTool(out, speaker, event);
  } else if (type == daemon::EventToolProgress) {
    if (!event.Replayed) {
      openAt(0);
      turn->live = true;
      if (event.Progress) settled();
    }
  } else if (type == daemon::EventNote) {
    applyNote(out, speaker, event);
  } else if (type == daemon::EventError) {
    settled();
    HistoryEntry e;
    e.Kind = std::string(KindError);
    e.Text = event.Text;
    e.Timestamp = now();
    out.push_back(std::move(e));
    // The error closes the turn as failed, so a completion event that follows directly finds none
    // open.
    if (turn) {
      turn->failed = true;
      for (auto& end : closeTurn(false)) out.push_back(std::move(end));
    }
  } else if (type == daemon::EventUsage) {
    settled();
    // Usage that arrives after the turn has closed is not counted.
    if (turn) turn->measure(event.Usage);
  } else if (type == daemon::EventCompacted) {
    settled();
    HistoryEntry e;
    e.Kind = std::string(KindCompacted);
    e.ID = event.EntryID;
    e.Seq = event.Position;
    e.Text = event.Summary;
    e.Evicted = event.Evicted;
    e.Strategy = event.Strategy;
    e.Timestamp = now();
    out.push_back(std::move(e));
  } else if (type == daemon::EventCommitted) {
    // Overwriting out loses nothing: the holding step adds to it only for messages, thinking and
    // notes.
    out = applyCommitted(event);
  } else if (type == daemon::EventTurnCompleted) {
    settled();
    if (turn) {
      // A failure noted earlier stays, whatever the outcome says.
      turn->failed = turn->failed || event.Outcome == daemon::OutcomeFailed;
      for (auto& end : closeTurn(event.Outcome == daemon::OutcomeInterrupted)) {
        out.push_back(std::move(end));
      }
    }
  } else if (type == daemon::EventReset) {
    // Unsettled text, held entries and the turn all go without a sign-off.
    dropLive();
    thinkingSince = 0;
    thoughtMs = 0;
    turn.reset();
  } else if (type == daemon::EventRetry) {
    // The turn survives a retry, so its start time and tool count carry on.
    dropLive();
  }
  return out;
}

// Runs the events through a fresh state. The turn still open at the end is handed back rather than
// closed, so no sign-off is made for it.
Replayed replayTranscript(const std::vector<daemon::StreamEvent>& events, std::string_view speaker,
                          std::function<int64_t()> clock) {
  TranscriptState state;
  state.clock = std::move(clock);
  Replayed out;
  for (const daemon::StreamEvent& event : events) {
    for (auto& e : state.apply(speaker, event)) out.entries.push_back(std::move(e));
    if (event.Type == daemon::EventReset) out.entries.clear();
    if (event.Replayed && event.Position > 0) {
      // As BoundedHistory::Stamp: the newest entries without a position get
      // this one, live entries passed over.
      for (auto it = out.entries.rbegin(); it != out.entries.rend() && it->Seq == 0; ++it) {
        // With Seq values 7, 0 (live), 0 and position 9, the last becomes 9, the live one stays 0,
        // and the walk ends at 7.
        if (it->MessageID.empty()) it->Seq = event.Position;
      }
    }
  }
  // Text still streaming when the events run out becomes a last entry; settle leaves the turn open
  // for the line below.
  for (auto& e : state.settle(speaker)) out.entries.push_back(std::move(e));
  out.turn = std::move(state.turn);
  return out;
}

}  // namespace veltra::transcript
