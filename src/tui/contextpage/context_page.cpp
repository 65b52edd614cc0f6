/*
 * Drives a two-level screen: a filterable list of the sections of a prepared request, and a reader
 * that shows one section a page at a time. Loads run as commands that capture copies of what they
 * need and come back to Update as messages. Each load carries the Generation current when its
 * command was built, and starting or leaving a load raises it, so a late page reply no longer
 * matches and is dropped. Detail decides the level: while it is set, keys and drawing go to the
 * reader. Drawing also feeds input, since readerRows stores the wrapped lines and visible height
 * that scrolling is limited by.
 */
#include "tui/contextpage/context_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::contextpage {
namespace {

using cellvane::KeyPressEvent;

// Both load commands report this when they hold no connection, so a null Conn becomes an error
// message and not a call through a null pointer.
constexpr std::string_view kNoConnection = "daemon connection unavailable";

// Writes n with a comma before each group of three digits counted from the right. For 1234567
// there are seven digits, so commas go in where six and three digits remain: "1,234,567". The sign
// is set aside first and so never counts as a digit: -1500 gives "-1,500".
std::string grouped(int64_t n) {
  const bool negative = n < 0;
  // Negating after the cast to unsigned gives the magnitude even of the smallest int64_t, whose
  // signed negation would overflow.
  std::string digits = fmt::format("{}", negative ? -static_cast<uint64_t>(n) : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

// Keeps the order of rows. They are taken by value so the strings can be moved out: a temporary
// costs no string copies, a named vector is copied and stays intact.
void append(std::vector<std::string>& to, std::vector<std::string> rows) {
  for (std::string& r : rows) to.push_back(std::move(r));
}

// Any status outside the three known ones, the empty one included, reads as "state unavailable".
std::string compactionWords(std::string_view status) {
  if (status == "compacted") return "applied";
  if (status == "not_needed") return "not needed";
  if (status == "not_configured") return "not configured";
  return "state unavailable";
}

std::string title() {
  return chrome::GradientText("✦ veltra", true) + " " + chrome::TextStyle().Render("/context");
}

// The rows for one section, built afresh for the width asked for. A blank row and the preview are
// added only when there is preview text.
std::vector<std::string> sectionDetails(const daemon::ContextSection& s, int width) {
  std::vector<std::string> rows = terminalclient::paneTitle(chrome::Safe(s.Label), "", width);
  append(rows, terminalclient::factRows("source", chrome::Safe(s.Source), width));
  append(rows, terminalclient::factRows("items", countedIn(s.ItemCount, "item"), width));
  append(rows, terminalclient::factRows("bytes", countedIn(s.ByteCount, "measured byte"), width));
  append(rows,
         terminalclient::factRows(
             "pages", s.Pages > 0 ? countedIn(s.Pages, "page") : "content unavailable", width));
  if (!s.Preview.empty()) {
    rows.emplace_back();
    append(rows, terminalclient::factRows("preview", chrome::Safe(s.Preview), width));
  }
  rows.emplace_back();
  append(rows, terminalclient::paneNote("enter reads this section a page at a time", width));
  return rows;
}

// The key is the section's ID, which listKey later looks up in Snapshot to open the reader. The
// number shown is i + 1, so the section at index 0 reads "1.".
terminalclient::ListEntry sectionEntry(int i, const daemon::ContextSection& s) {
  terminalclient::ListEntry e;
  e.key = s.ID;
  e.lead = chrome::FaintStyle().Render(fmt::format("{}.", i + 1));
  e.name = chrome::Safe(s.Label);
  e.desc = chrome::Safe(s.Source);
  e.tag = s.Pages < 1 ? chrome::FaintStyle().Render("no content")
                      : chrome::TextStyle().Render(countedIn(s.Pages, "page"));
  e.search = {chrome::Safe(s.Kind), chrome::Safe(s.Preview)};
  // The closure owns a copy of the section, so it stays valid after Snapshot is reset or replaced.
  e.detail = [s](int width) { return sectionDetails(s, width); };
  return e;
}

// The message is kept in the command and copied out on each run, so running the command twice
// delivers it twice.
terminalui::Cmd deliver(terminalui::Msg msg) {
  return [msg = std::move(msg)]() -> terminalui::Msg { return msg; };
}

}  // namespace

// Adds an "s" for every count but exactly 1: "0 tokens", "1 token", "1,200 tokens". The word must
// therefore form its plural with a plain "s".
std::string countedIn(int64_t n, std::string_view word) {
  return fmt::format("{} {}{}", grouped(n), word, n == 1 ? "" : "s");
}

// PerMille is the factor times 1000, shown with two decimals that are cut off, not rounded: 1057
// gives 1 and 57 / 10 = 5, padded to "×1.05".
std::string correctionText(const daemon::SizeCorrection& c) {
  const std::string factor = fmt::format("×{}.{:02}", c.PerMille / 1000, (c.PerMille % 1000) / 10);
  if (c.Calibrated) return "corrected " + factor + " from reported usage";
  return "provisional correction " + factor + " after " + countedIn(c.Reports, "report");
}

// Returns label and value pairs in drawing order. With both a measurement and an estimate, the
// size comes first and each source gets its own row. With just one, its text takes the "size" row,
// so the number isn't shown twice. With neither, the bare token count stands alone.
std::vector<std::pair<std::string, std::string>> sizeFacts(const daemon::Size& size) {
  std::string measured, estimated;
  if (size.Measured) {
    measured = countedIn(size.Measured->Tokens, "token") +
               (size.Measured->Counted ? " counted by the provider"
                                       : " from the provider's reported usage");
  }
  if (size.Estimated) {
    estimated = countedIn(size.Estimated->Tokens, "token") + " estimated";
    if (size.Estimated->Correction) {
      estimated += " · " + correctionText(*size.Estimated->Correction);
    }
  }
  if (size.Measured && size.Estimated) {
    return {{"size", countedIn(size.Tokens, "token")},
            {"measured", measured},
            {"estimated", estimated}};
  }
  if (size.Measured) return {{"size", measured}};
  if (size.Estimated) return {{"size", estimated}};
  return {{"size", countedIn(size.Tokens, "token")}};
}

std::vector<std::string> wrapContextContent(std::string_view content, int width) {
  std::vector<std::string> out;
  // Content goes through Safe before wrapping, so the lines are broken on the text that is drawn.
  // A width of 0 or less wraps at 1.
  const std::string wrapped = terminalui::WordWrap(chrome::Safe(content), std::max(width, 1), "-");
  // Each line is copied into its own string because wrapped ends with this function.
  for (std::string_view line : terminalui::SplitLines(wrapped)) out.emplace_back(line);
  return out;
}

// Loading and Generation are set here because Init is const and only builds the command. The
// command captures this Generation, so it must be in place before Init is called.
ContextInspectorModel NewContextInspectorModel(std::shared_ptr<daemon::Connection> conn,
                                               std::string sessionID) {
  ContextInspectorModel m;
  m.input = terminalclient::newFilter("find a section");
  m.Conn = std::move(conn);
  m.SessionID = std::move(sessionID);
  m.Generation = chrome::nextPageGeneration();
  m.Loading = true;
  return m;
}

void ContextInspectorModel::SetSize(int width, int height) {
  PageStatus::SetSize(width, height);
  setSize(width, height);
}

terminalui::Cmd ContextInspectorModel::Init() const { return loadSnapshotCmd(); }

// The command reads nothing from the model when it runs: it holds the connection's shared pointer,
// the generation and the session ID. A failure travels back in Err, so Update handles both
// outcomes in one place.
terminalui::Cmd ContextInspectorModel::loadSnapshotCmd() const {
  return [conn = Conn, gen = Generation, id = SessionID]() -> terminalui::Msg {
    contextSnapshotLoadedMsg msg;
    msg.Gen = gen;
    if (!conn) {
      msg.Err = New(std::string(kNoConnection));
      return msg;
    }
    Result<daemon::ContextSnapshot> snap =
        daemon::GetContextSnapshot(Context::Background(), conn.get(), id);
    if (snap.ok()) {
      msg.Snapshot = std::move(snap).value();
    } else {
      msg.Err = snap.error();
    }
    return msg;
  };
}

// The snapshot ID is copied when the command is built, so the page is asked for from the snapshot
// the list was showing then. Section and page are echoed in the reply for Update to match against
// the open reader.
terminalui::Cmd ContextInspectorModel::loadPageCmd(std::string sectionID, int64_t page) const {
  return [conn = Conn, gen = Generation, id = SessionID,
          snapshot = Snapshot ? Snapshot->SnapshotID : std::string(),
          section = std::move(sectionID), page]() -> terminalui::Msg {
    contextPageLoadedMsg msg;
    msg.SectionID = section;
    msg.Page = page;
    msg.Gen = gen;
    if (!conn) {
      msg.Err = New(std::string(kNoConnection));
      return msg;
    }
    Result<daemon::ContextPage> got =
        daemon::GetContextPage(Context::Background(), conn.get(), id, snapshot, section, page);
    if (got.ok()) {
      msg.Data = std::move(got).value();
    } else {
      msg.Err = got.error();
    }
    return msg;
  };
}

// Rebuilds the rows from Snapshot, so it must run after Snapshot is assigned. Without a snapshot
// the list becomes empty.
void ContextInspectorModel::setSections() {
  std::vector<terminalclient::ListEntry> entries;
  if (Snapshot) {
    for (size_t i = 0; i < Snapshot->Sections.size(); ++i) {
      entries.push_back(sectionEntry(static_cast<int>(i), Snapshot->Sections[i]));
    }
  }
  setRows(std::move(entries));
}

terminalui::Cmd ContextInspectorModel::Update(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<contextSnapshotLoadedMsg>()) {
    // When settle returns false the reply changes neither the snapshot nor the rows.
    if (!settle(m->Gen, m->Err, Loading)) return {};
    Snapshot = m->Snapshot;
    Error.clear();
    setSections();
    return {};
  }
  if (const auto* m = msg.As<contextPageLoadedMsg>()) {
    // The reply must match the generation, section and page of the reader that is open now. One
    // for a closed reader or a page already turned away from is dropped.
    if (m->Gen != Generation || !Detail || Detail->Section.ID != m->SectionID ||
        Detail->Page != m->Page) {
      return {};
    }
    if (m->Err) {
      Detail->Error = chrome::Safe(m->Err.Message());
    } else {
      Detail->Value = m->Data;
      Detail->Error.clear();
    }
    return {};
  }
  // An open reader takes every key press, so none reaches the list or its filter. Other messages
  // go to the list's update at either level.
  if (const auto* k = msg.As<KeyPressEvent>()) return Detail ? readerKey(*k) : listKey(*k);
  return update(msg);
}

// Keys not handled here fall through to update.
terminalui::Cmd ContextInspectorModel::listKey(const KeyPressEvent& k) {
  const std::string name = k.String();
  if (name == "enter") {
    const terminalclient::ListEntry* entry = highlighted();
    // Snapshot is empty while a snapshot load runs, so enter can't raise the generation under that
    // load and make its reply stale.
    if (!entry || !Snapshot) return {};
    for (const daemon::ContextSection& s : Snapshot->Sections) {
      if (s.ID != entry->key) continue;
      // Leaves before any state changes, so a section without pages never opens an empty reader.
      if (s.Pages < 1) return {};
      Detail = ContextDetail{};
      Detail->Section = s;
      // Must come before loadPageCmd, which captures Generation; raised afterwards, the page's own
      // reply would be dropped as stale.
      Generation = chrome::nextPageGeneration();
      return loadPageCmd(s.ID, 0);
    }
    return {};
  }
  if (name == "ctrl+r") {
    Loading = true;
    // Rows and snapshot are dropped together, so no row is left whose section can't be found.
    Snapshot.reset();
    Error.clear();
    setRows({});
    Generation = chrome::nextPageGeneration();
    return loadSnapshotCmd();
  }
  if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") return deliver(ContextDoneMsg{});
  return update(k);
}

// The largest first line that still fills the view: 50 wrapped lines with 18 visible give 32. It
// is 0 when all lines fit. Both numbers date from the last readerRows.
int ContextInspectorModel::maxScroll() const {
  if (!Detail) return 0;
  return std::max(static_cast<int>(Detail->wrapped.size()) - Detail->visible, 0);
}

// Detail must be set. Pages count from 0, so with 3 pages 0 to 2 are accepted; any other number
// leaves the reader as it is and loads nothing.
terminalui::Cmd ContextInspectorModel::turnPage(int64_t page) {
  if (page < 0 || page > Detail->Section.Pages - 1) return {};
  Detail->Page = page;
  // No Value and no Error together mean "loading" to readerRows, so both are cleared before the
  // new load.
  Detail->Value.reset();
  Detail->Scroll = 0;
  Detail->Error.clear();
  Generation = chrome::nextPageGeneration();
  return loadPageCmd(Detail->Section.ID, page);
}

terminalui::Cmd ContextInspectorModel::readerKey(const KeyPressEvent& k) {
  const std::string name = k.String();
  // A page jump moves by the rows last drawn, and by at least one, so pgup and pgdown still move
  // when nothing was visible.
  const int step = std::max(Detail->visible, 1);
  int by = 0;
  if (name == "up") by = -1;
  if (name == "down") by = 1;
  if (name == "pgup") by = -step;
  if (name == "pgdown") by = step;
  if (by != 0) {
    Detail->Scroll = std::clamp(Detail->Scroll + by, 0, maxScroll());
    return {};
  }
  if (name == "left") return turnPage(Detail->Page - 1);
  if (name == "right") return turnPage(Detail->Page + 1);
  if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") {
    // A page still loading is ignored by the new generation.
    Detail.reset();
    Generation = chrome::nextPageGeneration();
  }
  return {};
}

