// Older history pages: when the view rests at the very top, the next older
// page of the session's history is read, replayed into entries, joined to a
// turn the page boundary split, and put in front of the history, rebuilt at
// the anchor so the rows being read stay where they are.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "daemon/stream/history.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/moods.hpp"
#include "tui/transcript/burst.hpp"

namespace veltra::chat {

using transcript::HistoryEntry;

namespace {

constexpr int kOlderPage = 120;

}  // namespace

terminalui::Cmd chatRecord::loadOlder() {
  if (!History || Follow || scrollOffset > 0 || loadingOlder) return {};
  if (droppedSettledLines > 0) {
    // The rows the cache dropped come back before anything is asked.
    rebuildSettledLines();
    refreshViewportContent();
    return {};
  }
  // A page that failed is asked for again on the next scroll up, not on
  // every tick or status reply while the view stays at the top.
  if (olderFailed) return {};
  // Reading holds at most its bounds of history; what lies before stays
  // with the daemon.
  if (olderHeld()) return {};
  int64_t before = olderBefore;
  const int64_t through = History->EvictedThrough();
  if (through > 0 && through >= olderBefore) {
    before = through + 1;
  } else if (!olderMore) {
    return {};
  }
  if (before <= 0 || !client) return {};
  loadingOlder = true;
  refreshViewportContent();
  return [client = client, before, session = SessionID, generation = Generation] {
    ChatOlderLoadedMsg out;
    out.SessionID = session;
    out.Generation = generation;
    auto page = daemon::History(Context::Background(), *client, before, kOlderPage);
    if (page) {
      out.Page = std::move(*page);
    } else {
      out.Err = page.error();
    }
    return terminalui::Msg(std::move(out));
  };
}

void chatRecord::showOlder(const ChatOlderLoadedMsg& msg) {
  if (msg.SessionID != SessionID || msg.Generation != Generation || !loadingOlder || !History) {
    return;
  }
  loadingOlder = false;
  // The page was read and decoded on another thread, whose freed buffers
  // stay resident in its own arena until handed back: before this thread
  // builds on the page, so the two never peak together.
  releaseFreed();
  if (msg.Err) {
    olderFailed = true;
    AddError(fmt::format("Could not load earlier messages: {}", msg.Err.Message()));
    refreshViewportContent();
    return;
  }
  // The page's events less those held already; a copy only when some are.
  auto known = [this](const daemon::StreamEvent& e) {
    return !e.EntryID.empty() && History->Find(e.EntryID) >= 0;
  };
  std::vector<daemon::StreamEvent> fresh;
  const bool some = std::any_of(msg.Page.Events.begin(), msg.Page.Events.end(), known);
  if (some) {
    for (const daemon::StreamEvent& e : msg.Page.Events) {
      if (!known(e)) fresh.push_back(e);
    }
  }
  transcript::Replayed replayed =
      transcript::replayTranscript(some ? fresh : msg.Page.Events, AgentName, transcript.clock);
  for (HistoryEntry& e : replayed.entries) {
    if (burstMember(e) && !e.facts) {
      e.facts = std::make_shared<const transcript::EntryFacts>(transcript::factsOf(e));
    }
  }
  scrollAnchor anchor = captureAnchor();
  if (replayed.turn) {
    const int b = joinOlderTurn(*replayed.turn);
    if (b >= 0) {
      if (anchor.entry >= b) ++anchor.entry;
      if (anchor.burstStart >= b) ++anchor.burstStart;
    }
  }
  const int64_t held = History->Len();
  History->Prepend(std::move(replayed.entries));
  const int added = static_cast<int>(History->Len() - held);
  anchor.entry += added;
  anchor.burstStart += added;
  olderBefore = msg.Page.Before;
  olderMore = msg.Page.More && msg.Page.Before > 0;
  rebuildSettledLinesWith(anchor);
  refreshViewportContent();
}

int chatRecord::joinOlderTurn(const transcript::OpenTurn& turn) {
  int64_t n = turn.tools;
  const auto& entries = History->Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const HistoryEntry& e = entries[i];
    if (e.Kind == transcript::KindTool) {
      ++n;
    } else if (e.Kind == transcript::KindTurnEnd) {
      HistoryEntry end = e;
      end.ElapsedMs = std::max(end.ElapsedMs, end.Timestamp - turn.start);
      if (end.Mood != "stopped" && end.Mood != "failed")
        end.Mood = chrome::finishedMood(end.ElapsedMs);
      end.Tools = std::max(end.Tools, n);
      History->replaceAt(static_cast<int64_t>(i), std::move(end));
      return -1;
    } else if (e.Kind == transcript::KindUser && (e.Source.empty() || e.Source == "chat")) {
      return insertOlderSignoff(static_cast<int>(i), turn);
    }
  }
  if (transcript.turn) {
    transcript::OpenTurn& t = *transcript.turn;
    t.start = std::min(t.start, turn.start);
    t.last = std::max(t.last, turn.last);
    t.answered = t.answered || turn.answered;
    t.tools = std::max(t.tools, n);
  } else if (Status.Idle) {
    return insertOlderSignoff(static_cast<int>(entries.size()), turn);
  } else {
    transcript.turn = turn;
  }
  return -1;
}

int chatRecord::insertOlderSignoff(int index, const transcript::OpenTurn& turn) {
  transcript::TranscriptState scratch;
  scratch.clock = transcript.clock;
  scratch.turn = turn;
  std::vector<HistoryEntry> out = scratch.closeTurn(false);
  if (out.empty()) return -1;
  History->insert(index, std::move(out.front()));
  return index;
}

}  // namespace veltra::chat
