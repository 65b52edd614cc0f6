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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/geometry.hpp"
#include "daemon/session.hpp"
#include "daemon/session_filter.hpp"
#include "tui/client/picker.hpp"
#include "tui/shared/rename.hpp"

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

// The display switches of the preview pane.
struct DisplayFlags {
  std::string AssistantName;
  bool Thinking = false;
  bool Tools = false;
};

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
  std::function<TimePoint()> now;                 // the clock; the system clock when unset
  std::map<std::string, int, std::less<>> section;
  std::map<std::string, size_t, std::less<>> sessionIndex;  // first index in raw
  std::map<std::string, bool, std::less<>> archivedIDs;
  TimePoint clickedAt{};
  std::string clickedID;
  std::string expandedID;
  std::vector<sessionListRow> visibleRows;
  std::string Workspace;
  std::string notice;
  // The last list, shared with the caller; order points into it.
  std::shared_ptr<const std::vector<daemon::Session>> raw;
  std::vector<const daemon::Session*> order;  // the main view in display order
  std::vector<sessionGroup> groups;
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

  // The search line's text.
  std::string SearchText() const { return SearchInput.Value(); }

  // Internal steps, public for the page's own drawing and tests.
  void rebuild();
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
// The section of the session's last activity: today since local midnight,
// this week for the six calendar days before, earlier before that or
// without activity.
int dateSection(const daemon::Session& session, TimePoint now);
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