// A pending request yields just its "request" fact, with the reason if there is one. Otherwise
// optional values add a row only when present, so the row count varies and listArea must measure
// it.
std::vector<std::string> ContextInspectorModel::requestFacts(int width) const {
  std::vector<std::string> rows;
  if (!Snapshot) return rows;
  const daemon::ContextSnapshot& s = *Snapshot;
  auto fact = [&](std::string_view label, std::string_view value) {
    append(rows, terminalclient::factRows(label, value, width));
  };
  if (s.State == "pending") {
    std::string value = "not prepared for this running session yet";
    if (!s.Reason.empty()) value += ". " + chrome::Safe(s.Reason);
    fact("request", value);
    return rows;
  }
  std::string model = chrome::Safe(s.Model);
  if (!s.Provider.empty()) model = chrome::Safe(s.Provider) + " · " + model;
  if (!s.Protocol.empty()) model += " · " + chrome::Safe(s.Protocol);
  fact("model", model);
  fact("window", s.ContextWindowTokens
                     ? countedIn(*s.ContextWindowTokens, "token") + " (configured)"
                     : std::string("not reported"));
  const daemon::CompactionState& c = s.Compaction;
  fact("compact", (c.Strategy.empty() ? std::string("none") : chrome::Safe(c.Strategy)) + " · " +
                      compactionWords(c.Status));
  if (c.TriggerTokens) fact("trigger", "compacts at " + countedIn(*c.TriggerTokens, "token"));
  if (c.Size) {
    for (const auto& [label, value] : sizeFacts(*c.Size)) fact(label, value);
  }
  if (c.ProviderInputTokens) {
    std::string input = countedIn(*c.ProviderInputTokens, "token") + " from provider";
    if (c.ProviderCachedInputTokens) {
      input += " · " + countedIn(*c.ProviderCachedInputTokens, "cached token");
    }
    fact("input", input);
  }
  return rows;
}

