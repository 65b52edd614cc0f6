// One entry into lines: nameplates, bodies, thinking, tool rows, notes,
// compaction notices, errors, sign-offs and folds.
#include "tui/transcript/renderer.hpp"
#include "tui/chrome/safe.hpp"

#include <ctime>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/moods.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/detail/row_cache.hpp"
#include "tui/transcript/markdown.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/wrap.hpp"

namespace veltra::transcript {
namespace {

using detail::splitLines;

// A body taller than this is folded to kFoldKeep lines.
constexpr size_t kFoldAbove = 12;
// At 12 lines a body stays whole; at 13 it shows 10 and hides 3, so a fold row stands for at least
// three lines.
constexpr size_t kFoldKeep = 10;

std::string joinLines(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i];
  }
  return out;
}

bool fromChat(const HistoryEntry& e) { return e.Source.empty() || e.Source == "chat"; }

// Other kinds yield an empty name, which nameplate takes as no plate. priorOf uses the same
// fallbacks, so unnamed speakers still compare equal between entries.
std::string displayName(const HistoryEntry& e) {
  if (e.Kind == KindUser) return e.Speaker.empty() ? "You" : e.Speaker;
  if (e.Kind == KindAssistant) return e.Speaker.empty() ? "veltra" : e.Speaker;
  return {};
}

std::string rendererLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Elapsed time is the one fact added without a condition. A stopped turn with one tool and no
// token figures reads "stopped by you", the elapsed time, then "1 tool".
std::string signoff(const HistoryEntry& e) {
  std::vector<std::string> facts;
  if (e.Mood == "stopped") facts.emplace_back("stopped by you");
  facts.push_back(chrome::formatElapsed(e.ElapsedMs));
  if (e.Tools > 0) facts.push_back(fmt::format("{} {}", e.Tools, e.Tools == 1 ? "tool" : "tools"));
  if (e.TokensPerSecond > 0) facts.push_back(fmt::format("{:.1f} tok/s", e.TokensPerSecond));
  if (e.CacheMissTokens > 0) facts.push_back(formatCount(e.CacheMissTokens) + " miss");
  if (e.CacheDriftTokens > 0) facts.push_back(formatCount(e.CacheDriftTokens) + " drift");
  std::string joined;
  for (size_t i = 0; i < facts.size(); ++i) joined += (i ? " · " : "") + facts[i];
  // A mood without faces (none that the state makes) is drawn without one.
  const std::string_view face = chrome::face(e.Mood, e.Timestamp > 0 ? e.Timestamp : 0);
  const terminalui::Style& style = e.Mood == "failed"    ? chrome::FailureStyle()
                                   : e.Mood == "stopped" ? chrome::WarningStyle()
                                                         : chrome::BrandStyle();
  std::string line = std::string(ChromeMark) + actionMark(ActionCopy, entryKey(e));
  if (!face.empty()) line += style.Render(face) + " ";
  line += chrome::FaintStyle().Render(joined) + chrome::FaintStyle().Render(" · ") +
          chrome::TextStyle().Render("⧉");
  return line;
}

// The header row is drawn even when the text is hidden. With strategy "lcm" and 40 evicted items,
// the closed form reads "compaction done · 40 items folded · ctrl+k view folds".
std::string compactedLines(const HistoryEntry& e, const DisplayFlags& flags, int width) {
  std::string_view noun = "summary", verb = "summarized";
  if (e.Strategy == "lcm" || e.Strategy == "coding-lcm" || e.Strategy == "persistent-agent") {
    noun = "folds", verb = "folded";
  } else if (e.Strategy == "snapcompact") {
    noun = "archive", verb = "archived as frames";
  }
  std::string out =
      std::string(ChromeMark) + chrome::FaintStyle().Render(fmt::format(
                                    "compaction done · {} items {} · ctrl+k {} {}", e.Evicted, verb,
                                    flags.Compaction ? "hide" : "view", noun));
  if (flags.Compaction) {
    for (const auto& row : TranscriptRenderer::faintMarkdownRows(e.Text, width)) {
      out += '\n' + row;
    }
  }
  return out;
}

}  // namespace

