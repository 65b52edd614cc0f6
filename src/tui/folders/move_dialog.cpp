// The /cd move dialog (move_dialog.hpp): texts from the daemon's answers,
// the choice and its keys, the question, progress and failure views at
// four levels of compaction, and the checklist before the move finishes.
#include "tui/folders/move_dialog.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/session_config.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/moods.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::folders {

namespace {

using chrome::Hint;

// The text word-wrapped to width (long words broken), each line in style.
std::vector<std::string> wrap(std::string_view text, int width, const terminalui::Style* style,
                              std::string_view lead = "") {
  // The lead is added after wrapping and isn't counted in width, so callers subtract its columns
  // first, as bindingRows does with its lead of 12. Each line is styled on its own, so no style
  // runs over a line end.
  std::vector<std::string> out;
  const std::string wrapped = terminalui::WordWrap(text, std::max(width, 1));
  for (std::string_view line : terminalui::SplitLines(wrapped)) {
    out.push_back(std::string(lead) + (style ? style->Render(line) : std::string(line)));
  }
  return out;
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  for (std::string& l : more) to.push_back(std::move(l));
}

// Gives a readable sentence for the transfer codes known here and "" for any other, which tells
// unavailable() and failed() to fall back to the daemon's own text. The host goes in unchanged, so
// callers pass it through chrome::Safe first.
std::string codeText(std::string_view code, std::string_view host) {
  if (code == "transfer_unsupported") {
    return fmt::format(
        "The daemon on {} can't carry this session's data. It may be older than this one, or one "
        "of its extensions failed to load there.",
        host);
  }
  if (code == "transfer_target_older") {
    return fmt::format(
        "The target daemon is older than this one and can't accept this session. Update veltra "
        "on {}.",
        host);
  }
  if (code == "transfer_extension_unavailable") {
    return fmt::format(
        "An extension this session uses isn't available on {}: it failed to load "
        "there.",
        host);
  }
  return "";
}

// Right-aligns the hints within the same inner width the dialog texts use, the frame less 6. Hints
// wider than that get no padding and are not cut.
std::string hintLine(const std::vector<Hint>& hints, int frameWidth) {
  const std::string line = chrome::KeyHints(hints);
  const int pad = std::max(frameWidth - terminalui::Width(line) - 6, 0);
  return std::string(static_cast<size_t>(pad), ' ') + line;
}

// Selection wins over trailing: a selected row never shows it. An unselected row with trailing
// text is drawn faint, which choices() uses for a "yes" that can't be taken yet or at all.
std::string choiceRow(std::string_view label, bool selected, std::string_view trailing) {
  if (selected) return chrome::BrandStyle().Render(fmt::format("› {}", label));
  if (!trailing.empty()) {
    return "  " + chrome::FaintStyle().Render(label) + "   " + std::string(trailing);
  }
  return "  " + chrome::TextStyle().Render(label);
}

// A 50-column screen gives a frame of 48. The floor of 20 leaves at least 14 columns for text once
// the callers take off 6.
int frameWidth(int screenWidth) { return screenWidth > 63 ? 60 : std::max(screenWidth - 2, 20); }

}  // namespace

