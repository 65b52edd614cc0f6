// The chat's input side: every key press, paste and mouse message goes
// through handleInput, which offers it to the panel that has the user's
// attention, then to the chat-wide keys, the held-backspace detector, the
// chat shortcuts and the navigation keys, and finally to the composer. A key
// no stage takes is never lost: it reaches the text area.
#include <algorithm>
#include <utility>

#include "platform/utf8.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/shared/effort.hpp"

namespace veltra::chat {

namespace {

cellvane::KeyPressEvent keyOf(int32_t code, cellvane::KeyMod mod) {
  cellvane::KeyPressEvent k;
  k.Code = code;
  k.Mod = mod;
  return k;
}

std::u32string runesOf(std::string_view text) {
  std::u32string out;
  for (std::string_view rest = text; !rest.empty();) {
    const DecodedRune r = DecodeRune(rest);
    out.push_back(r.rune);
    // A width of 0 still advances by one byte, otherwise the loop would not end.
    rest.remove_prefix(r.width == 0 ? 1 : r.width);
  }
  return out;
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

// The terminal keeps a pasted carriage return as it came, and the text
// area breaks lines at one, so a paste whose lines end in a lone CR (tmux's
// own paste, many terminals) has as many lines as one ending in LF: CR LF
// first becomes LF, then every remaining CR does.
std::string pasteLineEnds(std::string_view content) {
  std::string text;
  text.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    // "a\r\nb\rc" becomes "a\nb\nc": a CR before an LF is dropped and the LF copied on the next
    // pass, while a lone CR, also one at the very end, turns into an LF.
    if (content[i] != '\r') {
      text += content[i];
    } else if (i + 1 >= content.size() || content[i + 1] != '\n') {
      text += '\n';
    }
  }
  return text;
}

// A paste collapses into an attachment marker when it has 10 or more line
// breaks or more than 1000 runes; shorter ones are typed into the composer.
bool pasteCollapses(std::string_view content) {
  // Counts LF alone, so the content has to go through pasteLineEnds first. Ten lines without a
  // final break have 9 breaks and are still typed, unless they exceed 1000 runes.
  const auto breaks = std::count(content.begin(), content.end(), '\n');
  if (breaks >= 10) return true;
  int64_t runes = 0;
  for (unsigned char c : content) {
    if ((c & 0xC0) != 0x80) ++runes;
  }
  return runes > 1000;
}

// Returns a command and whether the message was taken. A key press is always reported as taken,
// whichever stage used it; a short paste is not, and reaches the text area through updateComposer
// instead.
chatRecord::handled chatRecord::handleInput(const terminalui::Msg& msg) {
  if (auto h = handleTerminalClipboard(msg); h.second) return h;
  if (const auto* m = msg.As<ClipboardImagePastedMsg>()) {
    return {handleClipboardImagePastedMsg(*m), true};
  }
  if (const auto* m = msg.As<ChatEditorFinishedMsg>()) {
    // A result for another session or an earlier generation is reported as taken but changes
    // nothing, so it cannot overwrite the text now in the composer.
    if (m->SessionID != SessionID || m->Generation != Generation) return {{}, true};
    if (m->Edited) {
      std::string_view text = m->Text;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      replaceComposer(text, static_cast<int>(text.size()));
      syncLayout();
    }
    if (m->Err) AddError("Could not finish editing the prompt: " + m->Err.Message());
    return {{}, true};
  }
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) return {handleKeyPress(*k).first, true};
  if (const auto* p = msg.As<cellvane::PasteEvent>()) return handlePasteMsg(p->Content);
  if (const auto* d = msg.As<dragScrollMsg>()) {
    if (d->SessionID != SessionID || d->Generation != Generation) return {{}, true};
    return {dragScrolled(d->gen), true};
  }
  if (msg.As<cellvane::MouseClickEvent>() || msg.As<cellvane::MouseReleaseEvent>() ||
      msg.As<cellvane::MouseWheelEvent>() || msg.As<cellvane::MouseMotionEvent>()) {
    return {handleMouseMsg(msg), true};
  }
  return {};
}

// The order of the stages is the priority of the keys: esc, for example, drops a mouse drag before
// it closes the menu, and closes the menu before it interrupts a turn. A new key belongs in the
// stage whose precedence it needs.
chatRecord::handled chatRecord::handleKeyPress(const cellvane::KeyPressEvent& k) {
  if (auto h = handleOverlayKey(k); h.second) return h;
  if (auto h = handleGlobalKey(k); h.second) return h;
  if (auto h = handleMenuKey(k); h.second) return h;
  int held = 0;
  if (k.String() == "backspace") {
    held = backspace.press(now());
  } else {
    // Any other key that gets this far ends the run of backspaces, so the next one counts as a
    // fresh press.
    backspace = {};
  }
  if (auto h = handleChatShortcutKey(k, held); h.second) return h;
  if (auto h = handleNavAndSubmitKey(k); h.second) return h;
  return {updateComposerWith(terminalui::Msg(k), {}), true};
}

// An open panel comes before the global keys, so terms, btw and the effort picker receive even
// ctrl+c and have to deal with it themselves.
chatRecord::handled chatRecord::handleOverlayKey(const cellvane::KeyPressEvent& k) {
  if (terms) return {termsKey(k), true};
  if (btw.open) return {btwKey(k), true};
  if (!effortOptions.empty()) return handleEffortKey(k);
  if (!questions.sets.empty()) {
    const std::string name = k.String();
    // The page keys are left out so that the transcript can still be scrolled while a question
    // waits for its answer.
    if (questions.focused() && name != "pgup" && name != "pgdown") {
      return {handleQuestionsKey(k), true};
    }
    if (questions.stowed && name == "tab" && TextArea.Value().empty()) {
      questions.stowed = false;
      syncLayout();
      return {{}, true};
    }
  }
  if (moved) {
    if (auto h = answerMoved(k); h.second) return h;
  }
  // The question is answered only while the composer is empty; with text in it the same keys are
  // ordinary typing.
  if (!direnvAsk.empty() && TextArea.Value().empty()) {
    if (auto h = answerDirenv(k); h.second) return h;
  }
  if (!moved && movePending && k.String() == "enter" && TextArea.Value().empty()) {
    return {[id = SessionID] { return terminalui::Msg(ChatChecklistMsg{id}); }, true};
  }
  return {};
}

chatRecord::handled chatRecord::handleEffortKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.String();
  const int last = static_cast<int>(effortOptions.size()) - 1;
  if (name == "up" || name == "left") {
    effortSelected = std::max(effortSelected - 1, 0);
  } else if (name == "down" || name == "right") {
    effortSelected = std::min(effortSelected + 1, last);
  } else if (name == "enter") {
    // The choice is read before the list is emptied. An empty effortOptions is what closes the
    // picker, here and on esc.
    std::string chosen = selectedEffort();
    effortOptions.clear();
    syncLayout();
    return {[chosen = std::move(chosen)] {
              return terminalui::Msg(ChatExecuteCommandMsg{"/effort", chosen});
            },
            true};
  } else if (name == "esc") {
    effortOptions.clear();
    syncLayout();
  } else if (name == "ctrl+t" || name == "ctrl+x") {
    if (name == "ctrl+t" && !tuishared::concreteEffort(effortProfile)) return {{}, true};
    // ctrl+x always chooses "inherit", while ctrl+t switches: from "inherit" to "default", and
    // from "default" back to "inherit". Neither sends anything; that happens on enter.
    effortDefaultChoice =
        name == "ctrl+x" || effortDefaultChoice == "default" ? "inherit" : "default";
    // The options follow the new default: it may add or drop an option, and
    // the highlight moves to it.
    rebuildEffortOptions("");
    syncLayout();
  } else if (name == "ctrl+c") {
    return {quit(), true};
  }
  // The picker swallows the keys it has no use for, so none of them are typed into the composer
  // behind it.
  return {{}, true};
}

