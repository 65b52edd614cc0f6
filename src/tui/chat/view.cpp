// The chat screen drawn from the record: the heading with the place and the
// model, notices, the history with the glances sidebar, the status line
// with its mood face, the accessory rows, between two rules the queued-edit
// banner, the composer and the completion menu, and the footer. The
// sidebar, the body and the composer are cached by value keys in the
// chat's frame cache, and the frame is finished again only when a row
// changed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/session_config.hpp"
#include "platform/strings.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/detail/view.hpp"
#include "tui/chrome/moods.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/shared/model_label.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/tools.hpp"
#include "tui/transcript/wrap.hpp"

namespace veltra::chat {

namespace {

// A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// SplitLines hands out views into the text, so each row is copied into its own string. The rows
// can then outlive a temporary such as the wrapped text that noticeRows passes in.
std::vector<std::string> splitRows(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : terminalui::SplitLines(text)) out.emplace_back(line);
  return out;
}

// The display label of an effort choice; the effort names show as written.
std::string reasoningValue(std::string_view choice, std::string_view def,
                           std::string_view profile) {
  // An empty choice is not the same as "default": it means no choice is recorded here, and it gets
  // a fixed label instead of the model's default.
  if (choice.empty()) return "Previous setting";
  if (choice == "default") return std::string(def);
  if (choice == "inherit") {
    // Inheriting takes the profile's effort only when the profile names a concrete one. With
    // profile "high" and default "medium" the label is "high"; with profile "default", "inherit"
    // or nothing it falls through to "medium".
    if (profile.empty() || profile == "inherit" || profile == "default") return std::string(def);
    return std::string(profile);
  }
  return std::string(choice);
}

// Trailing slashes are dropped first, so "/srv/app/" gives "app" rather than an empty name. The
// header uses this as its last and shortest form of the place.
std::string viewBaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The completion menu's rows: each of its lines ends with a line break,
// and nothing offered is no row at all.
std::vector<std::string> menuRows(std::string_view menu) {
  // Only the one closing line break is removed, or the split would yield an extra blank row under
  // the menu: "a\nb\n" becomes two rows. A menu that was just a line break counts as nothing
  // offered.
  if (menu.ends_with('\n')) menu.remove_suffix(1);
  if (menu.empty()) return {};
  return splitRows(menu);
}

// Milliseconds since an RFC 3339 time, or none when it does not parse or
// lies in the future.
std::optional<int64_t> sinceRFC3339(std::string_view text, int64_t nowMs) {
  std::tm tm{};
  // strptime needs a terminated string, which a view does not promise. The rest pointer walks
  // through this copy, so the copy has to live until the parse is done.
  std::string s(text);
  const char* rest = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  // timegm reads the broken-down time as UTC, whatever the local zone is; the offset in the text
  // is applied further down.
  int64_t ms = static_cast<int64_t>(timegm(&tm)) * 1000;
  if (*rest == '.') {
    ++rest;
    // The first three fraction digits become milliseconds and later ones add nothing, because
    // scale goes 100, 10, 1 and then 0. So ".25" adds 200 + 50 = 250 and ".123456" adds 123.
    int64_t frac = 0, scale = 100;
    while (*rest >= '0' && *rest <= '9') {
      frac += (*rest - '0') * scale;
      scale /= 10;
      ++rest;
    }
    ms += frac;
  }
  if (*rest == 'Z' || *rest == 'z') {
    ++rest;
  } else if (*rest == '+' || *rest == '-') {
    // The offset is taken away to get back to UTC. A time written 12:00 at +02:00 loses 7,200,000
    // ms and becomes 10:00 UTC, while -05:00 adds five hours.
    const int sign = *rest == '-' ? -1 : 1;
    int hh = 0, mm = 0;
    if (std::sscanf(rest + 1, "%2d:%2d", &hh, &mm) != 2) return std::nullopt;
    ms -= sign * (hh * 3600 + mm * 60) * 1000LL;
    rest += 6;
  } else {
    return std::nullopt;
  }
  // Trailing text makes the whole time invalid. A start later than nowMs, for instance when two
  // clocks disagree, gives none, so the caller leaves the elapsed time out instead of showing a
  // negative one.
  if (*rest != '\0' || ms > nowMs) return std::nullopt;
  return nowMs - ms;
}

// A frame taller than the terminal would scroll it: the first rows and the
// footer are kept.
std::string fitHeight(const std::string& frame, int height) {
  // A height of zero or less is treated as one row, and then the footer alone remains. With 30
  // lines and a height of 24, the first 23 lines and the last are kept.
  const int h = std::max(height, 1);
  const std::vector<std::string_view> lines = terminalui::SplitLines(frame);
  if (static_cast<int>(lines.size()) <= h) return frame;
  std::string out;
  for (int i = 0; i < h - 1; ++i) {
    out.append(lines[static_cast<size_t>(i)]);
    out += '\n';
  }
  out.append(lines.back());
  return out;
}

}  // namespace

