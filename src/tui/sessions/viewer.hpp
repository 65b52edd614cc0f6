// The sessions page's model: the daemon's sessions sorted into titled
// sections under four action rows, with a search line, a preview pane for
// the highlighted session and an archive view. The viewer never calls the
// daemon: the workspace hands it every fresh list (SetSessions) and carries
// out what the page asks for.
//
//   SessionViewer viewer = NewSessionViewer("/home/me/project");
//   viewer.SetSessions(sessions, nullptr);
//   viewer.SetSize(width, height);
//   std::vector<std::string> lines = viewer.column(width, height, viewer.clock());
#pragma once

#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/geometry.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/session_family.hpp"
#include "daemon/sessions/session_filter.hpp"
#include "daemon/stream/history.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/client/picker.hpp"
#include "tui/shared/rename.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::sessions {

using TimePoint = std::chrono::system_clock::time_point;

// The sections of the list, in display order.
enum Section : int {
  ActionSection = 0,
  PinnedSection = 1,
  MostUsedSection = 2,
  TodaySection = 3,
  ThisWeekSection = 4,
  EarlierSection = 5,
  ArchivedSection = 6,
};
inline constexpr int SectionCount = 7;

// The display switches of the preview pane (diffs and compaction stay off).
using DisplayFlags = transcript::DisplayFlags;

// ---- what the page asks of the workspace ----
// Pin, unpin, archive or restore a session, on the preferences as listed.
struct SessionPreferenceMsg {
  std::string ID;
  std::string Field;  // "pinned" or "archived"
  std::string ETag;
  bool Value = false;
  friend bool operator==(const SessionPreferenceMsg&, const SessionPreferenceMsg&) = default;
};
// Delete a session with its child sessions, on the condition as listed.
struct SessionDeleteMsg {
  std::string ID;
  daemon::SessionCondition Condition;
};
// Open the folder picker with the query ("~", "/", "@" or empty).
struct SessionFoldersMsg {
  std::string Query;
};

// ---- previews ----
// The session state a preview was read at: its activity in milliseconds
// and its transcript count.
struct previewStamp {
  int64_t activity = 0;
  int64_t count = 0;
  friend bool operator==(const previewStamp&, const previewStamp&) = default;
};
previewStamp stampOf(const daemon::Session& session);

// One read of a preview; a reply belongs to the preview only while this
// very record is its request.
struct previewRequest {
  std::string older;  // the cursor asked with; empty for the newest page
};

// The rows of one entry in a rendered preview.
struct previewSpan {
  std::string id;
  std::string kind;
  int64_t seq = 0;
  int start = 0;
  int end = 0;  // exclusive
};
// The rows of a list of entries and, when asked for, each entry's span.
struct previewRendering {
  std::vector<std::string> rows;
  std::vector<previewSpan> spans;
};
previewRendering renderPreview(const std::vector<transcript::HistoryEntry>& entries,
                               const transcript::TranscriptRenderer& renderer,
                               const DisplayFlags& flags, bool withSpans);
// The 8 lines of the logo, in the brand gradient.
std::vector<std::string> svLogo();

// One session's cached preview.
struct cachedPreview {
  std::shared_ptr<const previewRequest> request;  // the read in flight
  std::string older;                              // the next older page's cursor
  DisplayFlags flags;                             // what rows were drawn with
  std::vector<transcript::HistoryEntry> recent;   // the newest page alone
  std::vector<daemon::StreamEvent> events;        // all loaded, oldest first
  std::vector<transcript::HistoryEntry> entries;  // replayed from events
  std::vector<previewSpan> spans;
  std::vector<std::string> rows;
  int width = 0;  // 0: rows must be drawn again
  int height = 0;
  int offset = 0;  // rows scrolled up from the newest
  int maxOffset = 0;
  previewStamp stamp;
  bool expanded = false;
  bool olderFailed = false;
  bool loading = false;
  bool err = false;
  uint64_t used = 0;  // when it was last filed or shown: the least recent is evicted first
  size_t bytes = 0;   // the heap it held when last counted (previewBytes)
};
// An estimate of the heap a cached preview holds.
size_t previewBytes(cachedPreview& preview);
// The heap the cached previews may hold together (by previewBytes); beyond
// it the least recently used are evicted, down to three quarters of it, and
// read again when shown. The highlighted row's preview always stays.
inline constexpr size_t previewBudget = size_t{6} << 20;

