// Construction, the catalog reads, key handling and selection.
#include <algorithm>
#include <string>
#include <utility>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/client/list_view.hpp"
#include "tui/pickers/pickers.hpp"
#include "tui/shared/effort.hpp"

namespace veltra::pickers {

namespace {

// Wraps a ready message in a command, so a key handler can answer the workspace through the same
// return value it uses for slow work. The command owns its message and returns a copy on each run.
template <typename M>
terminalui::Cmd deliver(M msg) {
  return [msg = std::move(msg)]() -> terminalui::Msg { return msg; };
}

std::string modelKeyName(const cellvane::KeyPressEvent& key) { return key.String(); }

}  // namespace

// Builds rows from the seed identifiers alone, so the page has something to show before any
// catalog is read. No read starts here: listCmd captures SessionID when Init runs, so the caller
// must set it before that.
ModelPickerModel NewModelPickerModel(std::shared_ptr<daemon::Connection> conn,
                                     const config::Profiles& profiles, std::string model,
                                     std::string provider, std::string effort) {
  ModelPickerModel p;
  p.Conn = std::move(conn);
  const std::string current = provider.empty() ? profiles.Active : provider;
  // The map is sorted by name; the current profile moves to the front.
  std::vector<std::string> names;
  for (const auto& [name, settings] : profiles.Providers) names.push_back(name);
  // Stable, so the other profiles keep their name order: with b current, a, b, c becomes b, a, c.
  std::stable_partition(names.begin(), names.end(),
                        [&](const std::string& n) { return n == current; });
  for (const std::string& name : names) {
    profileCatalog c;
    c.name = name;
    c.settings = profiles.Providers.at(name);
    std::vector<std::string> seeds;
    // Only the current profile is seeded with the session's model; the others start from their
    // configured model. Repeated and empty identifiers are left to mergeModels to drop.
    if (name == current) seeds.push_back(model);
    seeds.push_back(c.settings.Model);
    c.models = std::make_shared<const std::vector<daemon::Model>>(mergeModels(seeds, {}));
    p.catalogs.push_back(std::move(c));
  }
  p.search = terminalclient::newFilter("find a model or type a model ID");
  p.edit = newWindowField();
  auto [ctx, cancel] = WithCancel(Context::Background());
  p.readCtx = std::move(ctx);
  p.cancelReads = std::move(cancel);
  p.Generation = chrome::nextPageGeneration();
  p.Profile = current;
  p.Model = std::move(model);
  p.Effort = std::move(effort);
  p.refilter(true);
  // A throwaway row supplies the key, so the comparison follows modelRow::key() whatever its
  // format. The ID comes from p.Model because the model parameter has been moved from by now. If
  // no row matches, the cursor stays where refilter left it.
  auto seed = std::make_shared<daemon::Model>();
  seed->ID = p.Model;
  const std::string want = modelRow{current, "", {}, std::move(seed), false}.key();
  for (size_t i = 0; i < p.rows.size(); ++i) {
    if (p.rows[i].key() == want) p.cursor = static_cast<int>(i);
  }
  return p;
}

// Each profile gets a read of its own, so one that fails does not take the others' lists with it.
terminalui::Cmd ModelPickerModel::Init() const {
  std::vector<terminalui::Cmd> cmds{terminalui::Blink()};
  for (const profileCatalog& c : catalogs) cmds.push_back(listCmd(c));
  return terminalui::Batch(std::move(cmds));
}

void ModelPickerModel::SetSize(int width, int height) {
  Width = width;
  Height = height;
  // The field keeps at least one column: at width 4 it gets 1, not -2.
  search.SetWidth(std::max(width - 6, 1));
}

void ModelPickerModel::Close() {
  // An empty std::function throws when called, so a model not built by NewModelPickerModel is let
  // through here.
  if (cancelReads) cancelReads();
  Generation = chrome::nextPageGeneration();
}

// The result points into rows and must not be used after that vector changes.
const modelRow* ModelPickerModel::highlighted() const {
  if (cursor < 0 || cursor >= static_cast<int>(rows.size())) return nullptr;
  return &rows[static_cast<size_t>(cursor)];
}

const profileCatalog& ModelPickerModel::catalog(std::string_view profile) const {
  // Static because a reference to it is returned. Its list is empty rather than null, so callers
  // can dereference it, and loading is cleared because no reply will ever arrive for it.
  static const profileCatalog none = [] {
    profileCatalog c;
    c.models = std::make_shared<const std::vector<daemon::Model>>();
    c.loading = false;
    return c;
  }();
  for (const profileCatalog& c : catalogs) {
    if (c.name == profile) return c;
  }
  return none;
}

terminalui::Cmd ModelPickerModel::listCmd(const profileCatalog& c) const {
  // The command captures everything by value, including the catalog and its generation, so it can
  // run after the page has changed.
  return
      [conn = Conn, gen = Generation, c, ctx = readCtx, session = SessionID]() -> terminalui::Msg {
        modelCatalogLoadedMsg m;
        m.Profile = c.name;
        m.Generation = gen;
        if (!conn) {
          m.Err = New("daemon connection unavailable");
          return m;
        }
        auto listed = daemon::ListSessionProfileModels(ctx, conn.get(), session, c.name);
        if (!listed.ok()) {
          m.Err = listed.error();
          return m;
        }
        m.Models = std::move(*listed);
        // With seeds a and b and a listing of b and c, only a is read separately, and it goes to
        // the end.
        for (const daemon::Model& seed : *c.models) {
          const bool present = std::any_of(m.Models.begin(), m.Models.end(),
                                           [&](const daemon::Model& x) { return x.ID == seed.ID; });
          if (present) continue;
          // A seed the listing lacks is read on its own; a failure leaves it a
          // placeholder.
          auto one = daemon::SessionProfileModel(ctx, conn.get(), session, c.name, seed.ID);
          if (one.ok()) m.Models.push_back(std::move(*one));
        }
        return m;
      };
}

void ModelPickerModel::handleCatalogLoaded(const modelCatalogLoadedMsg& msg) {
  // A reply from before Close carries the old generation and is dropped here.
  if (msg.Generation != Generation) return;
  for (profileCatalog& c : catalogs) {
    if (c.name != msg.Profile) continue;
    std::vector<std::string> ids;
    for (const daemon::Model& m : *c.models) ids.push_back(m.ID);
    profileCatalog next = c;
    next.loading = false;
    next.failed = static_cast<bool>(msg.Err);
    // The identifiers already listed go first, so the seeds keep their place. On an error they are
    // merged with nothing, which leaves them as selectable placeholders.
    next.models = std::make_shared<const std::vector<daemon::Model>>(
        mergeModels(ids, msg.Err ? std::vector<daemon::Model>{} : msg.Models));
    c = std::move(next);
    refilter(false);
    return;
  }
}

terminalui::Cmd ModelPickerModel::Update(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<modelCapsSavedMsg>()) {
    handleCapsSaved(*m);
    return {};
  }
  if (const auto* m = msg.As<modelWindowLoadedMsg>()) return handleWindowLoaded(*m);
  if (const auto* m = msg.As<modelCatalogLoadedMsg>()) {
    handleCatalogLoaded(*m);
    return {};
  }
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) {
    // A key that handleKey declines falls through to the search field, which is how ordinary
    // typing reaches it.
    bool handled = true;
    terminalui::Cmd cmd = handleKey(*k, handled);
    if (handled) return cmd;
  }
  return updateSearch(msg);
}

