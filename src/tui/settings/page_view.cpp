// The declared page viewer's state: loading, the refresh chain, keys,
// prompts and the actions it runs.
#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/link_merge.hpp"
#include "daemon/settings/page_forms.hpp"
#include "platform/context.hpp"
#include "platform/json/codec.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/forms.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/settings/page_view.hpp"

namespace veltra::settings {

using namespace std::chrono_literals;

namespace {

// Counted from the end of one refresh to the start of the next, because the reply arms the next
// timer.
constexpr auto kRefreshEvery = 60s;

// Wraps a message that is already known as a command, so it reaches the workspace the same way as
// a reply.
template <typename M>
terminalui::Cmd deliver(M m) {
  return [m = std::move(m)]() -> terminalui::Msg { return m; };
}

// The text a field's prompt starts with: its default as a JSON string, else
// the default's JSON text ("null" giving nothing).
std::string defaultText(const protocol::FormField& field) {
  const std::string& raw = field.Default.text;
  if (raw.empty() || raw == "null") return {};
  // Defaults that are not strings, such as 5 or true, fail to decode and are shown as their JSON
  // text.
  Result<std::string> text = json::Decode<std::string>(raw);
  if (text.ok()) return std::move(text).value();
  return raw;
}

// An empty JSON string counts as a default here, although defaultText shows nothing for it; null
// does not count.
bool hasDefault(const protocol::FormField& field) {
  return !field.Default.text.empty() && field.Default.text != "null";
}

// The workspace a link merge names, when the form holds it as a JSON string.
std::optional<std::string> formString(const daemon::FormMap& form, const std::string& name) {
  // Form values are JSON text. A missing name and a value that is not a string both give nothing,
  // and the caller then runs the action the ordinary way.
  auto it = form.find(name);
  if (it == form.end()) return std::nullopt;
  Result<std::string> text = json::Decode<std::string>(it->second);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

// Does not load anything itself; Doc stays empty until the reply to a load command arrives.
PageViewModel NewPageViewModel(std::shared_ptr<daemon::Connection> conn, std::string sessionID,
                               std::string command) {
  PageViewModel v;
  v.Conn = std::move(conn);
  v.SessionID = std::move(sessionID);
  v.Command = std::move(command);
  v.TextInput.Prompt.clear();
  // Views v.Command, which must not change before the filter's prompt is built: "/agents" gives
  // "find agents".
  std::string_view bare = v.Command;
  if (bare.starts_with('/')) bare.remove_prefix(1);
  v.listView.input = terminalclient::newFilter("find " + std::string(bare));
  v.Generation = chrome::nextPageGeneration();
  return v;
}

void PageViewModel::SetSize(int width, int height) {
  chrome::PageStatus::SetSize(width, height);
  listView.setSize(width, height);
  // Comes after the new Width is stored, since the input's width is worked out from it.
  fitInput();
}

void PageViewModel::fitInput() {
  // Before the first size arrives, 80 columns are assumed. With a lead of 10 that leaves the input
  // 68 columns, and never less than 1.
  const int w = Width > 0 ? Width : 80;
  const int lead = terminalui::Width(textLead());
  TextInput.SetWidth(std::max(w - lead - 2, 1));
}

terminalui::Cmd PageViewModel::RefreshTickCmd() {
  if (!Conn) return {};
  // Outdates every timer armed before, so however often this is called just the newest tick is
  // acted on and a single refresh chain runs.
  ++refreshTickGen;
  return terminalui::Tick(kRefreshEvery,
                          [gen = Generation, tick = refreshTickGen](terminalui::Clock::time_point) {
                            return terminalui::Msg(pageRefreshTickMsg{gen, tick});
                          });
}

// The page read again (or loaded the first time) as a reply of type M.
template <typename M>
M readPage(const std::shared_ptr<daemon::Connection>& conn, int64_t gen, const std::string& session,
           const std::string& command, const std::optional<daemon::PageDocument>& current) {
  M m;
  m.Gen = gen;
  if (!conn) {
    m.Err = New(std::string(kConnectionUnavailable));
    return m;
  }
  // current points into the copy held by the command, not into the model, so the model may replace
  // its Doc while the read is running. Null asks for a first load.
  Result<daemon::PageDocument> doc = daemon::RefreshPage(Context::Background(), conn.get(), session,
                                                         command, current ? &*current : nullptr);
  if (doc.ok()) {
    m.Doc = std::move(doc).value();
  } else {
    m.Err = doc.error();
  }
  return m;
}

// Captures copies of all it needs, since it runs apart from the model. Generation is captured as
// well, so a caller that wants a new one must set it before calling this.
terminalui::Cmd PageViewModel::loadPageCmd() const {
  return [conn = Conn, gen = Generation, session = SessionID, command = Command,
          current = Doc]() -> terminalui::Msg {
    return readPage<pageLoadedMsg>(conn, gen, session, command, current);
  };
}

// Keeps the current generation, unlike a load the user asks for: anything the user starts
// meanwhile moves the generation on and this reply is dropped.
terminalui::Cmd PageViewModel::silentRefreshCmd() const {
  if (!Conn) return {};
  return [conn = Conn, gen = Generation, session = SessionID, command = Command,
          current = Doc]() -> terminalui::Msg {
    return readPage<pageRefreshedMsg>(conn, gen, session, command, current);
  };
}

// Only prepares the action that the text names; handleShortcutPrepared then asks for confirmation
// or runs it.
terminalui::Cmd PageViewModel::shortcutCmd(std::string text) const {
  return [conn = Conn, gen = Generation, session = SessionID, command = Command,
          text = std::move(text)]() -> terminalui::Msg {
    pageShortcutPreparedMsg m;
    m.Gen = gen;
    if (!conn) {
      m.Err = New(std::string(kConnectionUnavailable));
      return m;
    }
    Result<daemon::PreparedPageAction> prepared =
        daemon::PreparePageShortcut(Context::Background(), conn.get(), session, command, text);
    if (prepared.ok()) {
      m.Prepared = std::move(prepared).value();
    } else {
      m.Err = prepared.error();
    }
    return m;
  };
}

terminalui::Cmd PageViewModel::executeActionCmd(std::optional<daemon::PageRow> row, int64_t gen,
                                                daemon::PageAction action,
                                                daemon::FormMap form) const {
  // The command shares ownership of the session, so it stays alive even if the page is replaced
  // before the command runs.
  std::shared_ptr<const daemon::Session> session = Doc ? Doc->Session : nullptr;
  return [conn = Conn, row = std::move(row), gen, action = std::move(action),
          form = std::move(form), session = std::move(session)]() -> terminalui::Msg {
    pageActionExecutedMsg m;
    // Sent back with the reply so that the notice can name the action when the result has no
    // message.
    m.Action = action;
    m.Gen = gen;
    if (!conn) {
      m.Err = New(std::string(kConnectionUnavailable));
      return m;
    }
    // A link merge is confirmed on a page of its own first: its action is
    // the one that carries both groups' validators.
    if (action.Operation.OperationID == "mergeLinkGroups" && session &&
        !form.contains("other_etag")) {
      // The first pass returns the confirmation page instead of merging. The action on that page
      // brings "other_etag" in its form, so the second pass skips this block and is executed
      // below.
      if (std::optional<std::string> other = formString(form, "other_workspace")) {
        Result<daemon::PageDocument> page =
            daemon::PrepareLinkMerge(Context::Background(), conn.get(), *other, *session);
        if (page.ok()) {
          m.Prepared = std::move(page).value();
        } else {
          m.Err = page.error();
        }
        return m;
      }
    }
    daemon::PageActionRequest request;
    request.Action = action;
    request.Row = row;
    request.Form = form;
    request.Session = session;
    Result<daemon::CommandResult> result =
        daemon::ExecutePageAction(Context::Background(), conn.get(), request);
    if (!result.ok()) {
      m.Err = result.error();
      return m;
    }
    // A result may carry a page, a message or both; handleActionExecuted looks at the page first.
    m.Prepared = std::move(result->Page);
    m.Message = std::move(result->Message);
    return m;
  };
}

// The result points into Doc and is gone once setDoc replaces the page, so copy the row to keep it
// any longer.
const daemon::PageRow* PageViewModel::currentRow() const {
  if (!Doc) return nullptr;
  const terminalclient::ListEntry* entry = listView.highlighted();
  if (!entry) return nullptr;
  for (const daemon::PageRow& row : Doc->Rows) {
    if (row.ID == entry->key) return &row;
  }
  return nullptr;
}

// Starts with a blank so that it can be appended to a label: "Delete" with row 7 named alpha reads
// "Delete 7 alpha". Without a row it is empty and the label stands alone.
std::string PageViewModel::target(const daemon::PageAction& action) const {
  if (!action.Row) return {};
  const daemon::PageRow* row = currentRow();
  if (!row) return {};
  std::string t = " ";
  const std::string id = rowID(*row);
  if (!id.empty()) t += id + " ";
  return t + chrome::Safe(row->Text);
}

// The cursor counts the rows that pass the filter, not all rows, so the search goes through shown.
// If the row is hidden or gone, the cursor stays where it is.
void PageViewModel::focusRow(std::string_view id) {
  for (size_t i = 0; i < listView.shown.size(); ++i) {
    if (listView.rows[static_cast<size_t>(listView.shown[i].row)].key == id) {
      listView.Cursor = static_cast<int>(i);
      return;
    }
  }
}

// Points into CurrentAction, so it must not be used after that is reset or replaced.
const protocol::FormField* PageViewModel::currentField() const {
  if (!CurrentAction) return nullptr;
  if (FieldIndex < 0 || FieldIndex >= static_cast<int>(CurrentAction->Fields.size()))
    return nullptr;
  return &CurrentAction->Fields[static_cast<size_t>(FieldIndex)];
}

std::vector<std::string> PageViewModel::fieldChoices() const {
  const protocol::FormField* field = currentField();
  if (!field) return {};
  // The order matters: ChoiceIndex is an index into this list, so 0 means false.
  if (field->Type == "boolean") return {"false", "true"};
  std::vector<std::string> labels;
  labels.reserve(field->Choices.size());
  for (const auto& c : field->Choices) labels.push_back(c.Label);
  return labels;
}

// An action on a row has no working key while no row is highlighted; the key then goes to the
// list.
bool PageViewModel::keyedNow(const daemon::PageAction& action) const {
  return !action.Key.empty() && (!action.Row || currentRow() != nullptr);
}

// ---- messages ----

terminalui::Cmd PageViewModel::Update(const terminalui::Msg& msg) {
  if (const auto* key = msg.As<cellvane::KeyPressEvent>()) return keyPress(*key);
  if (const auto* m = msg.As<pageLoadedMsg>()) {
    // Stops at a reply that is outdated or failed, leaving the page shown as it is.
    if (!settle(m->Gen, m->Err, Busy)) return {};
    setDoc(m->Doc);
    Error.clear();
    return RefreshTickCmd();
  }
  if (const auto* m = msg.As<pageRefreshTickMsg>()) {
    // An outdated tick ends here without arming another, otherwise two chains would run side by
    // side.
    if (m->Gen != Generation || m->TickGen != refreshTickGen || !Conn) return {};
    // The page is not read while the user is in a prompt or an action is running; the timer is
    // just armed again.
    if (Mode != pageModeKind::browsing || Busy || Confirming()) return RefreshTickCmd();
    return silentRefreshCmd();
  }
  if (const auto* m = msg.As<pageRefreshedMsg>()) {
    if (m->Gen != Generation) return {};
    // The state is checked a second time because a prompt may have opened during the read, and new
    // rows would pull the highlighted one from under it. A failed read is dropped silently and
    // tried again after the next interval.
    if (!m->Err && m->Doc && Mode == pageModeKind::browsing && !Busy && !Confirming()) {
      setDoc(m->Doc);
    }
    return RefreshTickCmd();
  }
  if (const auto* m = msg.As<pageActionExecutedMsg>()) return handleActionExecuted(*m);
  if (const auto* m = msg.As<pageShortcutPreparedMsg>()) return handleShortcutPrepared(*m);
  // Messages meant for neither the page nor a key go to whichever input is active.
  if (Mode == pageModeKind::textEntry) return TextInput.Update(msg);
  return listView.update(msg);
}

terminalui::Cmd PageViewModel::handleActionExecuted(const pageActionExecutedMsg& msg) {
  if (!settle(msg.Gen, msg.Err, Busy)) return {};
  if (!msg.Prepared) {
    Notice = msg.Message.empty() ? chrome::Safe(msg.Action.Label) + " completed"
                                 : chrome::Safe(msg.Message);
    Error.clear();
    // The action changed something, so the page is read again. Busy and the new generation must be
    // set before loadPageCmd captures the latter, or its own reply would look outdated.
    Busy = true;
    Generation = chrome::nextPageGeneration();
    return terminalui::Batch({deliver(PageViewChangedMsg{}), loadPageCmd()});
  }
  // The action led to another page, such as the confirmation of a link merge; it replaces this
  // one, with the cursor at the top.
  setDoc(msg.Prepared);
  listView.Cursor = 0;
  Mode = pageModeKind::browsing;
  Busy = false;
  CurrentAction.reset();
  return {};
}

terminalui::Cmd PageViewModel::handleShortcutPrepared(const pageShortcutPreparedMsg& msg) {
  if (!settle(msg.Gen, msg.Err, Busy)) return {};
  if (!msg.Prepared) return {};
  const daemon::PreparedPageAction& prepared = *msg.Prepared;
  // The new page must be in place before focusRow can find the row in its list, and the row must
  // be highlighted before ask() names it in the question.
  setDoc(prepared.Page);
  Error.clear();
  if (prepared.Request.Row) focusRow(prepared.Request.Row->ID);
  if (prepared.Request.Action.Confirm) {
    ask(prepared.Request.Action);
    return {};
  }
  // The request already holds its form values, so the field prompts are passed over and the action
  // starts at once. The command takes its own copy, which is why FormValues can be cleared right
  // after.
  FormValues = prepared.Request.Form.value_or(daemon::FormMap{});
  Generation = chrome::nextPageGeneration();
  Busy = true;
  terminalui::Cmd cmd =
      executeActionCmd(prepared.Request.Row, Generation, prepared.Request.Action, FormValues);
  FormValues.clear();
  return cmd;
}

// ---- keys ----

terminalui::Cmd PageViewModel::keyPress(const cellvane::KeyPressEvent& key) {
  const std::string name = key.String();
  // Comes before the test for esc, so the question itself decides what each key means.
  if (Mode == pageModeKind::confirmation) {
    if (confirm.Key(key)) {
      // Copied first, because the reset below destroys the original.
      const daemon::PageAction action = *CurrentAction;
      CurrentAction.reset();
      Mode = pageModeKind::browsing;
      confirm.Dismiss();
      return beginAction(action, false);
    }
    // The question was turned down. While it is still being asked, other keys are swallowed.
    if (!confirm.Asking()) {
      CurrentAction.reset();
      Mode = pageModeKind::browsing;
    }
    return {};
  }
  // Leaves a prompt first and the page only when browsing. It stands before the Busy test so that
  // a slow request can't hold the user here.
  if (name == "esc" || name == "ctrl+c") {
    if (Mode != pageModeKind::browsing) {
      cancelPrompt();
      return {};
    }
    // A new generation drops whatever is still on its way.
    Generation = chrome::nextPageGeneration();
    return deliver(PageCancelMsg{});
  }
  if (Busy) return {};
  switch (Mode) {
    case pageModeKind::browsing:
      return browseKey(key, name);
    case pageModeKind::textEntry:
      if (name == "enter" && CurrentAction) {
        // Read before the reset empties the input. If runAction refuses the text, the field stays
        // open for another answer.
        const std::string text = TextInput.Value();
        TextInput.Reset();
        return runAction(text);
      }
      return TextInput.Update(key);
    case pageModeKind::choice:
      return choiceKey(name);
    case pageModeKind::actionsMenu:
      return menuKey(name);
    case pageModeKind::confirmation:
      break;
  }
  return {};
}

terminalui::Cmd PageViewModel::browseKey(const cellvane::KeyPressEvent& key,
                                         const std::string& name) {
  // Works without a page too, which is how a failed first load is tried again.
  if (name == "ctrl+r") {
    Busy = true;
    Error.clear();
    Generation = chrome::nextPageGeneration();
    return loadPageCmd();
  }
  if (!Doc) return {};
  if (name == "ctrl+a") {
    if (!Doc->Actions.empty()) {
      Mode = pageModeKind::actionsMenu;
      ActionIndex = 0;
    }
    return {};
  }
  // Action keys win over the list, so a character used as one does not reach the filter while its
  // action is available. When two actions share a key, the first available one is taken.
  for (const daemon::PageAction& action : Doc->Actions) {
    if (action.Key != name || !keyedNow(action)) continue;
    if (action.Confirm) {
      ask(action);
      return {};
    }
    return beginAction(action, true);
  }
  return listView.update(key);
}

terminalui::Cmd PageViewModel::menuKey(const std::string& name) {
  // Is -1 without a page or actions, which the next test catches. Refreshes are not applied while
  // the menu is open, so ActionIndex stays in range.
  const int last = static_cast<int>(Doc ? Doc->Actions.size() : 0) - 1;
  if (last < 0) return {};
  if (name == "up" || name == "ctrl+p") {
    ActionIndex = std::max(ActionIndex - 1, 0);
  } else if (name == "down" || name == "ctrl+n") {
    ActionIndex = std::min(ActionIndex + 1, last);
  } else if (name == "enter") {
    const daemon::PageAction action = Doc->Actions[static_cast<size_t>(ActionIndex)];
    // The menu stays open with the error, so another action can be chosen.
    if (action.Row && !currentRow()) {
      Error = std::string(kSelectARow);
      return {};
    }
    // Set before the calls below, which choose a mode of their own when they open a prompt.
    Mode = pageModeKind::browsing;
    if (action.Confirm) {
      ask(action);
      return {};
    }
    return beginAction(action, true);
  }
  return {};
}

terminalui::Cmd PageViewModel::choiceKey(const std::string& name) {
  const std::vector<std::string> choices = fieldChoices();
  const int n = static_cast<int>(choices.size());
  if (n == 0) return {};
  if (name == "up" || name == "left") {
    // Adding n keeps the value from going negative: with three choices, up from 0 gives (0 - 1 +
    // 3) % 3 = 2.
    ChoiceIndex = (ChoiceIndex - 1 + n) % n;
  } else if (name == "down" || name == "right") {
    ChoiceIndex = (ChoiceIndex + 1) % n;
  } else if (name == "enter") {
    // The label itself is passed on as the answer, just like typed text.
    return runAction(choices[static_cast<size_t>(std::clamp(ChoiceIndex, 0, n - 1))]);
  }
  return {};
}

// Nothing has been sent while a prompt is open, so dropping the collected answers is enough and
// the generation can stay.
void PageViewModel::cancelPrompt() {
  Mode = pageModeKind::browsing;
  CurrentAction.reset();
  FormValues.clear();
  FieldIndex = 0;
  TextInput.Reset();
  TextInput.Blur();
  confirm.Dismiss();
}

// ---- actions ----

void PageViewModel::ask(const daemon::PageAction& action) {
  Notice.clear();
  Error.clear();
  CurrentAction = action;
  Mode = pageModeKind::confirmation;
  const std::string t = target(action);
  // The action's own question wins; otherwise one is built from label and target, such as "Delete
  // 7 alpha?".
  std::string prompt = chrome::Safe(action.Confirmation);
  if (prompt.empty()) prompt = chrome::Safe(action.Label) + t + "?";
  confirm.Ask(action.ID, t, chrome::Safe(action.Label), std::move(prompt));
}

// After a confirmation clearNotices is false, since ask() has cleared both texts already.
terminalui::Cmd PageViewModel::beginAction(const daemon::PageAction& action, bool clearNotices) {
  if (clearNotices) {
    Notice.clear();
    Error.clear();
  }
  CurrentAction = action;
  if (!action.Fields.empty()) {
    // Answers left from an earlier action must go before the first prompt, or they would be sent
    // with this one.
    FieldIndex = 0;
    FormValues.clear();
    return promptField();
  }
  return runAction("");
}

terminalui::Cmd PageViewModel::promptField() {
  if (!currentField()) return {};
  const daemon::Session* session = Doc && Doc->Session ? Doc->Session.get() : nullptr;
  // Resolved against the highlighted row and the session just before it is shown. If that fails
  // the whole action is given up, not just this field.
  Result<protocol::FormField> resolved =
      daemon::ResolveFormField(currentRow(), session, *currentField());
  if (!resolved.ok()) {
    Error = chrome::Safe(resolved.error().Message());
    Mode = pageModeKind::browsing;
    CurrentAction.reset();
    FormValues.clear();
    FieldIndex = 0;
    return {};
  }
  // Stored back so that fieldChoices and runAction work with the resolved field and not with the
  // declared one.
  CurrentAction->Fields[static_cast<size_t>(FieldIndex)] = *resolved;
  const protocol::FormField& field = *resolved;
  // A hidden field is answered with empty text at once; runAction then moves on and calls back
  // here for the next field, if there is one.
  if (field.Type == "hidden") return runAction("");
  if (field.Type == "choice" || field.Type == "boolean") {
    Mode = pageModeKind::choice;
    ChoiceIndex = static_cast<int>(daemon::FormChoiceDefault(field));
    return {};
  }
  Mode = pageModeKind::textEntry;
  fitInput();
  return chrome::ask(
      TextInput, defaultText(field),
      field.Type == "secret" ? terminalui::EchoMode::Password : terminalui::EchoMode::Normal);
}

// Takes the answer to the current field and either prompts for the next one or starts the action.
// With two fields, the first answer moves FieldIndex to 1 and prompts again, the second moves it
// to 2 and runs.
terminalui::Cmd PageViewModel::runAction(const std::string& text) {
  if (!CurrentAction) return {};
  const int fields = static_cast<int>(CurrentAction->Fields.size());
  if (fields > 0 && FieldIndex < fields) {
    const protocol::FormField& field = CurrentAction->Fields[static_cast<size_t>(FieldIndex)];
    // An optional field without a default that was left blank is not put in the form at all.
    if (!text.empty() || field.Required || hasDefault(field)) {
      Result<std::optional<std::string>> value = daemon::actionFieldValue(text, field);
      if (!value.ok()) {
        // FieldIndex and Mode are unchanged, so the same field can be answered again.
        Error = chrome::Safe(value.error().Message());
        return {};
      }
      if (*value) FormValues[field.Name] = std::move(**value);
    }
    TextInput.Reset();
    ++FieldIndex;
    if (FieldIndex < fields) return promptField();
  }
  // Copied before the reset, as the command still needs it.
  const daemon::PageAction action = *CurrentAction;
  Mode = pageModeKind::browsing;
  CurrentAction.reset();
  Busy = true;
  Error.clear();
  Notice.clear();
  // Must precede executeActionCmd, so that the reply carries the generation the model now expects.
  Generation = chrome::nextPageGeneration();
  std::optional<daemon::PageRow> row;
  // Copied because the pointer would not outlive a change of page.
  if (const daemon::PageRow* r = currentRow()) row = *r;
  terminalui::Cmd cmd = executeActionCmd(std::move(row), Generation, action, FormValues);
  TextInput.Reset();
  TextInput.Blur();
  // The command has its own copy of the values, so none of them, secrets included, linger in the
  // model.
  FormValues.clear();
  FieldIndex = 0;
  return cmd;
}

}  // namespace veltra::settings