// The first division has already happened when the loop starts, so unit 0 is KiB: 1023 gives "1023
// B", 1536 gives "1.5 KiB". The loop stops at the last unit, so larger sizes stay in TiB with a
// growing number.
std::string sizeText(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double n = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (n >= 1024 && unit + 1 < std::size(units)) {
    n /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", n, units[unit]);
}

// The daemon's name for the host replaces the one split from the typed target as soon as a
// preflight with a host is there, so the shown name can change when the answer arrives.
std::string cdQuestion::host() const {
  if (preflight && !preflight->Host.empty()) return preflight->Host;
  return daemon::SplitLocation(target).Host;
}

// Takes in the result of the preflight. An error leaves preflight as it was and only records the
// text, which choices() reads as "unavailable" when no answer exists.
void cdQuestion::checked(const Error& err, const daemon::TransferPreflight& answer) {
  if (err) {
    failure = err.Message();
    yes = false;
    return;
  }
  preflight = answer;
  // "yes" becomes the default only if the user hasn't pressed a movement key yet; after that, an
  // available target keeps the choice as it stands. An unavailable one always forces it off.
  yes = answer.Available && (yes || !touched);
  // option and profiles refer to the alternatives of the previous answer, so both are reset before
  // the new ones are read.
  option = 0;
  profiles.clear();
  if (!answer.Available) return;
  for (const daemon::RunsThere& r : answer.RunsThere) {
    // A session that can't run as it is gets its first alternative in advance, so the move can
    // start without a pick. One without alternatives gets no entry.
    if (!r.OK && !r.Alternatives.empty()) profiles[r.SessionID] = r.Alternatives.front();
  }
}

// Flattens the alternatives of all sessions that can't run as they are into one list. The field
// option is a 1-based index into it, and pickRows counts its rows in the same order, so a change
// of filter or order here must be made there too.
std::vector<cdOption> cdQuestion::options() const {
  std::vector<cdOption> out;
  if (!preflight || !preflight->Available) return out;
  for (const daemon::RunsThere& r : preflight->RunsThere) {
    if (r.OK) continue;
    for (const std::string& alt : r.Alternatives) out.push_back({r.SessionID, alt});
  }
  return out;
}

// Moves the cursor round a ring: 0 is "yes", 1 to n are the alternatives, n+1 is "no". Nothing
// moves until an available preflight is there.
void cdQuestion::step(int direction) {
  if (!preflight || !preflight->Available) return;
  const int n = static_cast<int>(options().size());
  const int position = option > 0 ? option : (yes ? 0 : n + 1);
  // Adding n + 2 keeps the left side from going negative, where % would give a negative result.
  // With n = 2, up from "yes" is (0 - 1 + 4) % 4 = 3, which is "no".
  const int next = (position + direction + n + 2) % (n + 2);
  yes = next == 0;
  // "no" has no field of its own: it is yes false with option 0, the state choices() tests for.
  option = (next >= 1 && next <= n) ? next : 0;
}

// Maps a key to the action the caller must carry out; the dialog itself starts nothing. What a key
// means depends on phase, and while a move, its finish or the opening runs, esc can only hide the
// dialog.
cdAction cdQuestion::key(const cellvane::Key& k) {
  const std::string name = k.String();
  switch (phase) {
    case cdMoving:
    case cdFinishing:
    case cdOpening:
      return name == "esc" ? cdHide : cdNone;
    case cdChecklist:
      return checklistKey(k);
    case cdFailed:
      if (name == "enter") return cdStart;
      if (name == "esc" || name == "ctrl+c") return cdClose;
      return cdNone;
    case cdAsk:
      break;
  }
  if (name == "esc" || name == "ctrl+c") return cdClose;
  if (name == "up" || name == "shift+tab" || name == "ctrl+p") {
    // Set even when step() has nothing to move through, so a key pressed during the check already
    // stops checked() from choosing "yes" by itself.
    touched = true;
    step(-1);
    return cdNone;
  }
  if (name == "down" || name == "tab" || name == "ctrl+n") {
    touched = true;
    step(+1);
    return cdNone;
  }
  // Enter on an alternative only records it for its session and keeps the dialog open, with the
  // cursor where it was; the move starts from the "yes" row.
  if (name == "enter") {
    if (option >= 1) {
      const std::vector<cdOption> all = options();
      if (option <= static_cast<int>(all.size())) {
        const cdOption& o = all[static_cast<size_t>(option - 1)];
        profiles[o.session] = o.profile;
      }
      return cdNone;
    }
    if (yes && preflight && preflight->Available) return cdStart;
    // Reached from "no", but also while the check still runs or after it failed, since "yes"
    // counts only with an available preflight.
    return cdFolder;
  }
  return cdNone;
}

// Needs preflight to be set, as it is dereferenced unchecked; choices() calls it only in its
// available branch. A missing byte count just drops the size, as in "2 sessions with memory and
// work items move to ...".
std::string cdQuestion::facts() const {
  const daemon::TransferPreflight& p = *preflight;
  const size_t n = p.Sessions.size();
  std::string out = n > 1 ? fmt::format("{} sessions", n) : "1 session";
  if (p.Bytes) out += ", " + sizeText(*p.Bytes);
  out += " with memory and work items move to " + chrome::Safe(host()) + "'s daemon";
  if (!p.Home.empty()) out += " (" + chrome::Safe(p.Home) + ")";
  out += "; this machine keeps a read-only record.";
  return out;
}

// Returns the main text and a detail line. A known code puts its sentence first and the daemon's
// reason second; otherwise the reason stands alone, and an empty second part tells choices() to
// draw the first one faint.
std::pair<std::string, std::string> cdQuestion::unavailable() const {
  const std::string reason = chrome::Safe(preflight ? preflight->Reason : failure);
  if (reason.empty()) return {"no veltra daemon answered on " + chrome::Safe(host()), ""};
  if (preflight) {
    if (std::string text = codeText(preflight->Code, chrome::Safe(host())); !text.empty()) {
      return {text, reason};
    }
  }
  return {reason, ""};
}

// A move the daemon reports as failed with a known code gets that code's sentence, with the
// daemon's error as detail. Every other case, an unknown code included, falls back to the dialog's
// own failure text.
std::pair<std::string, std::string> cdQuestion::failed() const {
  if (move.State == "failed") {
    if (std::string text = codeText(move.ErrorCode, chrome::Safe(host())); !text.empty()) {
      return {text, chrome::Safe(move.Error)};
    }
  }
  return {chrome::Safe(failure), ""};
}

// Byte counts replace the state name only while copying with a known total, for example "copying
// 1.5 KiB of 3.0 KiB". An empty state, as before the first report, reads "checking".
std::string cdQuestion::progress() const {
  std::string text = chrome::Safe(move.State);
  if (text.empty()) text = "checking";
  if (move.State == "copying" && move.BytesTotal > 0) {
    text = fmt::format("copying {} of {}", sizeText(move.BytesDone), sizeText(move.BytesTotal));
  }
  if (!move.Reason.empty()) text += " · " + chrome::Safe(move.Reason);
  return text;
}

std::string cdQuestion::statusText() const {
  switch (phase) {
    case cdMoving:
      return "moving to " + chrome::Safe(host()) + " · " + progress();
    case cdFinishing:
      return "finishing the move to " + chrome::Safe(host());
    case cdOpening:
      return "moved · opening it on " + chrome::Safe(host());
    default:
      return "";
  }
}

// Draws the alternatives under each session that needs one. The "›" follows the cursor and the
// filled dot follows profiles, so the two can stand on different rows until enter is pressed.
std::vector<std::string> cdQuestion::pickRows(int width, bool compact) const {
  std::vector<std::string> out;
  if (!preflight) return out;
  int number = 0;
  bool any = false;
  for (const daemon::RunsThere& r : preflight->RunsThere) {
    if (r.OK || r.Alternatives.empty()) continue;
    any = true;
    if (!compact) out.emplace_back("");
    out.push_back("    " +
                  chrome::TextStyle().Render(chrome::Safe(r.Name) + " · " + chrome::Safe(r.Model)));
    append(out, wrap(chrome::Safe(r.Reason) + "; run it there on", width - 4, &chrome::FaintStyle(),
                     "    "));
    auto chosen = profiles.find(r.SessionID);
    for (const std::string& alt : r.Alternatives) {
      // Counts on across sessions to match option: with two alternatives in the first session, the
      // first one of the second session is number 3.
      ++number;
      const bool isChosen = chosen != profiles.end() && chosen->second == alt;
      const std::string mark = isChosen ? "● " : "○ ";
      if (number == option) {
        out.push_back("    " + chrome::BrandStyle().Render("› " + mark + chrome::Safe(alt)));
      } else if (isChosen) {
        out.push_back("    " + std::string("  ") +
                      chrome::TextStyle().Render(mark + chrome::Safe(alt)));
      } else {
        out.push_back("    " + std::string("  ") +
                      chrome::FaintStyle().Render(mark + chrome::Safe(alt)));
      }
    }
  }
  if (!compact && any) out.emplace_back("");
  return out;
}

// Has three forms: still checking (neither an answer nor a failure), available, and unavailable. A
// higher level only shortens the available form: from 2 the alternatives lose their blank lines,
// at 3 the facts are cut to one line.
std::vector<std::string> cdQuestion::choices(int width, int level) const {
  std::vector<std::string> out;
  const std::string h = chrome::Safe(host());
  if (!preflight && failure.empty()) {
    out.push_back(choiceRow("yes", false,
                            chrome::FaintStyle().Render("checking " + h + " ") +
                                chrome::AccentStyle().Render(chrome::connectingFace(h, frame))));
  } else if (preflight && preflight->Available) {
    out.push_back(choiceRow("yes", yes, ""));
    if (level >= 3) {
      out.push_back("    " + chrome::FaintStyle().Render(terminalui::Truncate(facts(), width - 4)));
    } else {
      append(out, wrap(facts(), width - 4, &chrome::FaintStyle(), "    "));
    }
    append(out, pickRows(width, level >= 2));
  } else {
    out.push_back(choiceRow("yes", false, chrome::TextStyle().Render("unavailable")));
    const auto [text, detail] = unavailable();
    if (!detail.empty()) {
      append(out, wrap(text, width - 4, &chrome::TextStyle(), "    "));
      append(out, wrap(detail, width - 4, &chrome::FaintStyle(), "    "));
    } else {
      append(out, wrap(text, width - 4, &chrome::FaintStyle(), "    "));
    }
  }
  out.push_back(choiceRow("no", !yes && option == 0, ""));
  return out;
}

// Builds the question, progress or failure view at one level of compaction. Level 1 drops the
// explanation of "No", 2 the blank lines between alternatives, 3 the outer blank lines as well.
// Height matters only at level 3; below that the caller compares the result with the screen.
std::vector<std::string> cdQuestion::draw(int width, int height, int level) {
  const int t = frameWidth(width);
  const int w = t - 6;
  const std::string h = chrome::Safe(host());
  const std::string face = chrome::AccentStyle().Render(chrome::connectingFace(h, frame));
  std::vector<std::string> head;
  if (level <= 2) head.emplace_back("");
  append(head, wrap(chrome::Safe(target), w, &chrome::TextStyle()));
  append(head, wrap("Copy memory and move the agent to this machine's daemon?", w, nullptr));
  if (level == 0) {
    append(head, wrap("No runs only the model's python kernel remotely while its agent loop stays "
                      "on this machine.",
                      w, &chrome::FaintStyle()));
  }
  head.emplace_back("");
  std::vector<std::string> rest;
  std::vector<Hint> hints;
  switch (phase) {
    case cdAsk:
      rest = choices(w, level);
      hints = {{"enter", option >= 1 ? "pick" : (yes ? "move" : "cd")}, {"esc", "cancel"}};
      break;
    case cdMoving:
      rest.push_back(chrome::TextStyle().Render("moving to " + h) + " " + face);
      append(rest, wrap(progress(), w, &chrome::FaintStyle()));
      hints = {{"esc", "hide · the move goes on"}};
      break;
    case cdOpening:
      rest.push_back(chrome::SuccessStyle().Render("moved") +
                     chrome::TextStyle().Render(" · opening it on " + h) + " " + face);
      hints = {{"esc", "hide"}};
      break;
    case cdFailed: {
      const auto [text, detail] = failed();
      append(rest, wrap(text, w, &chrome::FailureStyle()));
      append(rest, wrap("the session stays here, as it was.", w, &chrome::FaintStyle()));
      if (!detail.empty()) {
        rest.emplace_back("");
        append(rest, wrap(detail, w, &chrome::FaintStyle()));
      }
      hints = {{"enter", "retry"}, {"esc", "close"}};
      break;
    }
    default:
      break;
  }
  rest.emplace_back("");
  // Kept in a member for use after drawing, so it must be the same list that hintLine shows. It is
  // also why drawing isn't const.
  mouseHints = hints;
  rest.push_back(hintLine(hints, t));
  if (level <= 2) rest.emplace_back("");
  if (level <= 2) {
    std::vector<std::string> all = head;
    append(all, std::move(rest));
    return chrome::cdFrame("/cd", all, t);
  }
  // Head and rest go in separately, unlike the plain frame above, because this frame is also given
  // the height it has to fit.
  return chrome::fitCDFrame(head, rest, t, height);
}

// Takes the roomiest of levels 0 to 2 whose lines fit the height, drawing each in turn, and falls
// back to level 3. Once listed is set, the checklist view takes over in every phase.
std::vector<std::string> cdQuestion::view(int width, int height) {
  if (listed) return checklistView(width, height);
  for (int level = 0; level < 3; ++level) {
    std::vector<std::string> lines = draw(width, height, level);
    if (static_cast<int>(lines.size()) <= height) return lines;
  }
  return draw(width, height, 3);
}

// ---- the checklist ----

cdAction cdQuestion::checklistKey(const cellvane::Key& k) {
  const std::string name = k.String();
  if (name == "up" || name == "down" || name == "tab" || name == "shift+tab" || name == "ctrl+n" ||
      name == "ctrl+p") {
    // With just two choices, each movement key flips between them, whatever its direction.
    later = !later;
    return cdNone;
  }
  if (name == "esc" || name == "ctrl+c") return cdLater;
  if (name == "enter") return later ? cdLater : cdFinish;
  return cdNone;
}

// True once a finish has left a trace: an error text, or at least one binding past "pending". It
// doesn't mean that all bindings are done; the checklist then offers a retry and shows result
// marks.
bool cdQuestion::settled() const {
  if (!failure.empty() || !move.Error.empty()) return true;
  return std::any_of(move.Bindings.begin(), move.Bindings.end(), [](const daemon::MoveBinding& b) {
    return !b.Status.empty() && b.Status != "pending";
  });
}

// Keeps the daemon's order until results exist, then puts failed bindings first and disarmed ones
// last, so that a list cut short by fitBindings still shows the failures. Disarmed A, failed B,
// pending C become B, C, A.
std::vector<daemon::MoveBinding> cdQuestion::listedBindings() const {
  std::vector<daemon::MoveBinding> out = move.Bindings;
  if (!settled()) return out;
  auto rank = [](const daemon::MoveBinding& b) {
    if (b.Status == "failed") return 0;
    if (b.Status == "disarmed") return 2;
    return 1;
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return out;
}

std::vector<std::string> cdQuestion::bindingRows(int width, bool compact,
                                                 const daemon::MoveBinding& b) const {
  // Twelve columns are the two of the mark plus the ten the kind is padded to, so further lines
  // align under the label. A longer kind isn't cut and pushes the first line right.
  const std::string lead(12, ' ');
  const int room = std::max(width - 12, 1);
  std::string mark = chrome::FaintStyle().Render("· ");
  if (settled()) {
    if (b.Status == "failed") mark = chrome::FailureStyle().Render("✗ ");
    if (b.Status == "disarmed") mark = chrome::SuccessStyle().Render("✓ ");
  }
  const std::string headLine =
      mark + chrome::TextStyle().Render(fmt::format("{:<10}", chrome::Safe(b.Kind)));
  std::vector<std::string> out;
  const std::vector<std::string> label = wrap(chrome::Safe(b.Label), room, nullptr);
  out.push_back(headLine + (label.empty() ? "" : label.front()));
  for (size_t i = 1; i < label.size(); ++i) out.push_back(lead + label[i]);
  // The compact form stops at the label; the mark still shows a failure, but its error text and
  // the addresses are left out.
  if (compact) return out;
  if (!b.Detail.empty() && b.Detail != b.Label) {
    append(out, wrap(chrome::Safe(b.Detail), room, &chrome::FaintStyle(), lead));
  }
  if (!b.NewURL.empty()) {
    append(out, wrap("re-point its sender", room, &chrome::FaintStyle(), lead));
    if (!b.OldURL.empty())
      append(out, wrap("from " + chrome::Safe(b.OldURL), room, &chrome::FaintStyle(), lead));
    append(out, wrap("to   " + chrome::Safe(b.NewURL), room, nullptr, lead));
  } else if (!b.OldURL.empty()) {
    append(out,
           wrap("senders post to " + chrome::Safe(b.OldURL), room, &chrome::FaintStyle(), lead));
  }
  if (b.Status == "failed" && !b.Error.empty()) {
    append(out, wrap(chrome::Safe(b.Error), room, &chrome::FailureStyle(), lead));
  }
  return out;
}

// Makes one block per note, because fitBindings keeps or drops whole blocks. The heading belongs
// to the first note's block, so it can't be left standing without a note.
std::vector<std::vector<std::string>> cdQuestion::noteRows(std::string_view h, int width,
                                                           bool bindings) const {
  std::vector<std::vector<std::string>> blocks;
  for (size_t i = 0; i < move.Lost.size(); ++i) {
    std::vector<std::string> block;
    if (i == 0) {
      if (bindings) block.emplace_back("");
      block.push_back(chrome::TextStyle().Render("notes from " + std::string(h)));
    }
    const std::vector<std::string> lines =
        wrap(chrome::Safe(move.Lost[i]), std::max(width - 2, 1), nullptr);
    for (size_t j = 0; j < lines.size(); ++j) {
      block.push_back((j == 0 ? chrome::FaintStyle().Render("· ") : std::string("  ")) + lines[j]);
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Adds the checklist's last rows to lines and returns the hints that go with them. While finishing
// or opening there is nothing to choose, so a progress row takes the place of both choices.
std::vector<Hint> cdQuestion::checklistChoices(std::vector<std::string>& lines,
                                               std::string_view face) const {
  const std::string h = chrome::Safe(host());
  if (phase == cdFinishing) {
    lines.push_back(chrome::TextStyle().Render("disarming and finishing") + " " +
                    std::string(face));
    return {{"esc", "hide"}};
  }
  if (phase == cdOpening) {
    lines.push_back(chrome::SuccessStyle().Render("moved") +
                    chrome::TextStyle().Render(" · opening it on " + h) + " " + std::string(face));
    return {{"esc", "hide"}};
  }
  std::string label = "finish the move";
  std::string verb = "finish";
  if (settled()) {
    label = "retry: disarm the rest and finish";
    verb = "retry";
  } else if (!move.Bindings.empty()) {
    label = "disarm all and finish the move";
  }
  auto row = [](std::string_view text, bool selected) {
    return selected ? chrome::BrandStyle().Render(fmt::format("› {}", text))
                    : "  " + chrome::TextStyle().Render(text);
  };
  lines.push_back(row(label, !later));
  lines.push_back(row("later", later));
  return {{"enter", later ? "later" : verb}, {"esc", "later"}};
}

// Takes whole blocks from the front while they fit, and ends with a count of the blocks left out.
std::vector<std::string> fitBindings(const std::vector<std::vector<std::string>>& blocks,
                                     int available) {
  std::vector<std::string> out;
  int taken = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const int size = static_cast<int>(blocks[i].size());
    // While more blocks follow, one line is held back for the "more" row. Three blocks of 2 lines
    // with 5 available: the needs are 3, 5 and 6, so two are shown and "… and 1 more" fills the
    // fifth line. Even with no room at all, that row is still added.
    const int need = taken + size + (i + 1 < blocks.size() ? 1 : 0);
    if (need > available) {
      out.push_back(chrome::FaintStyle().Render(fmt::format("  … and {} more", blocks.size() - i)));
      break;
    }
    for (const std::string& l : blocks[i]) out.push_back(l);
    taken += size;
  }
  return out;
}

// Draws the view used once listed is set: reading the move, a failure, or the checklist itself,
// which also serves the finishing and opening phases. The head and tail are built first, and the
// bindings and notes get the lines that remain.
std::vector<std::string> cdQuestion::checklistView(int width, int height) {
  const int t = width >= 80 ? 76 : frameWidth(width);
  const int w = t - 6;
  const std::string h = chrome::Safe(host());
  const std::string face = chrome::AccentStyle().Render(chrome::connectingFace(h, frame));
  std::vector<std::string> head = {""};
  if (!target.empty()) append(head, wrap(chrome::Safe(target), w, &chrome::TextStyle()));
  // Both forms are filled side by side with the same blocks, so either can be chosen once the room
  // is known. Notes have no shorter form and are equal in both.
  std::vector<std::vector<std::string>> full, compact;
  std::vector<std::string> tail;
  std::vector<Hint> hints;
  if (phase == cdMoving) {
    head.push_back(chrome::TextStyle().Render("reading the move to " + h) + " " + face);
    hints = {{"esc", "hide"}};
  } else if (phase == cdFailed) {
    append(head, wrap(chrome::Safe(failure), w, &chrome::FailureStyle()));
    hints = {{"enter", "retry"}, {"esc", "close"}};
  } else {
    const bool bindings = !move.Bindings.empty();
    append(head, wrap("Live on " + h + " now; this copy still runs until the move finishes." +
                          (bindings ? " Finishing disarms what still fires here:"
                                    : " Nothing here fires on its own."),
                      w, nullptr));
    head.emplace_back("");
    for (const daemon::MoveBinding& b : listedBindings()) {
      full.push_back(bindingRows(w, false, b));
      compact.push_back(bindingRows(w, true, b));
    }
    for (std::vector<std::string>& block : noteRows(h, w, bindings)) {
      full.push_back(block);
      compact.push_back(std::move(block));
    }
    if (!full.empty()) tail.emplace_back("");
    // The dialog's own failure hides the daemon's error, so at most one problem is shown.
    const std::string problem = !failure.empty() ? failure : move.Error;
    if (!problem.empty()) {
      append(tail, wrap(chrome::Safe(problem), w, &chrome::FailureStyle()));
      tail.emplace_back("");
    }
    hints = checklistChoices(tail, face);
  }
  tail.emplace_back("");
  mouseHints = hints;
  tail.push_back(hintLine(hints, t));
  tail.emplace_back("");
  // The tail must be complete at this point, since its length counts here. With a height of 30, a
  // head of 5 and a tail of 7, 16 lines remain; this can go negative on a small screen.
  const int available = height - static_cast<int>(head.size()) - static_cast<int>(tail.size()) - 2;
  int fullLines = 0;
  for (const auto& b : full) fullLines += static_cast<int>(b.size());
  // All blocks change form together: 16 full lines in a room of 16 stay full, 17 make every
  // binding compact. The compact list may still be too long, and fitBindings then cuts it.
  std::vector<std::string> body = fitBindings(fullLines > available ? compact : full, available);
  append(body, std::move(tail));
  return chrome::fitCDFrame(head, body, t, height);
}

}  // namespace veltra::folders
