// The page's lists: rows made from plain items, the highlighted item, its
// detail pane, and the feeding of a step's list (enter and cancel become the
// picker messages).
#include <utility>

#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/record.hpp"

namespace veltra::accounts {

using terminalui::Cmd;
using terminalui::Msg;

// Turns plain items into a filterable list and feeds that list for whichever login step is
// showing. Each row's key is its item's ID, which is how a highlighted row leads back to its item.
// pickerFor picks one of three stored pickers by Step, and pickUpdate routes keys to it, while
// listing says whether enter may choose yet. The detail callbacks hold their own copies of the
// items, so moving the vector into the picker afterwards does not disturb them.
loginPick newLoginPick(std::string_view title, std::vector<loginItem> items,
                       std::string_view selected, int width, int height) {
  loginPick p;
  p.view.input = terminalclient::newFilter("find an option");
  p.view.input.SetWidth(std::max(width - 6, 1));
  p.view.height = height;
  std::vector<terminalclient::ListEntry> rows;
  for (const loginItem& item : items) {
    terminalclient::ListEntry e;
    e.key = item.ID;
    e.section = item.section.empty() ? std::string(title) : item.section;
    e.lead = item.lead;
    e.name = item.Label;
    e.desc = item.Detail;
    e.tag = item.tag;
    e.detail = [item](int w) { return loginPane(w, item); };
    rows.push_back(std::move(e));
  }
  p.view.setRows(std::move(rows));
  p.view.refilter(selected);
  p.items = std::move(items);
  return p;
}

// The view knows rows, not items, so the row's key is looked up among the items; with duplicate
// IDs the first wins. The pointer goes into this picker's own vector and dangles once the picker
// is replaced.
const loginItem* loginPick::Highlighted() const {
  const terminalclient::ListEntry* row = view.highlighted();
  if (row == nullptr) return nullptr;
  for (const loginItem& item : items) {
    if (item.ID == row->key) return &item;
  }
  return nullptr;
}

std::vector<std::string> loginPane(int width, const loginItem& item) {
  std::vector<std::string> lines = terminalclient::paneTitle(item.Label, item.Detail, width);
  for (const loginFact& f : item.facts) {
    auto rows = terminalclient::factRows(f.label, f.value, width);
    lines.insert(lines.end(), rows.begin(), rows.end());
  }
  if (!item.note.empty()) {
    lines.emplace_back();
    auto rows = terminalclient::paneNote(item.note, width);
    lines.insert(lines.end(), rows.begin(), rows.end());
  }
  return lines;
}

loginPick& detail::loginRecord::pickerFor() {
  // Casting const away is allowed because this overload runs on a non-const record; the choice of
  // picker stays in one place.
  return const_cast<loginPick&>(std::as_const(*this).pickerFor());
}

const loginPick& detail::loginRecord::pickerFor() const {
  if (Step == LoginStep::Protocol) return ProtocolPicker;
  if (Step == LoginStep::Model || Step == LoginStep::SignedInModel) return ModelPicker;
  return ChoosePicker;
}

bool detail::loginRecord::choiceField() const {
  const protocol::FormField* f = currentField();
  return f != nullptr && (f->Type == "choice" || f->Type == "boolean");
}

bool detail::loginRecord::listing() const {
  switch (Step) {
    case LoginStep::Choose:
    case LoginStep::Protocol:
    case LoginStep::ProfileForAccount:
    case LoginStep::SignInFlow:
    case LoginStep::Credentials:
    case LoginStep::Advanced:
    case LoginStep::KeyProviders:
      return true;
    case LoginStep::Model:
    case LoginStep::SignedInModel:
      // Until the catalog has arrived there is nothing to choose, so enter is swallowed.
      return Catalog.has_value();
    case LoginStep::SignInField:
      return choiceField();
    default:
      return false;
  }
}

Cmd detail::loginRecord::pickUpdate(const Msg& msg) {
  loginPick& pick = pickerFor();
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) {
    const std::string name = keyName(*k);
    if (name == "enter") {
      const loginItem* item = pick.Highlighted();
      if (item == nullptr || !listing()) return {};
      // The ID is copied into the command, since the picker may be rebuilt before the command
      // runs.
      return [id = item->ID]() -> Msg { return PickerSelectMsg{id}; };
    }
    if (name == "esc" || name == "ctrl+c") {
      return []() -> Msg { return PickerCancelMsg{}; };
    }
  }
  return pick.view.update(msg);
}

}  // namespace veltra::accounts