// Facts give way to the list when space is short. With 4 facts, a height below 8 shows none, 8 to
// 11 shows them, and 12 or more adds the read-only note and a blank row.
std::vector<std::string> ContextInspectorModel::listArea(int width, int height) const {
  const std::vector<std::string> facts = requestFacts(width - 2);
  const int n = static_cast<int>(facts.size());
  std::vector<std::string> top;
  if (height >= n + 4) {
    top = facts;
    if (height >= n + 8) {
      append(top, terminalclient::paneNote("read-only", width - 2));
      top.emplace_back();
    }
  }
  for (std::string& row : top) row = chrome::Cell("  " + row, width, false);
  // Offset is the number of rows above the list. It and rest are taken from top before top is
  // moved into rows.
  if (pick) pick->Offset = static_cast<int>(top.size());
  const int rest = std::max(height - static_cast<int>(top.size()), 1);
  std::vector<std::string> rows = std::move(top);
  append(rows, list(width, rest < 2 ? 1 : rest));
  // Pads or cuts to exactly height rows; a negative height gives none.
  rows.resize(static_cast<size_t>(std::max(height, 0)));
  return rows;
}

// Detail must be set. Not const, because it refreshes the wrapped lines, the visible height and
// the scroll position that readerKey uses.
std::vector<std::string> ContextInspectorModel::readerRows(int width, int height) {
  ContextDetail& d = *Detail;
  std::vector<std::string> rows;
  rows.push_back(chrome::FaintStyle().Render(
      fmt::format("{} · page {}/{} · {}", chrome::Safe(d.Section.Source), d.Page + 1,
                  d.Section.Pages, countedIn(d.Section.ByteCount, "byte"))));
  if (!d.Error.empty()) {
    rows.push_back(chrome::FailureStyle().Render(d.Error));
  } else if (!d.Value) {
    rows.push_back(chrome::FaintStyle().Render("loading inspectable prepared content…"));
  } else {
    if (!d.Value->Omitted.empty()) {
      rows.push_back(chrome::WarningStyle().Render("omitted: " + chrome::Safe(d.Value->Omitted)));
    }
    rows.emplace_back();
  }
  // Two columns are kept for the indent added to each line: width 80 wraps at 78. A width below 2
  // falls back to 76.
  const int wrapWidth = width < 2 ? 76 : std::max(width - 2, 1);
  // Wrapping is redone only when the width, the content or the page changed, so scrolling reuses
  // the stored lines. Without a Value the stored lines are dropped, so an old page can't show
  // under the loading or error row.
  if (!d.Value) {
    d.wrapped.clear();
    d.wrappedFrom.reset();
  } else if (!d.wrappedFrom || d.wrappedWidth != wrapWidth ||
             d.wrappedFrom->Content != d.Value->Content || d.wrappedFrom->Page != d.Value->Page) {
    d.wrapped = wrapContextContent(d.Value->Content, wrapWidth);
    d.wrappedFrom = d.Value;
    d.wrappedWidth = wrapWidth;
  }
  const int head = static_cast<int>(rows.size());
  d.visible = std::max(height - head, 0);
  // A taller window or a narrower text can leave Scroll past the new end, so it is clamped again
  // once visible and wrapped are current.
  d.Scroll = std::clamp(d.Scroll, 0, maxScroll());
  for (int i = d.Scroll; i < static_cast<int>(d.wrapped.size()) && i < d.Scroll + d.visible; ++i) {
    rows.push_back("  " + d.wrapped[static_cast<size_t>(i)]);
  }
  rows.resize(static_cast<size_t>(std::max(height, head)));
  // Only happens when the head rows alone exceed height: with 2 head rows and height 1, the second
  // is cut.
  if (static_cast<int>(rows.size()) > height) rows.resize(static_cast<size_t>(std::max(height, 0)));
  return rows;
}