// The transcript's own clock wins when one is set, so elapsed times on the status line are
// measured on the clock the transcript uses.
int64_t chatRecord::wallMillis() const {
  return transcript.clock ? transcript.clock() : transcript::nowMillis();
}

std::string chatRecord::View() const { return ViewWithFooter(chrome::FooterLine); }

// Collects the parts of the screen into a Conversation, lets the frame cache join them, trims the
// result to the terminal height and lays a dialog over it if one is open. The method is const, yet
// it writes to the frame cache through its pointer, as the cached parts below do.
std::string chatRecord::ViewWithFooter(const chrome::FooterRenderer& footer) const {
  frameCache& cache = *frame;
  const int w = chatWidth();
  chrome::Conversation conv;
  conv.Heading = header(w);
  conv.Notices = noticeRows(w);
  conv.Messages = body();
  conv.Rule = chrome::RuleStyle().Render(repeat("─", w));
  conv.Footer = footerLine(footer);
  conv.Status = statusText(w);
  // Exactly one of three things fills the input area: the effort selector, the accessories with
  // the composer, or the focused question dock. In the first and last case the accessory rows and
  // the menu are not drawn at all.
  if (!effortOptions.empty()) {
    conv.Input = effortSelectorLines();
  } else if (!questionDockFocused()) {
    // In the order the layout counts them (layout.cpp), so that the mouse
    // lands on the row it sees: the menu starts at the layout's menu top.
    conv.Accessories = chipStrip(w);
    for (std::string& row : questions.stowedRows(w)) conv.Accessories.push_back(std::move(row));
    for (std::string& row : direnvRows(w)) conv.Accessories.push_back(std::move(row));
    for (std::string& row : movedRows(w)) conv.Accessories.push_back(std::move(row));
    conv.Input = editBanner(w);
    // composer returns a copy of its cached rows, so moving them out here leaves the cache whole.
    // Returning a reference instead would empty the cached composer after one frame.
    for (std::string& row : composer()) conv.Input.push_back(std::move(row));
    for (std::string& row : menuRows(CommandMenu.View(TextArea.Value(), composerCursor(), w))) {
      conv.Input.push_back(std::move(row));
    }
  } else {
    conv.Input = questions.dockRows(w, Height);
  }
  cache.content = cache.transcript.Render(
      conv, [](std::string text) { return transcript::stripPrivateMarks(text); });
  std::string content = fitHeight(cache.content, Height);
  // The terms dialog comes before the side panel: with both open, only the terms are drawn. Either
  // one is laid over the trimmed frame, so the cached content stays free of dialogs.
  if (terms) {
    return chrome::Dialog(content, terms->view(Width, Height), Width, Height, chrome::RuleStyle());
  }
  if (btw.open) {
    return chrome::Dialog(content, btwPanelView(w, Height), Width, Height, chrome::RuleStyle());
  }
  return content;
}

// ---- the heading ----