terminalui::Cmd chatRecord::quit() {
  Close();
  return [] { return terminalui::Msg(ChatQuitMsg{}); };
}

// Images and pastes go together with the text, because the markers that stand for them are part of
// it.
void chatRecord::clearComposer() {
  TextArea.Reset();
  Images.clear();
  Pastes.clear();
  syncLayout();
}

chatRecord::handled chatRecord::handleGlobalKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.String();
  if (name == "esc" && dragAnchor) {
    // The drag is dropped; nothing is copied.
    dragAnchor.reset();
    dragDir = 0;
    return {{}, true};
  }
  const bool empty = TextArea.Value().empty();
  if (name == "left" && empty) {
    return {[] { return terminalui::Msg(ChatBackToSessionsMsg{}); }, true};
  }
  if (name == "ctrl+c") {
    // The first ctrl+c empties a composer with text and the next one quits. While a queued message
    // is being edited it quits at once, whatever the text.
    if (!empty && !editing) {
      clearComposer();
      return {{}, true};
    }
    return {quit(), true};
  }
  // With text in the composer ctrl+d is not taken here and goes on to the later stages.
  if (name == "ctrl+d" && TextArea.Focused() && empty) return {quit(), true};
  if (name == "ctrl+n") return {[] { return terminalui::Msg(ChatNewSessionMsg{}); }, true};
  if (name == "ctrl+o") return {[] { return terminalui::Msg(ChatOpenAgentsMsg{}); }, true};
  return {};
}

