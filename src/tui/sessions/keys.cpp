// The input side of the sessions page: keys, clicks and the wheel, the
// filter menu and token suggestions, and the actions on a session, each of
// which leaves as a message for the workspace.
#include <algorithm>

#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {
namespace {

using cellvane::KeyPressEvent;
using terminalclient::PickerItem;

constexpr auto doubleClick = std::chrono::milliseconds(500);

// Lets a mouse action stand in for a key, so clicks and the wheel run through the same handlers as
// the keyboard.
terminalui::Msg keyPress(int32_t code) {
  KeyPressEvent key;
  key.Code = code;
  return key;
}

terminalui::Cmd send(terminalui::Msg msg) {
  return [msg = std::move(msg)]() -> terminalui::Msg { return msg; };
}

// An empty command is dropped rather than batched, so the result is empty only when both are.
terminalui::Cmd combine(terminalui::Cmd a, terminalui::Cmd b) {
  if (!a) return b;
  if (!b) return a;
  return terminalui::Batch({std::move(a), std::move(b)});
}

// Min is inside and Max is outside, so a rectangle of no height or width holds no point.
bool inside(const cellvane::Rectangle& r, int x, int y) {
  return x >= r.Min.X && x < r.Max.X && y >= r.Min.Y && y < r.Max.Y;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

std::string SessionViewer::highlightedID() const {
  const PickerItem* item = Highlighted();
  return item ? item->ID : "";
}

// An id that is not in the filtered list leaves the cursor where it was.
void SessionViewer::focus(std::string_view id) {
  for (size_t i = 0; i < Filtered.size(); ++i) {
    if (Filtered[i].ID == id) {
      Cursor = static_cast<int>(i);
      return;
    }
  }
}

void SessionViewer::refilter() {
  applyFilter();
  rebuildGroups();
}

// Forgets the last click, so one from an earlier visit cannot count as the first half of a double
// click.
terminalui::Cmd SessionViewer::Init() {
  clickedID.clear();
  ensure();
  // The line is focused already when it blinks again on a later visit.
  (void)SearchInput.Focus();
  return PickerModel::Init();
}

// Esc stores the text it was pressed on, and the popup stays away while the line still reads the
// same. Once suggestDismissed is cleared it equals an empty line, so an empty line offers nothing
// either.
daemon::SessionTokenSuggestions SessionViewer::suggestions() const {
  std::string text = SearchText();
  if (ArchiveView || text == suggestDismissed) return {};
  return daemon::SuggestSessionTokensAt(text, SearchInput.Position());
}

// Rebuilds Filter from the default filter, the tokens held in typed and those still in the search
// text. It has to run after a change to either of the last two, and it does not refilter the list
// itself.
void SessionViewer::syncChips() {
  daemon::ParsedSessionQuery query = daemon::ParseSessionQuery(SearchText());
  daemon::SessionFilter own = typed.Over(query.Filter);
  daemon::SessionFilter applied = daemon::AppliedFilter(defaultFilter, query.Text, own);
  Filter = applied.Chips(own);
}

// typedOrder holds each field at most once, latest last, because backspace on an empty line
// removes the last one. With 1, 3 recorded, keeping 1 again gives 3, 1; with keep false the field
// is only removed.
void SessionViewer::recordOrder(size_t field, bool keep) {
  int f = static_cast<int>(field);
  typedOrder.erase(std::remove(typedOrder.begin(), typedOrder.end(), f), typedOrder.end());
  if (keep) typedOrder.push_back(f);
}

// Moves tokens out of the search text into typed before toggling, so the toggle sees them. The
// added space ends the last word, so a token typed without a space after it is taken as complete.
// The caller refilters.
void SessionViewer::toggleMenuToken(std::string_view token) {
  daemon::ExtractedTokens found = daemon::ExtractCompletedTokens(SearchText() + " ");
  if (found.Extracted) {
    typed = typed.Over(found.Filter);
    for (size_t field : found.Indexes) recordOrder(field, true);
    SearchInput.SetValue(trimmed(found.Text));
    SearchInput.CursorEnd();
  }
  // Parsed again because the text may just have lost its tokens; the inherited defaults have to
  // match what is left.
  daemon::ParsedSessionQuery query = daemon::ParseSessionQuery(SearchText());
  daemon::SessionFilter inherited =
      daemon::InheritedDefaults(defaultFilter, query.Text, typed.Over(query.Filter));
  daemon::SessionFilter::ToggleResult toggled = typed.ToggleToken(token, inherited);
  typed = toggled.Filter;
  recordOrder(toggled.Index, toggled.Set);
  syncChips();
}

// The start and end are offsets into the current search text, so the text must not change between
// asking for suggestions and this call. A token that cannot be set leaves both text and filter as
// they were.
void SessionViewer::promoteToken(std::string_view token, int64_t start, int64_t end) {
  daemon::SessionFilter::SetResult set = typed.SetToken(token);
  if (!set.OK) return;
  typed = set.Filter;
  recordOrder(set.Index, true);
  daemon::RemovedSpan cut = daemon::RemoveSessionSpan(SearchText(), start, end);
  SearchInput.SetValue(cut.Text);
  SearchInput.SetCursor(static_cast<int>(cut.Cursor));
  syncChips();
}

// Saving blocks a second pin or archive request while one is marked as under way. The message
// carries the ETag of the known session; for one that is not found the tag is empty and the
// request is to pin.
terminalui::Cmd SessionViewer::togglePin() {
  const PickerItem* item = Highlighted();
  if (!item || sectionOf(item->ID) == ActionSection || ArchiveView || Saving) return nullptr;
  auto [s, found] = session(item->ID);
  Saving = true;
  SessionPreferenceMsg msg{item->ID, "pinned", found ? s->ETag : "", !(found && s->Pinned)};
  return send(msg);
}

// Unlike pinning, this also works in the archive view, where it asks to bring the session back.
// The present state comes from archivedIDs, not from the session record.
terminalui::Cmd SessionViewer::toggleArchive() {
  const PickerItem* item = Highlighted();
  if (!item || sectionOf(item->ID) == ActionSection || Saving) return nullptr;
  auto [s, found] = session(item->ID);
  bool archived = archivedIDs.contains(item->ID);
  Saving = true;
  SessionPreferenceMsg msg{item->ID, "archived", found ? s->ETag : "", !archived};
  return send(msg);
}

void SessionViewer::startRename() {
  const PickerItem* item = Highlighted();
  if (!item) return;
  auto [s, found] = session(item->ID);
  if (!found) return;
  std::string title = sessionTitle(*s);
  if (title == "Untitled session") title.clear();
  rename.Open(item->ID, title, "Name this session");
  rename.ETag = s->ETag;
}

// Jumps between two halves of the list. From a row in a section up to MostUsedSection it goes to
// the first row past those sections, or stays if there is none. From elsewhere it goes to the
// first pinned or most used row, and to the first action row only when neither exists. The test
// relies on the numeric order of the section constants.
void SessionViewer::switchGroup() {
  auto favourite = [this](const PickerItem& item) { return sectionOf(item.ID) <= MostUsedSection; };
  const PickerItem* item = Highlighted();
  if (item && favourite(*item)) {
    for (size_t i = 0; i < Filtered.size(); ++i) {
      if (!favourite(Filtered[i])) {
        Cursor = static_cast<int>(i);
        return;
      }
    }
    return;
  }
  int action = -1;
  for (size_t i = 0; i < Filtered.size(); ++i) {
    int s = sectionOf(Filtered[i].ID);
    if (s == PinnedSection || s == MostUsedSection) {
      Cursor = static_cast<int>(i);
      return;
    }
    if (s == ActionSection && action < 0) action = static_cast<int>(i);
  }
  if (action >= 0) Cursor = action;
}

// The search line is emptied before syncChips reads it, and the list is marked stale before
// ensure. The cursor is placed after ensure, since focus looks through Filtered; on leaving, it
// lands on the archive entry, or on row 0 if that is not listed.
void SessionViewer::setArchive(bool on) {
  bool leaving = ArchiveView && !on;
  ArchiveView = on;
  confirm.Dismiss();
  SearchInput.SetValue("");
  filterMenu = false;
  if (leaving) syncChips();
  stale = true;
  ensure();
  Cursor = 0;
  if (leaving) focus("archive");
  trimExpandedPreview();
}

// A key that does not confirm gives an empty command, which the caller still takes as handled, so
// nothing typed here reaches the list.
terminalui::Cmd SessionViewer::handleConfirmKey(const KeyPressEvent& key) {
  if (!confirm.Key(key)) return nullptr;
  // Copied before Dismiss, since the target is needed after the prompt is closed.
  std::string target = confirm.Target;
  confirm.Dismiss();
  // The prompt names no session, and a new list may have moved the
  // highlight while it was open: delete only the session it was asked for.
  if (highlightedID() != target) return nullptr;
  auto [s, found] = session(target);
  SessionDeleteMsg msg{target, {}};
  // Ties the delete to the state of the session last seen here; without a record the condition
  // stays empty.
  if (found) msg.Condition = {s->ETag, s->FamilyRevision};
  return send(msg);
}

// In the key handlers an empty command means the key was used and there is nothing to run, while
// nullopt passes it on to the next handler. Space toggles and keeps the menu open, enter toggles
// and closes it. A key the menu does not know closes it and then acts as usual, so typing goes
// straight to the search line.
std::optional<terminalui::Cmd> SessionViewer::handleFilterMenuKey(const KeyPressEvent& key,
                                                                  const std::string& before) {
  const int entries = static_cast<int>(daemon::SessionFilterSuggestions().size());
  int idx = std::clamp(suggestIdx, 0, entries - 1);
  std::string name = key.String();
  if (name == "space" || name == "enter") {
    toggleMenuToken(daemon::SessionFilterSuggestions()[static_cast<size_t>(idx)].Token);
    if (name == "enter") filterMenu = false;
    refilter();
    return previewAfter(before);
  }
  if (name == "up" || name == "ctrl+p" || name == "shift+tab") {
    suggestIdx = idx == 0 ? entries - 1 : idx - 1;
    return terminalui::Cmd{};
  }
  if (name == "down" || name == "ctrl+n" || name == "tab") {
    suggestIdx = idx == entries - 1 ? 0 : idx + 1;
    return terminalui::Cmd{};
  }
  filterMenu = false;
  if (name == "esc") return terminalui::Cmd{};
  return std::nullopt;
}

// With no suggestions on show each key is passed on, which is how tab comes to switch groups
// instead. Tab takes the marked suggestion, and shift+tab moves the mark forward: of three, index
// 2 goes back to 0.
std::optional<terminalui::Cmd> SessionViewer::handleSuggestionKey(const std::string& name,
                                                                  const std::string& before) {
  daemon::SessionTokenSuggestions found = suggestions();
  if (found.Suggestions.empty()) return std::nullopt;
  int count = static_cast<int>(found.Suggestions.size());
  if (name == "tab") {
    int idx = std::clamp(suggestIdx, 0, count - 1);
    promoteToken(found.Suggestions[static_cast<size_t>(idx)].Token, found.Start, found.End);
    suggestIdx = 0;
    suggestDismissed.clear();
    refilter();
    return previewAfter(before);
  }
  if (name == "shift+tab") {
    suggestIdx = suggestIdx + 1 >= count ? 0 : suggestIdx + 1;
    return terminalui::Cmd{};
  }
  if (name == "esc") {
    // Remembers the dismissed text; updatePicker clears it when the line changes, so suggestions
    // can return.
    suggestDismissed = SearchText();
    return terminalui::Cmd{};
  }
  return std::nullopt;
}

std::optional<terminalui::Cmd> SessionViewer::handleShortcutKey(const KeyPressEvent& key,
                                                                const std::string& before) {
  std::string name = key.String();
  if (name == "ctrl+d" || name == "ctrl+x") {
    // Outside the archive these keys are left to the picker. Inside it they only open the prompt;
    // the delete is sent from handleConfirmKey.
    if (!ArchiveView) return std::nullopt;
    if (const PickerItem* item = Highlighted()) {
      confirm.Ask("delete", item->ID, "delete",
                  "This permanently deletes the session, its child sessions, and their "
                  "history. Delete?");
    }
    return terminalui::Cmd{};
  }
  // A refused toggle gives an empty command, so the key is still used up and never reaches the
  // search line.
  if (name == "ctrl+a") return toggleArchive();
  if (name == "ctrl+s") return togglePin();
  if (name == "ctrl+r") {
    startRename();
    return terminalui::Cmd{};
  }
  bool emptySearch = SearchText().empty();
  // The three characters ask for folders only on an empty line; after other text they are typed as
  // usual. The same goes for left and right below, which otherwise belong to the text cursor.
  if (!ArchiveView && (name == "ctrl+f" ||
                       (emptySearch && (key.Text == "~" || key.Text == "/" || key.Text == "@")))) {
    return send(SessionFoldersMsg{name == "ctrl+f" ? "" : key.Text});
  }
  if (name == "tab" || name == "shift+tab" ||
      (emptySearch && (name == "left" || name == "right"))) {
    switchGroup();
    return previewAfter(before);
  }
  return std::nullopt;
}

// The order sets who gets a key first: the rename prompt, the delete prompt, the archive's esc,
// the filter menu, the chips, the suggestions, then the shortcuts. Ctrl+t is tested before the
// menu so that it can also close it.
std::optional<terminalui::Cmd> SessionViewer::handleKeyPress(const KeyPressEvent& key,
                                                             const std::string& before) {
  if (rename.Active()) return rename.Key(key);
  if (confirm.Asking()) return handleConfirmKey(key);
  std::string name = key.String();
  if (ArchiveView && name == "esc") {
    setArchive(false);
    return previewAfter(before);
  }
  if (!ArchiveView && name == "ctrl+t") {
    filterMenu = !filterMenu;
    suggestIdx = 0;
    return terminalui::Cmd{};
  }
  if (!ArchiveView && filterMenu) {
    if (auto handled = handleFilterMenuKey(key, before)) return handled;
  }
  // Nothing is left to erase in the text, so backspace removes the filter field set last. With the
  // menu open the same key closes it first and then removes the field.
  if (!ArchiveView && name == "backspace" && SearchText().empty() && !typedOrder.empty()) {
    typed = typed.ClearField(static_cast<size_t>(typedOrder.back()));
    typedOrder.pop_back();
    syncChips();
    refilter();
    return previewAfter(before);
  }
  if (auto handled = handleSuggestionKey(name, before)) return handled;
  return handleShortcutKey(key, before);
}

// When the first value is set the click is finished and its command is returned. When it is
// nullopt, the second holds a key press that Update goes on to handle in place of the click.
std::pair<std::optional<terminalui::Cmd>, terminalui::Msg> SessionViewer::handleMouseClick(
    const cellvane::MouseClickEvent& click, const std::string& before, const terminalui::Msg& msg) {
  if (click.Button != cellvane::MouseLeft || rename.Active() || confirm.Asking()) {
    clickedID.clear();
    return {terminalui::Cmd{}, msg};
  }
  // A click on a chip opens the menu with that token marked; a chip whose token is not among the
  // options falls through to the checks below.
  if (std::string token = filterChipAt(click.X, click.Y); !token.empty()) {
    const auto& options = daemon::SessionFilterSuggestions();
    for (size_t i = 0; i < options.size(); ++i) {
      if (options[i].Token == token) {
        filterMenu = true;
        suggestIdx = static_cast<int>(i);
        clickedID.clear();
        return {terminalui::Cmd{}, msg};
      }
    }
  }
  if (filterMenu || !suggestions().Suggestions.empty()) {
    if (inside(suggestionBounds, click.X, click.Y)) {
      // Adds the first suggestion on show to the row within the popup: a top edge at 10, a click
      // at 12 and a first suggestion of 3 give index 5. The key sent next acts on that index.
      suggestIdx = click.Y - suggestionBounds.Min.Y + suggestionFirst;
      return {std::nullopt, keyPress(filterMenu ? cellvane::KeySpace : cellvane::KeyTab)};
    }
    // A click beside the popup only closes it and does not select the row underneath.
    return {std::nullopt, keyPress(cellvane::KeyEscape)};
  }
  if (!inside(listBounds, click.X, click.Y)) {
    clickedID.clear();
    return {terminalui::Cmd{}, msg};
  }
  size_t line = static_cast<size_t>(click.Y - listBounds.Min.Y);
  if (line >= visibleRows.size()) return {terminalui::Cmd{}, msg};
  const sessionListRow& r = visibleRows[line];
  // A drawn row counts only if Filtered still holds the same id at its index, so a click cannot
  // select another session after the list changed. Rows without an id are ignored.
  bool listed = !r.id.empty() && r.index >= 0 && r.index < static_cast<int>(Filtered.size()) &&
                Filtered[static_cast<size_t>(r.index)].ID == r.id;
  if (!listed) {
    clickedID.clear();
    return {terminalui::Cmd{}, msg};
  }
  Cursor = r.index;
  TimePoint at = clock();
  // The second click must hit the row that is already highlighted and was clicked last. Clearing
  // the id starts a new pair: of clicks at 0, 400 and 700 ms, the second acts as enter and the
  // third counts as a first click.
  if (before == r.id && clickedID == r.id && at - clickedAt <= doubleClick) {
    clickedID.clear();
    return {std::nullopt, keyPress(cellvane::KeyEnter)};
  }
  clickedID = r.id;
  clickedAt = at;
  return {previewAfter(before), msg};
}

// The wheel scrolls the preview only when the pointer is over it and no popup or prompt is open.
// Otherwise it becomes an up or down key, which goes to whichever handler is in front.
std::pair<std::optional<terminalui::Cmd>, terminalui::Msg> SessionViewer::handleMouseWheel(
    const cellvane::MouseWheelEvent& wheel, const terminalui::Msg& msg) {
  if (wheel.Button != cellvane::MouseWheelUp && wheel.Button != cellvane::MouseWheelDown)
    return {terminalui::Cmd{}, msg};
  bool up = wheel.Button == cellvane::MouseWheelUp;
  bool popup =
      filterMenu || confirm.Asking() || rename.Active() || !suggestions().Suggestions.empty();
  if (popup || !inside(detailBounds, wheel.X, wheel.Y))
    return {std::nullopt, keyPress(up ? cellvane::KeyUp : cellvane::KeyDown)};
  return {scrollPreview(up), msg};
}

terminalui::Cmd SessionViewer::updatePicker(const terminalui::Msg& msg, const std::string& before) {
  std::string was = SearchText();
  terminalui::Cmd cmd = PickerModel::Update(msg);
  if (SearchText() != was) {
    suggestIdx = 0;
    suggestDismissed.clear();
    if (!ArchiveView) {
      // No space is added here, unlike in toggleMenuToken, so a word still being typed stays in
      // the line where it can get suggestions.
      daemon::ExtractedTokens found = daemon::ExtractCompletedTokens(SearchText());
      if (found.Extracted) {
        typed = typed.Over(found.Filter);
        for (size_t field : found.Indexes) recordOrder(field, true);
        SearchInput.SetValue(found.Text);
        SearchInput.CursorEnd();
        // The text was rewritten after the picker had handled the message, so the list is filtered
        // again before the groups are rebuilt.
        applyFilter();
      }
      syncChips();
    }
  }
  rebuildGroups();
  return combine(std::move(cmd), previewAfter(before));
}

// Brings the list up to date first, so that before names the row highlighted ahead of this message
// and the handlers can tell whether it moved. Clicks and wheel turns may be swapped for key
// presses and then take the key path; whatever is not handled ends in updatePicker.
terminalui::Cmd SessionViewer::Update(const terminalui::Msg& msg) {
  ensure();
  std::string before = highlightedID();
  terminalui::Msg current = msg;
  if (const auto* click = msg.As<cellvane::MouseClickEvent>()) {
    auto [handled, next] = handleMouseClick(*click, before, msg);
    if (handled) return *handled;
    current = std::move(next);
  }
  // A key press or loss of focus between two clicks keeps them from counting as a double click.
  if (current.As<KeyPressEvent>() || current.As<cellvane::BlurEvent>()) clickedID.clear();
  if (const auto* wheel = current.As<cellvane::MouseWheelEvent>()) {
    clickedID.clear();
    auto [handled, next] = handleMouseWheel(*wheel, current);
    if (handled) return *handled;
    current = std::move(next);
  }
  if (const auto* key = current.As<KeyPressEvent>()) {
    if (auto handled = handleKeyPress(*key, before)) return *handled;
  }
  if (const auto* preview = current.As<SessionPreviewMsg>()) return handlePreviewMsg(*preview);
  if (const auto* tick = current.As<sessionPreviewTickMsg>()) {
    // A tick for a session that is no longer highlighted is dropped, so moving quickly through the
    // list does not fetch a preview for rows already left.
    if (tick->id == highlightedID()) return fetchPreview(tick->id);
    return nullptr;
  }
  return updatePicker(current, before);
}

}  // namespace veltra::sessions