std::string chatRecord::header(int width) const {
  // Builds the title row by listing layouts from richest to poorest and drawing the first that
  // fits the width. On the left stand the brand and the place, on the right the glance counts and
  // the model.
  const std::string place = Workspace.empty() ? std::string("chat") : Workspace;
  const daemon::SplitLocationResult loc = daemon::SplitLocation(place);
  const bool remote = !loc.Host.empty();
  const std::string hostName = Host.empty() ? loc.Host : Host;
  std::string prefix, path;
  if (remote) {
    prefix = "● " + hostName + ":";
    const std::string scp = chrome::ScpRelative(hostName, chrome::UnderHome(loc.Path, hostHome));
    // The prefix already holds the host and the colon, so both are cut from the front of the path
    // here; otherwise the host would show twice.
    path = scp.substr(hostName.size() + 1);
  } else {
    path = chrome::HomePath(loc.Path.empty() ? place : loc.Path);
  }

  std::string model = displayModelName();
  if (CyberAccess == "harbor_slate") model += " · Harbor Slate";
  if (!Effort.empty()) {
    // The effort default and profile belong to the model whose name was last looked up. They are
    // used only while that is still the selected model and provider, so another model's default is
    // never shown as this one's.
    const bool current = modelNameID == Model && modelNameProfile == Provider;
    model += std::string(tuishared::levelJoin()) +
             reasoningValue(Effort, current ? effortDefault : "", current ? effortProfile : "");
  }
  if (Fast) model += "  ϟ";
  model = chrome::Safe(model);

  const std::vector<std::string> counts = glanceCounts();
  std::vector<std::string> folds = chrome::PathFolds(path);
  // There must be at least one fold, because folds.back() is read below.
  if (folds.empty()) folds.push_back(path);
  struct candidate {
    std::string place;
    size_t counts;
    int rule;
    bool brand;
  };
  std::vector<candidate> candidates;
  // Space is given up in steps: first the branded title with every fold of the path, then the last
  // fold without the brand while the counts drop one by one, then the bare folder name with a
  // shorter rule. With two counts, the second loop tries 2, 1 and 0.
  for (const std::string& f : folds) candidates.push_back({f, counts.size(), 3, true});
  for (size_t c = counts.size() + 1; c-- > 0;) candidates.push_back({folds.back(), c, 3, false});
  candidates.push_back({viewBaseName(path), 0, 1, false});

  const std::string agent = chrome::Safe(AgentName);
  for (const candidate& cand : candidates) {
    std::string right;
    for (size_t i = 0; i < cand.counts; ++i) right += counts[i] + "  ";
    right += model;
    std::string left = prefix + cand.place;
    if (cand.brand) left = "✦ " + agent + " on " + left;
    // The test uses plain text, before styling. A left side of 30 columns and a right side of 20
    // with a rule of 3 need 30 + 20 + 3 + 2 = 55 columns; at 54 the next candidate is tried.
    if (width < terminalui::Width(left) + terminalui::Width(right) + cand.rule + 2) continue;
    std::string title;
    if (cand.brand) title = chrome::Brand(agent) + chrome::FaintStyle().Render(" on ");
    const std::string shown = chrome::Safe(cand.place);
    if (remote) {
      title += hostSegment(hostName) + chrome::TextStyle().Render(":" + shown);
    } else {
      title += chrome::TextStyle().Render(shown);
    }
    return chrome::TitleRule(width, title, chrome::FaintStyle().Render(right));
  }
  // Nothing fitted, so the place is given up and the model name alone is cut to the width.
  return chrome::FaintStyle().Render(terminalui::Truncate(model, width));
}

// The mark shows the state of the kernel link: dotted while it is busy or being set up, hollow
// when lost, filled otherwise. Each mark takes the place of the filled one that header measured in
// its prefix, so a new mark should be as wide.
std::string chatRecord::hostSegment(std::string_view name) const {
  const std::string safe = chrome::Safe(name);
  const std::string& link = Status.Kernel().Link;
  if (link == "busy" || link == "booting" || link == "reattaching") {
    return chrome::FaintStyle().Render("◌ " + safe);
  }
  if (link == "lost") return chrome::FailureStyle().Render("○ " + safe);
  return chrome::HostStyle(name).Render("● " + safe);
}

// Names the host being connected to, or nothing for a local folder or a link in another state. An
// empty result therefore means "not connecting" to statusLine, phaseMood and statusText alike.
std::string chatRecord::reaching() const {
  const daemon::SplitLocationResult loc = daemon::SplitLocation(Workspace);
  if (loc.Host.empty()) return {};
  const std::string& link = Status.Kernel().Link;
  if (link != "booting" && link != "reattaching") return {};
  return Host.empty() ? loc.Host : Host;
}

// ---- the status line ----

bool chatRecord::connecting() const { return !Status.Phase && !Status.Running && !Status.Idle; }

namespace {

// An unsettled prompt counts as being sent only while no reply runs; during a reply it is waiting
// its turn, and the line should describe the reply. Expired prompts are left out, or the line
// would stay at "preparing" for them.
bool sending(const chatRecord& c) {
  const bool waiting = std::any_of(c.pendingUsers.begin(), c.pendingUsers.end(),
                                   [](const PendingUserTurn& p) { return !p.Expired; });
  return c.isSending || (waiting && !c.Status.Running);
}

}  // namespace