// held is what the backspace detector reported and is 0 for other keys. At 1 a backspace is sent
// to the text area as alt+backspace, which deletes by word; at 2 it is swallowed.
chatRecord::handled chatRecord::handleChatShortcutKey(const cellvane::KeyPressEvent& k, int held) {
  const std::string name = k.String();
  if (name == "esc") return handleEscKey();
  if (name == "ctrl+l") {
    if (hostAuth && hostAuth->here) return {signInCmd(), true};
    return {};
  }
  if (name == "ctrl+g") return {openEditorCmd(), true};
  if (name == "ctrl+v") return {pasteImage(), true};
  if (name == "backspace" || name == "ctrl+h" || name == "ctrl+w" || name == "alt+backspace" ||
      name == "ctrl+backspace") {
    // Tested before deleteMarker, so a swallowed backspace does not remove an attachment either.
    if (held == 2) return {{}, true};
    // A marker is tried before the word deletion, which could otherwise cut a part out of it and
    // leave text that no longer names its attachment.
    if (deleteMarker(true)) return {{}, true};
    if (held == 1) {
      return {
          updateComposerWith(terminalui::Msg(keyOf(cellvane::KeyBackspace, cellvane::ModAlt)), {}),
          true};
    }
    return {};
  }
  if (name == "delete" && deleteMarker(false)) return {{}, true};
  if (name == "ctrl+shift+o") return {toggleLatestShell(), true};
  if (name == "ctrl+shift+x") return {cancelShellCommand(latestRunningShell()), true};
  return {};
}

// An attachment marker around the cursor goes as a whole: the cursor moves
// to its end and the composer gets one backspace per character of it.
bool chatRecord::deleteMarker(bool backward) {
  const std::string value = TextArea.Value();
  std::string_view rest = value;
  // Skips as many line breaks as the cursor's row number, which leaves rest at the start of the
  // cursor's line. If the text has fewer lines, nothing is deleted.
  for (int row = TextArea.Line(); row > 0; --row) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return false;
    rest.remove_prefix(nl + 1);
  }
  const std::string_view line = rest.substr(0, rest.find('\n'));
  std::u32string runes;
  for (size_t at = 0; at < line.size();) {
    const DecodedRune r = DecodeRune(line.substr(at));
    runes.push_back(r.rune);
    at += std::max<size_t>(r.width, 1);
  }
  const markerRange span = markerSpan(runes, TextArea.Column(), backward);
  if (!span.found) return false;
  // The backspaces delete to the left, so the cursor must stand at the marker's end first. A span
  // from 4 to 16 takes 12 of them.
  TextArea.SetCursor(span.end);
  for (int i = span.start; i < span.end; ++i) {
    (void)TextArea.Update(terminalui::Msg(keyOf(cellvane::KeyBackspace, cellvane::KeyMod{})));
  }
  syncLayout();
  return true;
}

// Esc first concerns an edit in progress, then a message being sent, then a running turn; with
// none of these it is passed on. During the save of an edit it is swallowed, so the edit is not
// cancelled halfway.
chatRecord::handled chatRecord::handleEscKey() {
  if (editing) {
    if (editing->saving) return {{}, true};
    return {cancelEdit(), true};
  }
  if (isSending) {
    // While the message is still being sent no interrupt goes out; the flag records the wish, and
    // Stopping already shows in the state.
    interruptDeferred = true;
    Stopping = true;
    return {startAnimation(), true};
  }
  if (Status.Running || !pendingUsers.empty()) {
    Stopping = true;
    return {terminalui::Batch({interruptCmd(), startAnimation()}), true};
  }
  return {};
}