// A history page read for a preview.
struct SessionPreviewMsg {
  Error Err;
  std::shared_ptr<const previewRequest> request;
  std::shared_ptr<const daemon::HistoryPage> page;
  std::string ID;
};
// The highlight rested on a row long enough to read its preview.
struct sessionPreviewTickMsg {
  std::string id;
};

// Where a filter chip was drawn on the chip line.
struct chipSpan {
  std::string token;
  int start = 0;
  int end = 0;  // exclusive
};

// Reads one history page of a session: the newest for an empty cursor.
using PreviewFetch =
    std::function<Result<daemon::HistoryPage>(std::string_view id, std::string_view older)>;

// Previews read through the session's history window: the newest page for
// an empty cursor, else the page the older cursor names.
PreviewFetch HistoryFetch(std::shared_ptr<daemon::Connection> conn);
// How long the highlight must rest before its preview is read.
inline constexpr auto previewRest = std::chrono::milliseconds(120);
// How many entries one preview read asks for.
inline constexpr int previewPageSize = 16;

// A run of consecutive Filtered rows of one section.
struct sessionGroup {
  int section = 0;
  int first = 0;  // index in Filtered of its first row
  int count = 0;
  friend bool operator==(const sessionGroup&, const sessionGroup&) = default;
};

// One line of the list column as last drawn: a row (id set), a heading
// (section above 0, no id), an overflow marker or a blank line.
struct sessionListRow {
  std::string id;
  int index = 0;  // in Filtered
  int section = 0;
  bool overflow = false;
  friend bool operator==(const sessionListRow&, const sessionListRow&) = default;
};

// Where the list's cells go at one list width; 0 drops a cell.
struct svWidths {
  int title = 0;
  int model = 0;
  int folder = 0;
  int age = 0;
  friend bool operator==(const svWidths&, const svWidths&) = default;
};
svWidths svLayout(int width);

struct SessionViewer : terminalclient::PickerModel {
  DisplayFlags previewFlags;
  std::shared_ptr<const daemon::Session> active;  // the viewer's copy of the open session
  PreviewFetch Fetch;                             // none: no previews
  std::function<TimePoint()> now;                 // the clock; the system clock when unset
  std::map<std::string, std::shared_ptr<cachedPreview>, std::less<>> previews;
  uint64_t previewUses = 0;  // the clock of cachedPreview::used
  // At least the bytes the previews hold: their sum when last counted plus
  // what was added since (a removal only lowers it).
  size_t previewHeld = 0;
  std::map<std::string, int, std::less<>> section;
  std::vector<int> itemSection;  // the section of each of Items, as rebuild made them
  std::map<std::string, size_t, std::less<>> sessionIndex;  // first index in raw
  std::map<std::string, bool, std::less<>> archivedIDs;
  TimePoint clickedAt{};
  std::string clickedID;
  std::string expandedID;
  std::vector<sessionListRow> visibleRows;
  std::string Workspace;
  std::string notice;
  chrome::Confirm confirm;  // the delete confirmation
  // The saved default filter, which the page's own conditions override.
  daemon::SessionFilter defaultFilter = daemon::ParseSessionQuery("-is:worktree -is:empty").Filter;
  // The last list, shared with the caller; order points into it.
  std::shared_ptr<const std::vector<daemon::Session>> raw;
  std::vector<const daemon::Session*> order;  // the main view in display order
  std::vector<sessionGroup> groups;
  std::vector<chipSpan> chipSpans;
  std::vector<daemon::FilterChip> Filter;
  daemon::SessionFilter typed;
  std::vector<int> typedOrder;
  std::string suggestDismissed;
  tuishared::RenameField rename;
  cellvane::Rectangle filterBounds{};
  cellvane::Rectangle listBounds{};
  cellvane::Rectangle detailBounds{};
  cellvane::Rectangle suggestionBounds{};
  int suggestionFirst = 0;
  int windowStart = 0;
  std::array<int, SectionCount> sectionCounts{};
  int suggestIdx = 0;
  bool stale = true;
  bool first = true;
  bool Loading = true;
  bool HasActive = false;
  bool ArchiveView = false;
  bool Saving = false;
  bool filterMenu = false;
  // The today count of the footer, kept until the list is rebuilt or local
  // midnight passes.
  uint64_t rebuilds = 0;
  uint64_t todayBuild = ~uint64_t{0};
  int todayCount = 0;
  TimePoint todayFrom{};
  TimePoint todayUntil{};