// The order of the tests is the priority: the first state that holds names the line. A folder move
// and a failure outrank all else, and compaction is tested before Stopped so that it still shows
// then. phaseMood picks the face by a similar ladder, so a new state usually needs a place in
// both.
std::string chatRecord::statusLine() const {
  if (!moveStatus.empty()) return moveStatus;
  if (TurnFailed || Notices.HasError()) return "reply failed";
  if (Stopping) return "stopping…";
  const std::string phase = Status.Phase.value_or("");
  if (Status.Running && phase == "compacting") return compactionStatusLine();
  if (Stopped) return Flags.Tools ? "stopped" : "";
  const daemon::SplitLocationResult loc = daemon::SplitLocation(Workspace);
  const std::string host = Host.empty() ? loc.Host : Host;
  if (const std::string r = reaching(); !r.empty()) {
    return Status.Kernel().Step == "staging" ? "copying the kernel to " + r + "…"
                                             : "connecting to " + r + "…";
  }
  if (!loc.Host.empty() && Status.Kernel().Link == "lost") {
    return "kernel on " + host + " lost · the next turn starts a fresh one";
  }
  if (sending(*this)) return "preparing";
  // Tool progress is looked at before the idle test, so a tool that still reports is shown even
  // when the status does not say running.
  if (const daemon::ToolProgress* p = latestProgress()) {
    return p->Phase == "generating" ? "generating call" : "running";
  }
  if (!Status.Running || Status.Idle) {
    if (connecting()) return "connecting…";
    if (std::string jobs = backgroundJobsStatusLine(); !jobs.empty()) return jobs;
    return Flags.Tools ? "ready" : "";
  }
  return runningStatusLine();
}

std::string chatRecord::runningStatusLine() const {
  // Text that is already streaming wins over the phase, so the line says "responding" even if the
  // phase still names an earlier step.
  if (transcript.activeKind == "text") return "responding";
  const std::string phase = Status.Phase.value_or("");
  if (phase == "tool") return "running tool";
  if (phase == "preparing") return "preparing";
  if (phase == "compacting") return "compacting context";
  return "thinking";
}

std::string chatRecord::phaseMood() const {
  if (Stopping) return "stopping";
  if (!reaching().empty()) return "connecting";
  if (sending(*this)) return "preparing";
  if (latestProgress()) return "working";
  if (Status.Idle && backgroundJobCount() > 0) return "working";
  if (transcript.activeKind == "text") return "responding";
  const std::string phase = Status.Phase.value_or("");
  if (phase == "tool") return "working";
  if (phase == "preparing") return "preparing";
  if (phase == "compacting") return "compacting";
  return "thinking";
}

// For the stage "summarizing" with 3 of 8 done and 2 active, a screen of 80 columns or fewer gives
// "compacting · summarizing 3/8 · 2 active", and a wider one says "summarizing chunks 3/8".
// Strategy and elapsed time join when known.
std::string chatRecord::compactionStatusLine() const {
  if (!Status.Compaction) return "compacting context";
  const protocol::CompactionProgress& c = *Status.Compaction;
  static const std::map<std::string, std::pair<std::string, std::string>> labels = {
      {"notes", {"rewriting notes", "notes"}},
      {"merging", {"combining summaries", "combining"}},
      {"preparing", {"preparing history", "preparing"}},
      {"summarizing", {"summarizing chunks", "summarizing"}},
  };
  std::pair<std::string, std::string> label = {"compacting history", "history"};
  if (auto it = labels.find(c.Stage); it != labels.end()) label = it->second;
  const int64_t completed = c.Completed;
  std::string count;
  // A total of one says little, so outside summarizing it is not shown as a fraction. With no
  // usable total, a positive completed number is shown by itself, and zero shows no count.
  if (c.Total && (c.Stage == "summarizing" || *c.Total > 1)) {
    count = fmt::format("{}/{}", completed, *c.Total);
  } else if (completed > 0) {
    count = fmt::format("{} completed", completed);
  }
  std::string detail =
      count.empty() ? label.first : (Width <= 80 ? label.second : label.first) + " " + count;
  if (c.Active && *c.Active > 0) detail += fmt::format(" · {} active", *c.Active);
  if (!c.StartedAt.empty()) {
    if (auto since = sinceRFC3339(c.StartedAt, wallMillis())) {
      detail += " · " + chrome::formatElapsed(*since);
    }
  }
  std::string out = "compacting";
  if (!c.Strategy.empty()) out += " · " + c.Strategy;
  return out + " · " + detail;
}