// Collapsed does not mean hidden: RenderAfter still gives thinking its title row, and a tool its
// short row or trace.
bool collapsed(const HistoryEntry& entry, const DisplayFlags& flags) {
  return (entry.Kind == KindTool && !flags.Tools) ||
         (entry.Kind == KindThinking && !flags.Thinking);
}

// No map, an absent key and a stored false all read as closed. Closed answers are recorded too,
// because opening the fold later also outdates the saved render.
bool TranscriptRenderer::isOpen(std::string_view key) const {
  bool open = false;
  if (Open) {
    const auto it = Open->find(std::string(key));
    open = it != Open->end() && it->second;
  }
  // A memoised render is served again only while the folds it read hold.
  if (detail::openReads* reads = detail::openRecorder()) reads->emplace_back(key, open);
  return open;
}

std::string TranscriptRenderer::RenderAfter(std::string_view priorSpeaker, int64_t priorTime,
                                            const HistoryEntry& entry, const DisplayFlags& flags,
                                            int width) const {
  const std::string& kind = entry.Kind;
  if (kind == KindUser || kind == KindAssistant) {
    return renderMessageEntry(priorSpeaker, priorTime, entry, flags, width);
  }
  if (kind == KindThinking) {
    std::string out = std::string(ChromeMark) + chrome::FaintStyle().Render("thinking");
    if (flags.Thinking) {
      const std::string md =
          entry.Live ? renderGrowing(entry.Text, width) : RenderMarkdownAnsi(entry.Text, width);
      for (const auto& row : faintRows(md, width)) out += '\n' + row;
    }
    return out;
  }
  if (kind == KindTool) return renderToolEntry(entry, flags, width);
  if (kind == KindNote) return renderNoteEntry(entry, flags, width);
  if (kind == KindError) {
    return chrome::FailureStyle().Render("error:") + " " + chrome::Safe(entry.Text);
  }
  if (kind == KindTurnEnd) return signoff(entry);
  if (kind == KindCompacted) return compactedLines(entry, flags, width);
  if (kind == KindShellCommand) return joinLines(shellCard(width, entry));
  return {};
}

std::string TranscriptRenderer::nameplate(std::string_view priorSpeaker, int64_t priorTime,
                                          const HistoryEntry& entry,
                                          const DisplayFlags& flags) const {
  const std::string name = displayName(entry);
  if (name.empty()) return {};
  // With tools hidden, consecutive entries by one speaker share the first plate. Mail keeps its
  // own, because the plate shows its kind. With tools shown the plate stays, as it carries the
  // clock.
  if (!flags.Tools && name == priorSpeaker && entry.MailKind.empty()) return {};
  const bool user = entry.Kind == KindUser;
  const terminalui::Style& style =
      user && fromChat(entry) ? chrome::CyanStyle() : chrome::BrandStyle();
  std::vector<std::string> tags;
  if (!entry.MailKind.empty()) tags.push_back(chrome::Safe(entry.MailKind));
  if (flags.Tools) {
    if (std::string clock = formatClock(entry.Timestamp); !clock.empty()) tags.push_back(clock);
  }
  // Timestamps are milliseconds, so the tag starts at 30 minutes: a gap of 1,799,999 adds nothing.
  // A prior time of zero means none is known; without that test the gap would run from the epoch.
  if (user && priorTime > 0 && entry.Timestamp - priorTime >= 1'800'000) {
    tags.push_back(chrome::formatGap(entry.Timestamp - priorTime));
  }
  if (entry.Pending == 2) tags.emplace_back("queued");
  if (entry.Pending == 3) tags.emplace_back("unresolved");
  if (entry.Pending == 4) tags.emplace_back("editing");
  std::string shown = rendererLower(name);
  // AssistantName replaces only the default speaker and keeps its capitals. Plates are grouped by
  // displayName, so this label does not affect the comparison with priorSpeaker.
  if (entry.Kind == KindAssistant && (entry.Speaker.empty() || entry.Speaker == "veltra") &&
      !flags.AssistantName.empty()) {
    shown = flags.AssistantName;
  }
  std::string line = std::string(ChromeMark) + style.Render(oneLine(chrome::Safe(shown)));
  if (!tags.empty()) {
    std::string joined;
    for (size_t i = 0; i < tags.size(); ++i) joined += (i ? " · " : "") + oneLine(tags[i]);
    line += chrome::FaintStyle().Render(" · " + joined);
  }
  return line;
}