  // Takes a fresh list and the open session (or null). The rows are rebuilt
  // at once, except before the page was first updated or drawn.
  void SetSessions(std::shared_ptr<const std::vector<daemon::Session>> sessions,
                   const daemon::Session* open);
  void SetSessions(std::vector<daemon::Session> sessions, const daemon::Session* open);
  // Rebuilds the rows when the list or the view changed, keeping the
  // highlight; nothing otherwise.
  void ensure();
  void SetSize(int width, int height);
  TimePoint clock() const;
  // The listed (or open) session with the id, and whether there is one.
  std::pair<const daemon::Session*, bool> session(std::string_view id) const;
  // The section of a listed id; 0 for an action row or an unknown id.
  int sectionOf(std::string_view id) const;
  // How the viewer's folder is shown in the title.
  std::string workspacePlace() const;
  // The list column: exactly height lines of width columns.
  std::vector<std::string> column(int width, int height, TimePoint at);
  // Lays out visibleRows for a list of height lines.
  void measureListRows(int height);
  // The first list line shown in a window of height lines.
  int listWindowStart(int total, int cursorLine, int height) const;

  // The search line's blink; forgets the clicked row.
  terminalui::Cmd Init();
  // Applies a key, click, wheel, preview or other message; the command
  // carries what the page asks of the workspace.
  terminalui::Cmd Update(const terminalui::Msg& msg);
  void OpenArchive() { setArchive(true); }
  void CloseArchive() { setArchive(false); }
  daemon::SessionFilter TypedFilter() const { return typed; }
  terminalui::Cmd togglePin();
  terminalui::Cmd toggleArchive();
  void startRename();
  void switchGroup();
  void setArchive(bool on);
  // The token suggestions for the word at the search line's cursor.
  daemon::SessionTokenSuggestions suggestions() const;
  // The page: title, search line and chips, list, preview and footer.
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer);
  chrome::Page Page();
  // Every key hint, for the client's shortcut menu.
  std::string Keys(int width, const chrome::FooterRenderer& footer);
  std::string footer(const chrome::FooterRenderer& renderer, int width, TimePoint at);
  std::pair<std::string, bool> footerStatus(TimePoint at);
  std::string counts(TimePoint at);
  std::vector<chrome::Hint> hints() const;
  std::vector<chrome::Hint> rowActions() const;
  // The chip line under the search line (empty for none); records chipSpans.
  std::string filterChips();
  std::string filterChipAt(int x, int y) const;
  bool canShowFilterPopup() const;
  // The rendered page with the filter menu or the token completions drawn
  // over it; records suggestionBounds and suggestionFirst.
  std::string filterOverlay(std::string_view page);
  std::string floatPopup(std::string_view page, const std::vector<daemon::FilterSuggestion>& items,
                         int64_t anchor, bool menu);
  // The preview pane of the highlighted row: exactly height lines.
  std::vector<std::string> preview(int width, int height, TimePoint at);
  std::vector<std::string> actionPreview(int inner, int height,
                                         const terminalclient::PickerItem& item) const;
  // The visible window of the session's conversation rows.
  std::vector<std::string> transcript(int inner, int height, const daemon::Session& session);
  int pageWidth() const;
  int pageHeight() const;

  // Schedules the highlighted row's preview; none while nothing needs
  // reading.
  terminalui::Cmd PreviewCmd();
  bool fresh(std::string_view id) const;
  terminalui::Cmd fetchPreview(const std::string& id);
  terminalui::Cmd handlePreviewMsg(const SessionPreviewMsg& msg);
  void ForgetPreview(std::string_view id);
  // The wheel over the preview pane; may read an older page.
  terminalui::Cmd scrollPreview(bool up);
  void trimExpandedPreview();
  // Marks a preview used now and counts its bytes anew; once the previews
  // may hold more than previewBudget, evicts the least recently used.
  void holdPreview(cachedPreview& preview);
  // Recomputes Filter from the search text and the page's conditions.
  void syncChips();

  // The search line's text.
  std::string SearchText() const { return SearchInput.Value(); }

  // Internal steps, public for the page's own drawing and tests.
  void rebuild();
  std::string highlightedID() const;
  void focus(std::string_view id);
  void refilter();
  std::optional<terminalui::Cmd> handleKeyPress(const cellvane::KeyPressEvent& key,
                                                const std::string& before);
  std::optional<terminalui::Cmd> handleFilterMenuKey(const cellvane::KeyPressEvent& key,
                                                     const std::string& before);
  std::optional<terminalui::Cmd> handleSuggestionKey(const std::string& name,
                                                     const std::string& before);
  std::optional<terminalui::Cmd> handleShortcutKey(const cellvane::KeyPressEvent& key,
                                                   const std::string& before);
  terminalui::Cmd handleConfirmKey(const cellvane::KeyPressEvent& key);
  // Handled (with its command), or the message that takes its place.
  std::pair<std::optional<terminalui::Cmd>, terminalui::Msg> handleMouseClick(
      const cellvane::MouseClickEvent& click, const std::string& before,
      const terminalui::Msg& msg);
  std::pair<std::optional<terminalui::Cmd>, terminalui::Msg> handleMouseWheel(
      const cellvane::MouseWheelEvent& wheel, const terminalui::Msg& msg);
  terminalui::Cmd updatePicker(const terminalui::Msg& msg, const std::string& before);
  void toggleMenuToken(std::string_view token);
  void promoteToken(std::string_view token, int64_t start, int64_t end);
  void recordOrder(size_t field, bool keep);
  // Schedules the preview of a new highlight (before: the one before).
  terminalui::Cmd previewAfter(const std::string& before);
  terminalui::Cmd readPreview(const std::string& id, std::string older,
                              std::shared_ptr<const previewRequest> request) const;
  void rebuildGroups();
  bool archivedChip() const;
  std::string row(int sectionNo, bool selected, int width, const svWidths& widths,
                  const terminalclient::PickerItem& item, const daemon::Session& s,
                  TimePoint at) const;
  std::string actionRow(bool selected, int width, int titleWidth,
                        const terminalclient::PickerItem& item) const;
};

