// The chat screen's side information: which kernel jobs count as background
// jobs, the glances of the sidebar and the counts that move into the
// heading when they do not fit, the key hints for each state of the chat,
// and the context statistic at the right of the footer.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chat/detail/view.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/tools.hpp"

namespace veltra::chat {

// ---- background jobs ----

std::vector<protocol::KernelJob> chatRecord::agedJobs() const {
  // The clock is read once, so all jobs are judged against the same moment and none changes sides
  // during the walk.
  const int64_t now = wallMillis();
  std::vector<protocol::KernelJob> out;
  for (protocol::KernelJob& job : startOrder(Status.Kernel().RunningJobs)) {
    if (isAgedJob(job, now)) out.push_back(std::move(job));
  }
  return out;
}

// Counts aged top-level jobs, plus those the kernel reports in its total but does not list. With a
// total of 5, three listed at top level and one of them aged, the result is 1 + (5 - 3) = 3.
int chatRecord::backgroundJobCount() const {
  const int64_t now = wallMillis();
  int top = 0, aged = 0;
  const daemon::KernelState& kernel = Status.Kernel();
  for (const protocol::KernelJob& job : kernel.RunningJobs) {
    if (!isTopLevelJob(job, kernel.RunningJobs)) continue;
    ++top;
    if (isAgedJob(job, now)) ++aged;
  }
  if (kernel.Jobs && *kernel.Jobs > top) {
    return aged + static_cast<int>(*kernel.Jobs - top);
  }
  return aged;
}

std::vector<daemon::PageRow> chatRecord::jobRows() const {
  const std::vector<protocol::KernelJob> aged = agedJobs();
  std::vector<daemon::PageRow> out;
  auto row = [](std::string text) {
    daemon::PageRow r;
    r.Text = std::move(text);
    r.Tone = "active";
    return r;
  };
  // Each top-level job is followed directly by its aged children, so the order is by family and
  // not purely by start. The inner walk keeps start order among siblings.
  for (const protocol::KernelJob& job : aged) {
    if (!isTopLevelJob(job, aged)) continue;
    out.push_back(row(jobLabel(job)));
    for (const protocol::KernelJob& child : aged) {
      if (child.ParentID && *child.ParentID == job.ID) out.push_back(row("  └ " + jobLabel(child)));
    }
  }
  return out;
}

// ---- glances ----

std::vector<daemon::PageGlance> chatRecord::activeGlances() const {
  // Glances without rows are dropped, so they take neither sidebar space nor a count in the
  // heading. Background jobs come last and are therefore among the first to be omitted when height
  // runs short.
  std::vector<daemon::PageGlance> out;
  for (const daemon::PageGlance& g : Glances) {
    if (!g.Rows.empty()) out.push_back(g);
  }
  if (std::vector<daemon::PageRow> jobs = jobRows(); !jobs.empty()) {
    daemon::PageGlance g;
    g.Title = "background jobs";
    g.Rows = std::move(jobs);
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<std::string> chatRecord::glanceCounts() const {
  std::vector<std::string> out;
  // The stale note appears only while background jobs exist, since it says what the kernel is
  // waiting for.
  if (Status.KernelStale && backgroundJobCount() > 0)
    out.emplace_back("kernel older until jobs end");
  // With a sidebar, only the glances that did not fit are counted here, so nothing shows twice;
  // without one, all active glances are counted.
  const std::vector<daemon::PageGlance> glances =
      sidebarWidth() > 0 ? sidebarRows().omitted : activeGlances();
  for (const daemon::PageGlance& g : glances) {
    out.push_back(fmt::format("{} {}", chrome::Safe(g.Title), g.Rows.size()));
  }
  return out;
}

sidebarBlock chatRecord::sidebarRows() const {
  if (frame) return frame->glances(*this);
  return buildSidebar();
}

// Hands out the viewport height from the top, at most 12 lines to a glance. At height 20, a glance
// of 30 rows takes 12; one of 5 rows then takes a gap and 6 lines. One line is left, so the next
// glance is omitted.
sidebarBlock chatRecord::buildSidebar() const {
  sidebarBlock out;
  int budget = Viewport.Height();
  for (const daemon::PageGlance& g : activeGlances()) {
    const int gap = out.rows.empty() ? 0 : 1;
    const int room = std::min(budget - gap, 12);
    // A glance needs its heading and at least one more line. The budget does not grow again, so
    // those after it are omitted as well.
    if (room < 2) {
      out.omitted.push_back(g);
      continue;
    }
    for (int i = 0; i < gap; ++i) out.rows.emplace_back();
    const std::vector<std::string> rows = glanceRows(g.Title, g.Rows, g.URL, room);
    out.rows.insert(out.rows.end(), rows.begin(), rows.end());
    budget -= gap + static_cast<int>(rows.size());
  }
  return out;
}

// Returns at most room lines, heading included, which buildSidebar relies on when it subtracts
// them from its budget. The caller must pass a room of at least 2.
std::vector<std::string> chatRecord::glanceRows(std::string_view title,
                                                const std::vector<daemon::PageRow>& rows,
                                                std::string_view, int room) const {
  std::vector<std::string> out;
  const int n = static_cast<int>(rows.size());
  out.push_back(chrome::FaintStyle().Render(
      fmt::format("{} · {}", transcript::oneLine(chrome::Safe(title)), n)));
  int shown = std::min(n, room - 1);
  const bool more = shown < n;
  // One more row gives way to the "+N more" line. With 30 rows and room 12, 11 would fit under the
  // heading, so 10 are shown and the last line reads "+20 more".
  if (more) shown = room - 2;
  // The mark and the space after it take two columns; the text gets the rest, but at least one.
  const int cut = std::max(sidebarWidth() - 2, 1);
  for (int i = 0; i < shown; ++i) {
    const daemon::PageRow& r = rows[static_cast<size_t>(i)];
    std::string text = transcript::oneLine(chrome::Safe(r.Text));
    // The ID is put in front only when it adds something to the text.
    if (!r.ID.empty() && r.ID != r.Text) text = "#" + chrome::Safe(r.ID) + " " + text;
    std::string mark;
    if (r.Tone == "muted") {
      mark = chrome::FaintStyle().Render("✓");
    } else if (r.Tone == "active") {
      mark = chrome::SuccessStyle().Render("●");
    } else if (r.Tone == "warning") {
      mark = chrome::WarningStyle().Render("!");
    } else {
      mark = chrome::FaintStyle().Render("○");
    }
    out.push_back(mark + " " + terminalui::Truncate(text, cut));
  }
  if (more) out.push_back(chrome::FaintStyle().Render(fmt::format("+{} more", n - shown)));
  return out;
}

// ---- the footer ----

std::string chatRecord::footerLine(const chrome::FooterRenderer& footer) const {
  const int w = chatWidth();
  auto [wide, narrow] = contextStat();
  // The key holds everything passed to the renderer, plus the renderer's address, so the footer is
  // rendered again only when one of them changes. From 90 columns on it uses the wide statistic.
  frameCache::footerKey key{w, keyHints(), w >= 90 ? wide : narrow, &footer};
  frameCache& cache = *frame;
  if (cache.footerReady && cache.footerKey_ == key) return cache.footer;
  cache.footer = footer(w, key.hints, key.status, false);
  cache.footerKey_ = std::move(key);
  cache.footerReady = true;
  return cache.footer;
}

std::string chatRecord::Keys(int width, const chrome::FooterRenderer& footer) const {
  return footer(width, keyHints(), "", false);
}

// The states are tested in order of precedence and the first match decides: terms, side question,
// completion list, effort selector, then the plain composer. Changing the order would show hints
// for a state that lies beneath another.
std::vector<chrome::Hint> chatRecord::keyHints() const {
  if (terms) return {{.Key = "enter", .Does = terms->proceed}, {.Key = "esc", .Does = terms->back}};
  if (btw.open) {
    std::vector<chrome::Hint> out{{.Key = "up down", .Does = "scroll"},
                                  {.Key = "pgup pgdown", .Does = "page"}};
    const std::string status = btw.exchange ? btw.exchange->Status : std::string();
    // Enter is offered only for an answered exchange that is not already being continued. While
    // one runs, esc cancels it rather than just closing the panel.
    if (status == "answered" && !btw.continuing)
      out.push_back({.Key = "enter", .Does = "continue"});
    out.push_back({.Key = "esc", .Does = status == "running" ? "cancel" : "close"});
    return out;
  }
  if (matches() > 0) {
    return {{.Key = "enter", .Does = TextArea.Value().starts_with("/") ? "run" : "complete"},
            {.Key = "up down", .Does = "select"},
            {.Key = "tab", .Does = "complete"},
            {.Key = "esc", .Does = "close"}};
  }
  // A filled option list is what marks the effort selector as open.
  if (!effortOptions.empty()) {
    return {{.Key = "enter", .Does = "apply"},
            {.Key = "up down", .Does = "select"},
            {.Key = "ctrl+x", .Does = "inherit"},
            {.Key = "esc", .Does = "cancel"}};
  }
  std::vector<chrome::Hint> out = {
      {.Key = "enter", .Does = "send"},
      {.Key = "/", .Does = "commands"},
      {.Key = "left", .Does = "sessions"},
      {.Key = "shift+up shift+down", .Does = "your messages"},
      {.Key = "pgup pgdown", .Does = "scroll"},
      {.Key = "ctrl+home ctrl+end", .Does = "first/last"},
      {.Key = "ctrl+j", .Does = "diffs"},
      {.Key = "ctrl+k", .Does = "compaction"},
      {.Key = "ctrl+o", .Does = "agents"},
      {.Key = "ctrl+n", .Does = "new session"},
      {.Key = "ctrl+g", .Does = "editor"},
      {.Key = "ctrl+v", .Does = "paste image"},
      {.Key = "ctrl+c", .Does = TextArea.Value().empty() ? "quit" : "clear"},
  };
  if (History && History->ShellCommands() > 0) {
    out.push_back({.Key = "ctrl+shift+o", .Does = "shell output"});
    out.push_back({.Key = "ctrl+shift+x", .Does = "stop shell"});
  }
  // A prompt still pending can be stopped too, even before the agent reports that it is running.
  if (Status.Running || !pendingUsers.empty()) out.push_back({.Key = "esc", .Does = "stop"});
  return out;
}

// ---- the context statistic ----

std::pair<std::string, std::string> chatRecord::contextStat() const {
  const daemon::Usage* u = Usage.get();
  std::string charge;
  if (u && u->Spent)
    charge = chrome::FaintStyle().Render(" · " + daemon::FormatCharge(u->Spent->Usd));
  // Figures from another model would mislead after a switch, so dashes replace them. The charge
  // stays, as it does not depend on the current model. An unknown model name on either side does
  // not count as a difference.
  if (!u || (!u->Model.empty() && !Model.empty() && u->Model != Model)) {
    return {chrome::FaintStyle().Render("—/— cached") + charge,
            chrome::FaintStyle().Render("—/—") + charge};
  }
  auto count = [](const std::optional<int64_t>& n) {
    // Absent and negative counts both show as a dash, which keeps an unknown figure apart from a
    // real 0.
    return n && *n >= 0 ? shortCount(*n) : std::string("—");
  };
  std::string wide, narrow;
  if (u->Size) {
    auto [w, n] = sizeStat(*u->Size);
    wide = chrome::TextStyle().Render(w);
    narrow = chrome::TextStyle().Render(n);
  } else {
    const std::string pair = chrome::TextStyle().Render(count(cachedNow(*u, wallMillis())) + "/" +
                                                        count(u->PromptTokens));
    wide = pair + chrome::FaintStyle().Render(" cached");
    narrow = pair;
  }
  std::string share;
  // A window of 0 or less is not a size to divide by: the share is unknown
  // then and is left out.
  if (const std::optional<int64_t> total = contextTokens(*u);
      total && window && *window > 0 && windowModel && *windowModel == u->Model) {
    // Rounds to the nearest whole percent: 45,300 of 200,000 tokens is 22.65 and shows as 23%. The
    // warning colour uses the rounded value, so it starts at 89.5%.
    const long p = std::lround(100.0 * static_cast<double>(*total) / static_cast<double>(*window));
    const std::string text = fmt::format("({}%)", p);
    share = " " + (p >= 90 ? chrome::WarningStyle() : chrome::FaintStyle()).Render(text);
  }
  return {wide + share + charge, narrow + share + charge};
}

}  // namespace veltra::chat