std::string ContextInspectorModel::listFooter(const chrome::FooterRenderer& footer,
                                              int width) const {
  const std::vector<chrome::Hint> hints = {{.Key = "up down", .Does = "select"},
                                           {.Key = "enter", .Does = "inspect"},
                                           {.Key = "ctrl+r", .Does = "refresh"},
                                           {.Key = "esc", .Does = "back"}};
  // An error wins over loading, and loading over the section count. Only an error sets keep.
  std::string status;
  bool keep = false;
  if (!Error.empty()) {
    status = chrome::FailureStyle().Render(Error);
    keep = true;
  } else if (Loading) {
    status = chrome::FaintStyle().Render("loading…");
  } else if (Snapshot) {
    status = chrome::FaintStyle().Render(fmt::format("{} section{}", Snapshot->Sections.size(),
                                                     Snapshot->Sections.size() == 1 ? "" : "s"));
  }
  return footer(width, hints, status, keep);
}

std::string ContextInspectorModel::Keys(int width, const chrome::FooterRenderer& footer) const {
  if (Detail) {
    return footer(width,
                  {{.Key = "up down", .Does = "scroll"},
                   {.Key = "pgup pgdown", .Does = "jump"},
                   {.Key = "left right", .Does = "page"},
                   {.Key = "esc", .Does = "back"}},
                  "", false);
  }
  return listFooter(footer, width);
}

