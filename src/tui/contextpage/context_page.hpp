// The context inspector ("/context"): a read-only page of what the daemon
// has prepared as the next model request of a session. A few request facts
// (model, window, compaction, size, provider input) stand above the list
// of the request's sections; the selected section's details show beside
// it, and enter opens a reader that pages through one section's content.
// Nothing here writes to the daemon.
//
//   auto page = contextpage::NewContextInspectorModel(conn, sessionID);
//   page.SetSize(width, height);
//   terminalui::Cmd load = page.Init();
//   ... page.Update(msg) for every message; ContextDoneMsg leaves ...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/sessions/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::contextpage {

// The results of the two reads, and the page's exit.
struct contextSnapshotLoadedMsg {
  std::optional<daemon::ContextSnapshot> Snapshot;
  Error Err;
  int64_t Gen = 0;
};
struct contextPageLoadedMsg {
  Error Err;
  std::optional<daemon::ContextPage> Data;  // none when Err is set
  std::string SectionID;
  int64_t Page = 0;
  int64_t Gen = 0;
};
// The user left the page; the workspace returns where it came from.
struct ContextDoneMsg {};

// The reader of one section.
struct ContextDetail {
  daemon::ContextSection Section;            // copied from the snapshot when the reader opened
  int64_t Page = 0;                          // from 0
  std::optional<daemon::ContextPage> Value;  // none while the page loads
  std::string Error;                         // the last failed page read
  int Scroll = 0;                            // first content line shown
  int visible = 0;                           // content lines that fitted at the last draw
  std::vector<std::string> wrapped;          // the page content wrapped (cache)
  std::optional<daemon::ContextPage> wrappedFrom;
  int wrappedWidth = 0;
};

struct ContextInspectorModel : terminalclient::ListView, chrome::PageStatus {
  std::shared_ptr<daemon::Connection> Conn;  // may be null
  std::string SessionID;
  // None before the first answer, after a failed first read and during a
  // refresh.
  std::optional<daemon::ContextSnapshot> Snapshot;
  // The open section reader; none while the section list shows.
  std::optional<ContextDetail> Detail;

  void SetSize(int width, int height);
  terminalui::Cmd Init() const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer);
  chrome::Page Page();
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  terminalui::Cmd loadSnapshotCmd() const;
  terminalui::Cmd loadPageCmd(std::string sectionID, int64_t page) const;

  // The fact rows above the section list, made for width.
  std::vector<std::string> requestFacts(int width) const;
  // The list area: the facts (with the "read-only" note when there is room)
  // and the section rows under them, exactly height rows.
  std::vector<std::string> listArea(int width, int height) const;
  // The reader's head rows and content lines, exactly height rows; keeps
  // visible and the wrapped lines.
  std::vector<std::string> readerRows(int width, int height);

 private:
  void setSections();
  terminalui::Cmd listKey(const cellvane::KeyPressEvent& k);
  terminalui::Cmd readerKey(const cellvane::KeyPressEvent& k);
  std::string listFooter(const chrome::FooterRenderer& footer, int width) const;
  int maxScroll() const;
  terminalui::Cmd turnPage(int64_t page);
};

ContextInspectorModel NewContextInspectorModel(std::shared_ptr<daemon::Connection> conn,
                                               std::string sessionID);

// The number with thousands separators, a blank and the word, with "s"
// unless the number is 1: "12,345 tokens", "1 page".
std::string countedIn(int64_t n, std::string_view word);
// The size facts of a compaction state's size record, as label and value.
std::vector<std::pair<std::string, std::string>> sizeFacts(const daemon::Size& size);
// "corrected ×1.23 from reported usage", or the provisional form.
std::string correctionText(const daemon::SizeCorrection& correction);
// Content wrapped at blanks and hyphens to width, long words broken, then
// split at line feeds; the content is sanitised first (it is the daemon's).
std::vector<std::string> wrapContextContent(std::string_view content, int width);

}  // namespace veltra::contextpage