terminalui::Cmd ModelPickerModel::updateSearch(const terminalui::Msg& msg) {
  const std::string before = search.Value();
  terminalui::Cmd cmd = search.Update(msg);
  // Only a change of text restarts the search; moving the caret within the field leaves the
  // highlighted row and the error line alone.
  if (search.Value() != before) {
    browsing = false;
    Error.clear();
    refilter(true);
  }
  return cmd;
}

void ModelPickerModel::move(int step) {
  // With no rows the upper bound would be -1, below the lower one, which std::clamp does not
  // allow.
  if (rows.empty()) return;
  cursor = std::clamp(cursor + step, 0, static_cast<int>(rows.size()) - 1);
  browsing = true;
}

terminalui::Cmd ModelPickerModel::handleKey(const cellvane::KeyPressEvent& key, bool& handled) {
  handled = true;
  // While either save is pending every key is swallowed, esc included. The order of these checks
  // matters: the threshold field and the question each take keys before the list does.
  if (Saving || saving) return {};
  if (editing) return updateEdit(key);
  if (confirm.Asking()) return handleConfirmKey(key);
  const std::string name = modelKeyName(key);
  // Before SetSize the height is 0 and counts as 24, giving steps of 12; a height of 1 still moves
  // one row.
  const int half = std::max((Height == 0 ? 24 : Height) / 2, 1);
  if (name == "up" || name == "ctrl+p") {
    move(-1);
  } else if (name == "down" || name == "ctrl+n") {
    move(1);
  } else if (name == "pgup") {
    move(-half);
  } else if (name == "pgdown") {
    move(half);
  } else if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") {
    return deliver(ModelPickerCancelMsg{});
  } else if (name == "tab") {
    const modelRow* r = highlighted();
    if (r == nullptr || !raisable(r->m())) {
      handled = false;
      return {};
    }
    daemon::ModelCapsRequest caps;
    caps.CapKey = r->m().CapKey;
    caps.Raise = !r->m().Raised;
    return saveCaps(std::move(caps));
  } else if (name == "left" || name == "right") {
    // While a query is being typed, left and right belong to the text caret and stepEffort is not
    // even called. After move sets browsing they step the effort again.
    if ((!search.Value().empty() && !browsing) || !stepEffort(name == "left" ? -1 : 1)) {
      handled = false;
    }
  } else if (name == "enter") {
    return selectHighlighted(false);
  } else if (name == "ctrl+s") {
    return selectHighlighted(true);
  } else if (name == "ctrl+t") {
    handled = toggleEffortSource();
  } else if (name == "ctrl+x") {
    const modelRow* r = highlighted();
    if (r == nullptr) {
      handled = false;
    } else {
      // Stored under the row's key rather than its index, so the choice survives a rebuild of the
      // rows.
      efforts[r->key()] = "inherit";
    }
  } else if (name == "ctrl+e") {
    const modelRow* r = highlighted();
    if (r == nullptr || !compactable(*r)) {
      handled = false;
      return {};
    }
    return editWindow(*r);
  } else {
    handled = false;
  }
  return {};
}