std::string TranscriptRenderer::renderMessageEntry(std::string_view priorSpeaker, int64_t priorTime,
                                                   const HistoryEntry& entry,
                                                   const DisplayFlags& flags, int width) const {
  std::string out = nameplate(priorSpeaker, priorTime, entry, flags);
  // The separator follows existing text only, so a message without a nameplate starts directly
  // with its body.
  auto add = [&out](std::string_view lines) {
    if (!out.empty()) out += '\n';
    out += lines;
  };
  // Pending messages end here, with no fold and no skill row. Past this point only user text from
  // the chat is folded; replies and text from other sources stay whole.
  if (entry.Pending != 0) {
    add(joinLines(faintMarkdownRows(entry.Text, width)));
    return out;
  }
  std::string body =
      entry.Live ? renderGrowing(entry.Text, width) : renderCopyable(entry.Text, width);
  if (entry.Kind == KindUser && fromChat(entry)) body = foldTall(body, entry);
  add(body);
  if (entry.Skill) {
    add(std::string(ChromeMark) + chrome::FaintStyle().Render(skillRow(entry.Skill->Name, width)));
  }
  return out;
}

// With tools shown, the full card is the whole result. Otherwise a trace stands in for the summary
// row, except that a failed call shows both: the row in failure style, then the trace.
std::string TranscriptRenderer::renderToolEntry(const HistoryEntry& entry,
                                                const DisplayFlags& flags, int width) const {
  if (flags.Tools) return joinLines(toolCard(width, entry, flags));
  const bool traced = entry.ToolTrace &&
                      (!entry.ToolTrace->Activities.empty() || !entry.ToolTrace->Changes.empty());
  const bool failed = entry.ToolStatus == "failed";
  std::string out;
  if (!traced || failed) {
    const terminalui::Style& style = failed ? chrome::FailureStyle() : chrome::FaintStyle();
    out = std::string(ChromeMark) + style.Render(toolRow(entry, failed, "", width));
  }
  if (traced) {
    // Held in a named string because splitLines returns views, so the text must outlive the loop.
    const std::string trace = RenderToolTrace(entry.ToolTrace.get(), width, flags);
    for (std::string_view line : splitLines(trace)) {
      if (!out.empty()) out += '\n';
      out += ChromeMark;
      out += line;
    }
  }
  return out;
}

std::string TranscriptRenderer::renderNoteEntry(const HistoryEntry& entry,
                                                const DisplayFlags& flags, int width) const {
  std::string text = chrome::Safe(entry.Text);
  if (entry.NoteOrigin == "honcho") {
    if (!flags.Tools) return {};
    std::string t(TrimSpace(text));
    const size_t nl = t.find('\n');
    // The heading is dropped only as the first line, so "## Explicit Observations" followed by
    // "likes tea" leaves "likes tea" under the new title. Without a newline, substr takes the
    // whole text and the body becomes empty.
    if (TrimSpace(std::string_view(t).substr(0, nl)) == "## Explicit Observations") {
      t = nl == std::string::npos ? std::string() : std::string(TrimSpace(t.substr(nl + 1)));
    }
    text = "Honcho observations\n" + t;
  }
  const std::string faint = joinLines(faintRows(text, width));
  // Reads the unstyled text, since the faint rows may hold escape codes and line breaks added by
  // wrapping.
  const auto [summary, isJob] = compactJobNote(text);
  const std::string key = entryKey(entry);
  if (isJob) {
    if (isOpen(key)) return faint + '\n' + foldRow(key, "▾ show less");
    return foldRow(key, detail::cut("▸ " + summary, std::max(width, 1), "…"));
  }
  return foldTall(faint, entry);
}