std::string chatRecord::backgroundJobsStatusLine() const {
  const int n = backgroundJobCount();
  if (n <= 0) return {};
  std::string out = n == 1 ? std::string("1 background job running")
                           : fmt::format("{} background jobs running", n);
  const std::vector<std::string> aged = agedJobCommands();
  if (!aged.empty()) out += fmt::format(": {}", fmt::join(aged, ", "));
  return out;
}

// The finished line is chosen in layers, each replacing the one before: the status with its face,
// then the scroll hint while the view is not following the end, then the copy message.
std::string chatRecord::statusText(int w) const {
  std::string s = terminalui::Truncate(transcript::oneLine(chrome::Safe(statusLine())), w);
  std::string line = s;
  const bool failed = TurnFailed || Notices.HasError();
  if (animating() && !failed) {
    std::string face;
    if (const std::string host = reaching(); !host.empty()) {
      face = std::string(chrome::connectingFace(host, ProgressFrame));
    } else {
      face = std::string(chrome::frame(phaseMood(), moodSeed, ProgressFrame, Fast));
      // The elapsed time is shown only for a running turn that is not compacting, since the
      // compaction line carries its own. The difference is clamped at zero in case the last
      // progress time lies before the turn's start.
      if (transcript.turn && Status.Running && !Status.Compaction) {
        face = chrome::formatElapsed(std::max<int64_t>(progressAt - transcript.turn->start, 0)) +
               " " + face;
      }
    }
    face = terminalui::Truncate(face, w);
    // The face keeps its room and the text gives way: at width 40 with a face of 12 columns, the
    // text gets 40 - 12 - 1 = 27, the 1 being the space between them.
    s = terminalui::Truncate(s, std::max(w - terminalui::Width(face) - 1, 0));
    line = s.empty() ? std::string() : chrome::FaintStyle().Render(s) + " ";
    line += chrome::AccentStyle().Render(face);
  }
  if (!Follow) {
    line = fmt::format("history · {} rows below · pgdn", std::max(scrollLimit - scrollOffset, 0));
  }
  if (!CopyStatus.empty()) line = CopyStatus;
  frameCache& cache = *frame;
  // The failed flag is part of the key because it selects the style: the same words must be
  // painted again when only the flag changes.
  frameCache::statusKey key{std::move(line), failed};
  if (!cache.statusReady || !(cache.statusKey_ == key)) {
    cache.status = (failed ? chrome::FailureStyle() : chrome::FaintStyle()).Render(key.line);
    cache.statusKey_ = std::move(key);
    cache.statusReady = true;
  }
  return cache.status;
}

// ---- notices ----

std::vector<std::string> chatRecord::noticeRows(int width) const {
  const int w = std::max(width, 1);
  std::vector<std::string> out;
  // Word-wrapped; a word longer than the width breaks at it.
  auto wrapped = [w](std::string_view text) {
    return splitRows(terminalui::WordWrap(text, w, ""));
  };
  if (!Status.BlockingReason.empty()) {
    const std::string text =
        "can't start a turn · " + transcript::oneLine(chrome::Safe(Status.BlockingReason));
    for (const std::string& r : wrapped(text)) out.push_back(chrome::WarningStyle().Render(r));
  }
  for (const chrome::Notice& n : Notices.Items) {
    // Notices carry daemon and error texts.
    const std::string message = chrome::Safe(n.Message);
    if (n.Error) {
      // The error row's label is styled; the message wraps after it.
      const std::vector<std::string> rows = wrapped("error: " + message);
      for (size_t i = 0; i < rows.size(); ++i) {
        // On a very narrow screen the wrap can break inside the label itself. The first row then
        // does not start with "error:" and is shown plain; otherwise the 6 characters of the label
        // are cut off and styled.
        if (i == 0 && rows[0].starts_with("error:")) {
          out.push_back(chrome::FailureStyle().Render("error:") + rows[0].substr(6));
        } else {
          out.push_back(rows[i]);
        }
      }
    } else {
      for (const std::string& r : wrapped(message)) out.push_back(chrome::FaintStyle().Render(r));
    }
  }
  // One blank row sets the notices off from what follows, and without notices no row is used.
  if (!out.empty()) out.emplace_back();
  return out;
}