// True when nothing but white space lies between the start of the text and the cursor, so that a
// move by one word to the left has no word to reach.
bool chatRecord::wordBackwardAtStart() const {
  const std::string value = TextArea.Value();
  std::vector<std::string_view> lines;
  std::string_view rest = value;
  for (;;) {
    const size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // The loop above adds at least one line even for an empty text, so the upper bound is never
  // negative.
  const int row = std::min<int>(TextArea.Line(), static_cast<int>(lines.size()) - 1);
  for (int i = 0; i < row; ++i) {
    if (!blank(lines[static_cast<size_t>(i)])) return false;
  }
  const std::u32string runes = runesOf(lines[static_cast<size_t>(row)]);
  const auto info = TextArea.LineInfo();
  // LineInfo describes the wrapped row the cursor is on. Its start plus the offset in it gives the
  // column in the whole line: 40 + 5 is column 45. The clamp keeps the range below within the
  // line.
  const size_t col = std::min<size_t>(
      static_cast<size_t>(std::max(info.StartColumn + info.ColumnOffset, 0)), runes.size());
  return std::all_of(runes.begin(), runes.begin() + static_cast<std::ptrdiff_t>(col),
                     [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\r'; });
}

chatRecord::handled chatRecord::handleNavAndSubmitKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.String();
  const auto info = TextArea.LineInfo();
  if (name == "up") {
    // Up moves on from the queued message being edited only while its text is as it was loaded;
    // after a change the key just moves the cursor or scrolls, and the change is kept.
    if (editing && TextArea.Value() == editing->loaded) {
      return {startQueueEdit(editing->id), true};
    }
    if (!editing && TextArea.Value().empty()) {
      // An empty command means that no edit was started, and the key falls through to scrolling.
      if (terminalui::Cmd hold = startQueueEdit({})) return {std::move(hold), true};
    }
    // Both tests are needed: the first line may be wrapped, and the transcript scrolls only from
    // its top row. Elsewhere the key moves the cursor in the text area. Down mirrors this at the
    // last row.
    if (TextArea.Line() == 0 && info.RowOffset == 0) {
      scrollBy(-1);
      return {{}, true};
    }
    return {};
  }
  if (name == "down") {
    if (TextArea.Line() == TextArea.LineCount() - 1 && info.RowOffset == info.Height - 1) {
      scrollBy(1);
      return {{}, true};
    }
    return {};
  }
  if (name == "pgup" || name == "pgdown") {
    scrollBy(name == "pgup" ? -Viewport.Height() : Viewport.Height());
    return {{}, true};
  }
  if (name == "enter") return {handleEnterKey(), true};
  if (name == "ctrl+j" || name == "ctrl+k") {
    bool& flag = name == "ctrl+j" ? Flags.Diffs : Flags.Compaction;
    flag = !flag;
    rebuildSettledLines();
    refreshViewportContent();
    return {{}, true};
  }
  if (name == "ctrl+end") {
    Follow = true;
    refreshViewportContent();
    return {{}, true};
  }
  if (name == "ctrl+home") {
    // Following the end is switched off before the refresh, as the view is now meant to stay at
    // the top.
    Follow = false;
    if (droppedSettledLines > 0) {
      // Rebuilt at the very top, so the held rows are the first ones.
      scrollAnchor top;
      top.pastEnd = true;
      rebuildSettledLinesWith(top);
    }
    scrollOffset = 0;
    refreshViewportContent();
    return {{}, true};
  }
  if (name == "shift+up" || name == "shift+down") {
    jumpToYou(name == "shift+up");
    return {{}, true};
  }
  if (name == "ctrl+left" && wordBackwardAtStart()) {
    // The key goes straight to the text area. Sent through the stages above, ctrl+home would jump
    // to the top of the transcript instead.
    return {updateComposerWith(terminalui::Msg(keyOf(cellvane::KeyHome, cellvane::ModCtrl)), {}),
            true};
  }
  return {};
}

chatRecord::handled chatRecord::handlePasteMsg(std::string_view content) {
  if (questions.focused()) {
    questions.paste(content);
    syncLayout();
    return {{}, true};
  }
  // Line ends are unified before the length is judged, since only LF counts as a break there.
  std::string text = pasteLineEnds(content);
  // A long paste is kept beside the composer and its marker typed in its
  // place; a shorter one reaches the composer as typed text.
  if (!pasteCollapses(text)) return {};
  TextArea.InsertString(Pastes.add(std::move(text)));
  syncLayout();
  return {{}, true};
}

chatRecord::handled chatRecord::handleMenuKey(const cellvane::KeyPressEvent& k) {
  std::vector<terminalui::Cmd> cmds;
  // OnKey calls the two callbacks before it returns, so capturing the local cmds by reference is
  // sound. The commands a submitted line produces are collected there and returned as one batch.
  const bool taken = CommandMenu.OnKey(
      k, TextArea.Value(), composerCursor(), TextArea.CursorByteOffset(),
      [this](std::string_view text, int offset) { replaceComposer(text, offset); },
      [this, &cmds](std::string_view line) { handleSubmittedCommand(line, cmds); });
  if (!taken) return {};
  syncLayout();
  return {terminalui::Batch(std::move(cmds)), true};
}

int chatRecord::matches() const {
  // The menu lists commands after a leading "/" or skills after a "$": a
  // text with neither (the layout asks on every refresh) needs no cursor.
  const std::string& text = TextArea.Value();
  if (!text.starts_with('/') && text.find('$') == std::string::npos) return 0;
  return static_cast<int>(
      CommandMenu.Matches(text, composerCursor(), TextArea.CursorByteOffset()).size());
}

terminalui::Cmd chatRecord::handleMouseMsg(const terminalui::Msg& msg) {
  if (terms) return {};
  if (btw.open) {
    // The open panel takes only the wheel: 3 rows a notch.
    if (const auto* w = msg.As<cellvane::MouseWheelEvent>()) {
      // Other wheel directions give 0 and leave the panel where it is.
      const int step = w->Button == cellvane::MouseWheelUp     ? -3
                       : w->Button == cellvane::MouseWheelDown ? 3
                                                               : 0;
      btw.scroll = std::clamp(btw.scroll + step, 0, std::max(btw.maxScroll, 0));
    }
    return {};
  }
  if (const auto* w = msg.As<cellvane::MouseWheelEvent>()) return handleMouseWheel(*w);
  if (const auto* c = msg.As<cellvane::MouseClickEvent>()) return handleMouseClick(*c);
  if (const auto* r = msg.As<cellvane::MouseReleaseEvent>()) return handleMouseRelease(*r);
  if (const auto* m = msg.As<cellvane::MouseMotionEvent>()) {
    const chatLayout l = layout();
    if (composerDragging && frame) {
      TextArea.ExtendSelection(m->X, m->Y - l.composerTop);
    } else if (dragAnchor) {
      dragHead = transcriptPoint(*m);
      // Held above or below the transcript, the pointer scrolls it.
      return steerDragScroll(m->Y - l.header);
    }
  }
  return {};
}

Point chatRecord::transcriptPoint(const cellvane::Mouse& m) const {
  const chatLayout l = layout();
  // The screen row is limited to the visible transcript and then shifted by the scrolling. With
  // header 2, 20 visible rows and scrollOffset 100, Y 5 gives row 103 and Y 40 gives the last
  // visible row, 119.
  const int row = std::max(std::min(m.Y - l.header, l.transcript - 1), 0) + scrollOffset;
  return {row, std::clamp(m.X, 0, Viewport.Width())};
}

terminalui::Cmd chatRecord::handleMouseClick(const cellvane::Mouse& m) {
  if (m.Button != cellvane::MouseLeft) return {};
  const chatLayout l = layout();
  if (!effortOptions.empty()) {
    // The options start under the empty row, the heading and the
    // description; a click highlights one and sends nothing.
    const int r = m.Y - l.composerTop - 3;
    if (r >= 0 && r < effortVisibleRows()) effortSelected = effortWindowStart() + r;
    return {};
  }
  if (frame && m.Y >= l.composerTop) {
    const int r = m.Y - l.composerTop;
    if (r < l.composerHeight) {
      terminalui::Cmd focus = TextArea.Focus();
      TextArea.BeginSelection(m.X, r);
      composerDragging = true;
      syncLayout();
      return focus;
    }
    // Below the composer: a row of the completion menu is selected, not run.
    const int n = matches();
    const auto [first, end] = CommandMenu.window(n);
    const int at = first + (r - l.composerHeight);
    // Without a menu the window is [0, 0), so at is not below end and a click here changes
    // nothing.
    if (at < end) CommandMenu.Selected = at;
    return {};
  }
  if (m.Y >= l.header && m.Y < l.header + l.transcript) {
    // The press only sets the anchor; whether it was a click, a file to open or a selection is
    // decided on release.
    dragAnchor = transcriptPoint(m);
    dragHead = *dragAnchor;
    // The modifier is remembered from the press, so letting go of the key before the button still
    // opens the file.
    dragCtrl = m.Mod.Contains(cellvane::ModCtrl) || m.Mod.Contains(cellvane::ModSuper);
  }
  return {};
}

terminalui::Cmd chatRecord::handleMouseRelease(const cellvane::Mouse& m) {
  if (composerDragging && frame) {
    TextArea.ExtendSelection(m.X, m.Y - layout().composerTop);
    TextArea.EndSelection();
    // A press and release without movement leaves an empty selection, which is removed here.
    if (!TextArea.HasSelection()) TextArea.ClearSelection();
    composerDragging = false;
    return {};
  }
  if (dragAnchor) {
    // Copied because the drag state is reset before the outcome is chosen, so each of the returns
    // below leaves no drag behind.
    const Point anchor = *dragAnchor;
    dragHead = transcriptPoint(m);
    const bool ctrl =
        dragCtrl || m.Mod.Contains(cellvane::ModCtrl) || m.Mod.Contains(cellvane::ModSuper);
    dragAnchor.reset();
    dragDir = 0;
    dragCtrl = false;
    if (ctrl) return openFileAt(dragHead.Row, dragHead.Col);
    // Equal points mean that the pointer did not move: the click acts on what is there. Otherwise
    // the text between the two points is copied, unless it is empty.
    if (anchor == dragHead) return actAtCol(dragHead.Row, dragHead.Col);
    std::string text = SelectedText(frameLines.rows(), anchor, dragHead, Renderer.railWidth());
    if (!text.empty()) return copied(std::move(text));
  }
  return {};
}

terminalui::Cmd chatRecord::handleMouseWheel(const cellvane::Mouse& m) {
  const int dir = m.Button == cellvane::MouseWheelUp     ? -1
                  : m.Button == cellvane::MouseWheelDown ? 1
                                                         : 0;
  if (dir == 0) return {};
  if (effortOptions.empty() && frame) {
    // Over a visible row of the completion menu the wheel moves its
    // selection.
    const int n = matches();
    const auto [first, end] = CommandMenu.window(n);
    const int row = m.Y - layout().menuTop;
    if (n > 0 && row >= 0 && row < end - first) {
      // The limit is the number of entries, not of visible rows, so the window moves along when
      // the selection passes its edge.
      CommandMenu.Selected = std::clamp(CommandMenu.Selected + dir, 0, n - 1);
      return {};
    }
  }
  if (!effortOptions.empty()) {
    effortSelected =
        std::clamp(effortSelected + dir, 0, static_cast<int>(effortOptions.size()) - 1);
    return {};
  }
  scrollBy(3 * dir);
  // The pointer stays where it is on the screen, but another transcript row now lies under it, so
  // the selection's end is worked out again.
  if (dragAnchor) dragHead = transcriptPoint(m);
  return {};
}

terminalui::Cmd chatRecord::updateComposerWith(const terminalui::Msg& msg,
                                               std::vector<terminalui::Cmd> pending) {
  // The dock is measured before the update, because typing can change its height, for instance by
  // opening the menu. The layout is synchronised only if it did.
  const int dockBefore = layout().dock;
  pending.push_back(TextArea.Update(msg));
  if (layout().dock != dockBefore) syncLayout();
  return terminalui::Batch(std::move(pending));
}

terminalui::Cmd chatRecord::updateComposer(const terminalui::Msg& msg) {
  // Only what the input stages left (pastes short enough to type) reaches
  // the text area here; other messages are not the composer's.
  if (msg.As<cellvane::PasteEvent>() == nullptr) return {};
  return updateComposerWith(msg, {});
}

}  // namespace veltra::chat