terminalui::Cmd ModelPickerModel::selectHighlighted(bool makeDefault) {
  const modelRow* r = highlighted();
  if (r == nullptr) return {};
  // A typed row carries the raw query as its ID, so the identifier is checked before anything is
  // sent or asked.
  if (veltra::Error err = tuishared::validateModelID(r->m().ID)) {
    Error = err.Message();
    return {};
  }
  ModelPickerSelectMsg sel;
  sel.Model = r->m().ID;
  sel.Provider = r->profile;
  sel.Effort = effort(*r);
  sel.CyberAccess = r->cyberAccess;
  sel.MakeDefault = makeDefault;
  if (!makeDefault) {
    Error.clear();
    return deliver(std::move(sel));
  }
  // The identifier and the profile come from the daemon or the user: made
  // safe before the question shows them.
  std::string prompt = "Apply here and save " + chrome::Safe(sel.Model) + " / " +
                       tuishared::effortChoiceLabel(sel.Effort) + " as defaults for profile " +
                       chrome::Safe(sel.Provider) +
                       "? Reasoning changes also affect sessions following this profile.";
  confirm.Ask("profile-default", sel.Provider, "save", std::move(prompt));
  // The selection is kept as a copy, because a catalog reply may rebuild the rows while the
  // question is open. It is moved only after Ask has read sel.Provider.
  defaultSelection = std::make_shared<const ModelPickerSelectMsg>(std::move(sel));
  return {};
}

terminalui::Cmd ModelPickerModel::handleConfirmKey(const cellvane::KeyPressEvent& key) {
  const std::string name = modelKeyName(key);
  if (confirm.Key(key)) {
    // Taken out before the question is dismissed, so one confirmation delivers the selection at
    // most once.
    std::shared_ptr<const ModelPickerSelectMsg> kept = std::move(defaultSelection);
    confirm.Dismiss();
    defaultSelection = nullptr;
    if (!kept) return {};
    return deliver(*kept);
  }
  // Other keys that do not confirm leave the selection waiting.
  if (name == "esc" || name == "ctrl+c") defaultSelection = nullptr;
  return {};
}

}  // namespace veltra::pickers