SessionViewer NewSessionViewer(std::string workspace);

// Daemon text made safe to show: escape sequences removed, every control
// character and every bidirectional embedding, override or isolate mark
// replaced by one blank.
std::string sessionText(std::string_view text);
// The session's display title; "Untitled session" for an empty one and for
// the daemon's placeholder "new session".
std::string sessionTitle(const daemon::Session& session);
// The two local midnights that a session's date section is judged by, for
// the day of a time: worked out once for a pass over a whole list, since
// each reads the time zone (a file check) while comparing with them costs
// nothing.
struct dateBounds {
  std::time_t today = 0;      // local midnight of the day
  std::time_t weekStart = 0;  // local midnight six calendar days before
};
dateBounds dateBoundsAt(TimePoint now);
// The section of the session's last activity: today since local midnight,
// this week for the six calendar days before, earlier before that or
// without activity.
int dateSection(const daemon::Session& session, const dateBounds& bounds);
// A session with a stream position that the assistant spoke in within the
// last hour.
bool warm(const daemon::Session& session, TimePoint now);
// The age of a time in seconds since the epoch: "now", "5m", "3h", "2d",
// "4w", "3mo"; "—" without a time.
std::string svCompactAge(std::optional<int64_t> seconds, TimePoint now);
// The model cell of a session row: where a moved session went, a pending
// move, or the model ("—" for none).
std::string rowModelCell(bool highlighted, int width, const daemon::Session& session);
// The heading of a section; empty for the action rows.
std::string_view sectionHeading(int section);

}  // namespace veltra::sessions