// isOpen is asked only for bodies tall enough to fold, so a short one records no dependence on
// fold state. A closed 15-line body gives 10 lines and a row announcing 5 more.
std::string TranscriptRenderer::foldTall(std::string_view body, const HistoryEntry& entry) const {
  const std::vector<std::string_view> lines = splitLines(body);
  if (lines.size() <= kFoldAbove) return std::string(body);
  const std::string key = entryKey(entry);
  if (isOpen(key)) return std::string(body) + '\n' + foldRow(key, "▾ show less");
  std::string out;
  for (size_t i = 0; i < kFoldKeep; ++i) {
    out += lines[i];
    out += '\n';
  }
  return out +
         foldRow(key, fmt::format("▸ {} more lines · click to expand", lines.size() - kFoldKeep));
}

std::string TranscriptRenderer::foldRow(std::string_view key, std::string_view label) {
  return std::string(ChromeMark) + actionMark(ActionMore, key) + chrome::FaintStyle().Render(label);
}

// Escapes are stripped from each wrapped piece because a reset code inside the text would end the
// faint style partway. Rows are styled one by one, so each stands alone.
std::vector<std::string> TranscriptRenderer::faintRows(std::string_view text, int width) {
  std::vector<std::string> rows;
  for (std::string_view line : splitLines(text)) {
    for (const auto& piece : wrapOrChunkLine(line, width)) {
      rows.push_back(chrome::FaintStyle().Render(cellvane::StripEscapes(piece)));
    }
  }
  return rows;
}

std::vector<std::string> TranscriptRenderer::faintMarkdownRows(std::string_view text, int width) {
  return faintRows(RenderMarkdownAnsi(text, width), width);
}

// Walks back to the latest message for the speaker, keeping the first nonzero time met on the way.
// An unnamed assistant message at 1000 followed by a turn end at 5000 gives "veltra" and 5000, so
// the gap counts from the end of the turn.
std::pair<std::string, int64_t> priorOf(std::span<const HistoryEntry> entries) {
  int64_t at = 0;
  for (size_t i = entries.size(); i-- > 0;) {
    const HistoryEntry& e = entries[i];
    const bool message = e.Kind == KindUser || e.Kind == KindAssistant;
    if (at == 0 && (message || e.Kind == KindTurnEnd) && e.Timestamp != 0) at = e.Timestamp;
    if (message) return {displayName(e), at};
  }
  return {"", at};
}

// Starts at the last message, which is as far back as priorOf looks, so priorOf answers the same
// for this span as for the full one. With no message, everything is returned.
std::span<const HistoryEntry> recent(std::span<const HistoryEntry> entries) {
  for (size_t i = entries.size(); i-- > 0;) {
    if (entries[i].Kind == KindUser || entries[i].Kind == KindAssistant) {
      return entries.subspan(i);
    }
  }
  return entries;
}

// Zero and negative times count as unset and give an empty string, which nameplate skips. The
// clock is in the local time zone.
std::string formatClock(int64_t unixMillis) {
  if (unixMillis <= 0) return {};
  const std::time_t t = static_cast<std::time_t>(unixMillis / 1000);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::vector<std::string> previewRows(std::span<const HistoryEntry> entries,
                                     const TranscriptRenderer& renderer, int bodyWidth,
                                     const DisplayFlags& flags) {
  TranscriptRenderer r = renderer;
  r.BodyWidth = bodyWidth;
  std::vector<std::string> out;
  // Settle receives just the entries before this one, so the first gets an empty span and none
  // counts itself as its own past.
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [rows, head] = r.Settle(entries.first(i), entries[i], flags);
    out.insert(out.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  }
  return out;
}

}  // namespace veltra::transcript