// ---- the body and the sidebar ----

int chatRecord::sidebarWidth() const {
  // The sidebar gets what is left beyond 74 columns, between 28 and 32. It appears at a width of
  // 102 with 28 columns, has 30 at 104 and stays at 32 from 106 on. Without active glances it is
  // 0, which callers read as no sidebar.
  const int x = std::max(Width, 1) - 74;
  if (x < 28 || activeGlances().empty()) return 0;
  return std::min(x, 32);
}

std::vector<std::string> chatRecord::sidebarColumn() const {
  const int sw = sidebarWidth();
  if (sw == 0) return {};
  return frame->glances(*this).column;
}

namespace {

// The sidebar rows rendered at its width, one string per screen row.
std::vector<std::string> sidebarColumnOf(const std::vector<std::string>& rows, int width) {
  // Each row is cut or padded with spaces to exactly the given width, so the column keeps a
  // straight edge beside the body.
  std::vector<std::string> out;
  for (const std::string& r : rows) {
    std::string cut = terminalui::Truncate(r, width);
    cut.append(static_cast<size_t>(std::max(width - terminalui::Width(cut), 0)), ' ');
    out.push_back(std::move(cut));
  }
  return out;
}

}  // namespace

// Rebuilds the sidebar only when its key differs. Anything new that buildSidebar draws from must
// join sidebarKey and its same method, or the old column would stay on screen. The returned
// reference points into the cache and changes with the next rebuild.
const sidebarBlock& frameCache::glances(const chatRecord& chat) {
  sidebarKey key;
  key.width = chat.sidebarWidth();
  key.height = chat.Viewport.Height();
  key.glances = glanceKey(chat.Glances);
  key.jobs = chat.jobRows();
  if (sidebarReady && sidebarKey_.same(key)) return sidebar;
  sidebar = chat.buildSidebar();
  sidebar.column = sidebarColumnOf(sidebar.rows, key.width);
  sidebarKey_ = std::move(key);
  sidebarReady = true;
  return sidebar;
}

bool sidebarKey::same(const sidebarKey& o) const {
  return width == o.width && height == o.height && sameGlances(glances, o.glances) &&
         samePageRows(jobs, o.jobs);
}

bool bodyKey::same(const bodyKey& o) const {
  return width == o.width && height == o.height && rows == o.rows && sidebar == o.sidebar;
}

std::vector<std::string> chatRecord::body() const {
  const int height = std::max(Viewport.Height(), 1);
  std::vector<std::string> rows = Viewport.rows;
  // The opening screen needs a loaded history without entries and no sign of activity: no pending
  // prompt, no streaming text, no tool label. A history that is not there yet does not count as
  // empty.
  const bool empty = History && History->Len() == 0 && pendingUsers.empty() &&
                     transcript.activeText.empty() && toolLabel().empty();
  if (empty) {
    const int railWidth = Renderer.railWidth();
    if (!openingPreview.empty()) {
      rows = transcript::previewRows(openingPreview, Renderer, Renderer.BodyWidth, Flags);
      if (static_cast<int>(rows.size()) > height) {
        // Only the end of a long preview is kept: of 50 rows at a height of 20, the first 30 go.
        rows.erase(rows.begin(), rows.end() - height);
      }
    } else {
      const int avail = std::max(std::min(Viewport.Width(), Renderer.BodyWidth) - railWidth, 1);
      rows.clear();
      for (const std::string& r :
           transcript::wrapOrChunkLine("What would you like to work on?", avail)) {
        rows.push_back(Renderer.rail(transcript::RailKind::none) + chrome::FaintStyle().Render(r));
      }
    }
  }
  const std::vector<std::string> side = sidebarColumn();
  if (dragAnchor) {
    // A selection being dragged is painted and never cached.
    const Point from{dragAnchor->Row - scrollOffset, dragAnchor->Col};
    const Point to{dragHead.Row - scrollOffset, dragHead.Col};
    rows = HighlightSelection(rows, from, to, Renderer.railWidth());
    rows.resize(static_cast<size_t>(height));
    return joinBody(std::move(rows), side, Viewport.Width(), sidebarWidth());
  }
  frameCache& cache = *frame;
  // The key copies the rows before they are padded or cut to the height and then moved into
  // joinBody. The height is in the key as well, so a resize alone misses the cache.
  bodyKey key{rows, side, Viewport.Width(), height};
  if (cache.bodyReady && cache.bodyKey_.same(key)) return cache.body;
  rows.resize(static_cast<size_t>(height));
  cache.body = joinBody(std::move(rows), side, Viewport.Width(), sidebarWidth());
  cache.bodyKey_ = std::move(key);
  cache.bodyReady = true;
  return cache.body;
}