// The List callbacks hold this, so the model must stay alive and in place for as long as the
// returned page may be drawn.
chrome::Page ContextInspectorModel::PageWithFooter(const chrome::FooterRenderer& footer) {
  const int width = std::max(Width, 1);
  if (Detail) {
    chrome::Page page;
    page.Title = title();
    page.Meta = chrome::FaintStyle().Render(chrome::Safe(Detail->Section.Label));
    page.List = [this](int w, int h) { return readerRows(w, h); };
    page.Footer = Keys(width, footer);
    return page;
  }
  // Loading is tested before the missing snapshot, which would otherwise read as "no prepared
  // request" during the first load and each refresh.
  if (Loading && !Snapshot) {
    Empty = "loading prepared request snapshot…";
  } else if (!Snapshot) {
    Empty = "no prepared request to inspect";
  } else if (Snapshot->State == "pending") {
    Empty = "sections appear once a request is prepared";
  } else {
    Empty = "the prepared request contains no inspectable sections";
  }
  chrome::Page page =
      frame(title(), chrome::FaintStyle().Render("prepared request"), listFooter(footer, width));
  page.List = [this](int w, int h) { return listArea(w, h); };
  return page;
}

chrome::Page ContextInspectorModel::Page() { return PageWithFooter(chrome::FooterLine); }

}  // namespace veltra::contextpage