// ---- the composer ----

bool chatRecord::waitingForInput() const { return !connecting() && !animating(); }

std::vector<std::string> chatRecord::composer() const {
  frameCache& cache = *frame;
  composerKey key;
  key.value = TextArea.Value();
  // The placeholder depends on whether the chat is waiting, not just on the composer, so it is
  // part of the key; otherwise the hint would linger after a reply begins.
  key.placeholder = waitingForInput() && key.value.empty() ? "ctrl+g editor" : "";
  key.line = TextArea.Line();
  key.col = TextArea.Column();
  key.width = TextArea.Width();
  key.textarea = TextArea.Height();
  key.frame = Height;
  key.focused = TextArea.Focused();
  if (cache.composerReady && cache.composerKey_.same(key)) return cache.composer;
  // The placeholder shows only in an empty composer, the one cheap to copy.
  std::vector<std::string> rows;
  if (TextArea.Empty()) {
    // The placeholder is set on a copy because this method is const and must not change the real
    // composer.
    terminalui::TextArea area = TextArea;
    area.Placeholder = key.placeholder;
    rows = splitRows(area.View());
  } else {
    rows = splitRows(TextArea.View());
  }
  const int h = promptHeight();
  // Rows beyond the prompt height are cut from the end, so the composer never takes more than
  // promptHeight allows.
  if (static_cast<int>(rows.size()) > h) rows.resize(static_cast<size_t>(h));
  cache.composer = std::move(rows);
  cache.composerKey_ = std::move(key);
  cache.composerReady = true;
  return cache.composer;
}

// ---- live progress rows ----

std::string chatRecord::renderProgress() const {
  const int avail = std::max(Renderer.BodyWidth - Renderer.railWidth(), 1);
  std::string text = transcript::oneLine(chrome::Safe(toolLabel()));
  if (const daemon::ToolProgress* p = latestProgress(); p && p->Phase == "generating") {
    if (!p->Title.empty()) {
      text += " · " + transcript::oneLine(chrome::Safe(p->Title));
    } else if (p->Code) {
      std::string code = transcript::oneLine(chrome::Safe(p->Code->Text));
      if (!code.empty()) {
        text += " · ";
        const int r = avail - terminalui::Width(text);
        // With more than 11 columns left and code too long for them, the end of the code is shown.
        // If 40 columns remain and the code has 100, "…" and its last 39 are drawn. With less room
        // the start is kept and the final Truncate cuts it.
        if (11 < r && r < terminalui::Width(code)) {
          // The tail of the code shows: its last r - 1 columns behind "…".
          std::string tail = code;
          while (!tail.empty() && terminalui::Width(tail) > r - 1) {
            // One whole UTF-8 character is dropped per step: bytes of the form 10xxxxxx continue
            // the character before them. Removing single bytes could leave half a character at the
            // front.
            size_t n = 1;
            while (n < tail.size() && (static_cast<unsigned char>(tail[n]) & 0xC0) == 0x80) ++n;
            tail.erase(0, n);
          }
          code = "…" + tail;
        }
        text += code;
      }
    }
  }
  return std::string(transcript::ChromeMark) +
         chrome::FaintStyle().Render(terminalui::Truncate(text, avail));
}

std::string chatRecord::renderThought() const {
  const int avail = std::max(Renderer.BodyWidth - Renderer.railWidth(), 1);
  std::string line = transcript::thinkingLine(chrome::Safe(transcript.activeText));
  // Before any usable thought text has arrived the row still reads "thinking…", so it never
  // appears blank.
  if (line.empty()) line = "thinking";
  return std::string(transcript::ChromeMark) +
         chrome::FaintStyle().Render(terminalui::Truncate(line + "…", avail));
}

}  // namespace veltra::chat
