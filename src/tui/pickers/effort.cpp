// Each row's reasoning-effort choice, the caps changes (raising the context
// cap, the compaction threshold) and the threshold field.
#include <algorithm>
#include <string>
#include <utility>

#include "cellvane/events.hpp"
#include "platform/strings.hpp"
#include "tui/pickers/pickers.hpp"
#include "tui/shared/effort.hpp"
#include "tui/shared/operation_error.hpp"

namespace veltra::pickers {

namespace {

// Works out which reasoning effort each model row uses and edits the model's compaction threshold.
// A row's choice lives in efforts under the row's key; effort() reads it, and the level list,
// description and source are all derived from that answer together with the model's default and
// the profile's setting. The threshold edit starts in editWindow, which first loads the model if
// its CapKey is unknown, goes on through updateEdit and parseWindow to saveCaps, and ends in
// handleCapsSaved. Answers carry a Generation, and those from an older one are dropped.
bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// True only when there is room to raise: 200000 with a maximum of 1000000 can be raised, while
// equal values or an unknown context of 0 cannot.
bool raisable(const daemon::Model& m) { return m.Context > 0 && m.Context < m.MaxContext; }

// The context size in force. Raised counts only while the model is raisable, so a leftover flag on
// a model already at its maximum has no effect.
int64_t window(const daemon::Model& m) {
  return raisable(m) && m.Raised ? m.MaxContext : m.Context;
}

std::string profileEffort(const config::Settings& settings) { return settings.Effort.value_or(""); }

std::string ModelPickerModel::rowProfileEffort(const modelRow& r) const {
  return profileEffort(catalog(r.profile).settings);
}

// A choice made for this row wins and is returned even if the model does not support it;
// effortSource then says so. Otherwise the picker-wide Effort applies if the model takes it, else
// "medium" where listed, else "default".
std::string ModelPickerModel::effort(const modelRow& r) const {
  if (auto it = efforts.find(r.key()); it != efforts.end()) return it->second;
  if (!unsupported(r, Effort)) return Effort;
  return contains(r.m().Efforts, "medium") ? "medium" : "default";
}

// Answers true only on evidence. If the level resolves to nothing, or the model has no CapKey, the
// level passes. With Efforts of low and high, a level that resolves to "max" is unsupported,
// unless the exception below applies.
bool ModelPickerModel::unsupported(const modelRow& r, std::string_view level) const {
  const daemon::Model& m = r.m();
  const std::string profile = rowProfileEffort(r);
  const std::string resolved = tuishared::reasoningEffort(level, m.DefaultEffort, profile);
  if (resolved.empty() || m.CapKey.empty() || contains(m.Efforts, resolved)) return false;
  // The daemon's own fallback default counts as supported.
  const bool fallback =
      level == "default" || (level == "inherit" && !tuishared::concreteEffort(profile));
  return !(m.DefaultEffortSource == "veltra" && fallback);
}

// The level this row would have with no level pinned. A choice of "default" is resolved as such;
// every other choice, a concrete level included, is resolved as "inherit", so the profile's
// setting is taken into account.
std::string ModelPickerModel::defaultLevel(const modelRow& r) const {
  const std::string choice = effort(r);
  return tuishared::reasoningEffort(choice == "default" ? "default" : "inherit",
                                    r.m().DefaultEffort, rowProfileEffort(r));
}

std::vector<std::string> ModelPickerModel::effortLevelsFor(const modelRow& r) const {
  return tuishared::levelChoices(r.m().Efforts, defaultLevel(r));
}

std::string ModelPickerModel::effortDescription(const modelRow& r) const {
  return tuishared::reasoningValue(effort(r), r.m().DefaultEffort, rowProfileEffort(r));
}

// Support is checked first, because naming a source would mislead for a level the model refuses. A
// leading "From " is dropped, so "From profile" reads "profile".
std::string ModelPickerModel::effortSource(const modelRow& r) const {
  const std::string choice = effort(r);
  if (unsupported(r, choice)) return "Unsupported by this model; choose Default or another level";
  std::string text = tuishared::reasoningSource(
      choice, r.m().DefaultEffort, r.m().DefaultEffortSource, r.profile, rowProfileEffort(r));
  if (text.rfind("From ", 0) == 0) text.erase(0, 5);
  return text;
}

// Mirrors the two routes of editWindow: a known CapKey can be edited at once, otherwise a
// connection is needed to fetch the model, and the profile's catalog must have finished loading.
bool ModelPickerModel::compactable(const modelRow& r) const {
  if (!r.m().CapKey.empty()) return true;
  return Conn != nullptr && !catalog(r.profile).loading;
}

// Moves the highlighted row's level along its ladder without wrapping. On low, medium, high with
// high chosen, a step of +1 stays on high and still returns true; false means there was no row or
// no ladder.
bool ModelPickerModel::stepEffort(int step) {
  const modelRow* r = highlighted();
  if (r == nullptr) return false;
  const std::vector<std::string> ladder = effortLevelsFor(*r);
  if (ladder.empty()) return false;
  const std::string choice = effort(*r);
  std::string current =
      tuishared::reasoningEffort(choice, r->m().DefaultEffort, rowProfileEffort(*r));
  // An unresolved level is looked up as "inherit", so that it can match a ladder entry of that
  // name.
  if (current.empty()) current = "inherit";
  int index = -1;
  for (size_t i = 0; i < ladder.size(); ++i) {
    if (ladder[i] == current) index = static_cast<int>(i);
  }
  // A level missing from the ladder steps to the first entry either way.
  const int next = index < 0 ? 0 : std::clamp(index + step, 0, static_cast<int>(ladder.size()) - 1);
  std::string stored = ladder[static_cast<size_t>(next)];
  // The default's position keeps following its source instead of pinning
  // the level.
  if (stored == "inherit" || stored == defaultLevel(*r))
    stored = choice == "default" ? "default" : "inherit";
  efforts[r->key()] = std::move(stored);
  return true;
}

// Offered only when the profile sets a concrete effort, since that is what the switch turns on or
// off. Any choice other than "default" becomes "default", so a pinned level is given up here.
bool ModelPickerModel::toggleEffortSource() {
  const modelRow* r = highlighted();
  if (r == nullptr || !tuishared::concreteEffort(rowProfileEffort(*r))) return false;
  efforts[r->key()] = effort(*r) == "default" ? "inherit" : "default";
  return true;
}

// Opens the threshold field, or returns a command that loads the model first. That command's
// answer reaches handleWindowLoaded, which calls this again once CapKey is filled in.
terminalui::Cmd ModelPickerModel::editWindow(const modelRow& r) {
  if (!r.m().CapKey.empty()) {
    editing = true;
    Error.clear();
    edit.SetValue(compactTokensOrEmpty(r.m().CompactAt));
    edit.CursorEnd();
    return {};
  }
  // Everything is captured by value because the command runs apart from the model. Profile, ID and
  // generation travel back in the message, so the answer can be matched to the row that asked.
  return [ctx = readCtx, conn = Conn, session = SessionID, profile = r.profile, id = r.m().ID,
          gen = Generation]() -> terminalui::Msg {
    modelWindowLoadedMsg m;
    m.profile = profile;
    m.id = id;
    m.generation = gen;
    if (!conn) {
      m.err = New("daemon connection unavailable");
      return m;
    }
    auto got = daemon::SessionProfileModel(ctx, conn.get(), session, profile, id);
    if (got.ok()) {
      m.model = std::move(*got);
    } else {
      m.err = got.error();
    }
    return m;
  };
}

// Keeps the request in saving until its answer arrives. The command and saving share one const
// object, so what is later applied to the list is exactly what was sent.
terminalui::Cmd ModelPickerModel::saveCaps(daemon::ModelCapsRequest caps) {
  auto held = std::make_shared<const daemon::ModelCapsRequest>(std::move(caps));
  saving = held;
  Error.clear();
  return [held, gen = Generation]() -> terminalui::Msg { return ModelPickerCapsMsg{*held, gen}; };
}

void ModelPickerModel::handleCapsSaved(const modelCapsSavedMsg& msg) {
  if (msg.Generation != Generation || !saving) return;
  // Takes the request out of saving before looking at the outcome. A failure therefore ends the
  // save as well, and a second answer stops at the check above.
  std::shared_ptr<const daemon::ModelCapsRequest> saved = std::move(saving);
  saving = nullptr;
  if (msg.Err) {
    Error = tuishared::OperationError(
        msg.Err, "Model settings error: ",
        "Model settings may have changed. Check them before trying again.");
    return;
  }
  applyCaps(*saved);
}

// Updates every model with the same CapKey, in all catalogs, so two profiles sharing a key both
// show the new threshold. Each model list is copied rather than edited in place; holders of the
// old list keep seeing the old values.
void ModelPickerModel::applyCaps(const daemon::ModelCapsRequest& caps) {
  std::vector<profileCatalog> next = catalogs;
  for (profileCatalog& c : next) {
    auto models = std::make_shared<std::vector<daemon::Model>>(*c.models);
    for (daemon::Model& m : *models) {
      if (m.CapKey != caps.CapKey) continue;
      // Raise and CompactAt are optional: one that is not set leaves the model's value alone, so a
      // threshold change does not touch Raised.
      if (caps.Raise) m.Raised = *caps.Raise;
      if (caps.CompactAt) m.CompactAt = *caps.CompactAt;
    }
    c.models = std::move(models);
  }
  catalogs = std::move(next);
  refilter(false);
}

terminalui::Cmd ModelPickerModel::updateEdit(const cellvane::KeyPressEvent& key) {
  const std::string name = key.String();
  if (name == "esc" || name == "ctrl+c") {
    editing = false;
    Error.clear();
    return {};
  }
  if (name == "enter") {
    const modelRow* r = highlighted();
    if (r == nullptr) return {};
    Result<int64_t> parsed = parseWindow(*r);
    // A refused value leaves the field open with the error shown, so the text can be corrected.
    // The next key other than enter clears the error.
    if (!parsed.ok()) {
      Error = parsed.error().Message();
      return {};
    }
    editing = false;
    // An unchanged threshold closes the field without sending a request.
    if (*parsed == r->m().CompactAt) return {};
    daemon::ModelCapsRequest caps;
    caps.CapKey = r->m().CapKey;
    caps.CompactAt = *parsed;
    return saveCaps(std::move(caps));
  }
  Error.clear();
  return edit.Update(key);
}

// An empty field means 0. A count equal to the window is accepted and only a larger one refused;
// if the window is unknown (0), no upper limit is checked.
Result<int64_t> ModelPickerModel::parseWindow(const modelRow& r) const {
  const std::string value = edit.Value();  // the view below reads into it
  const std::string_view text = TrimSpace(value);
  if (text.empty()) return int64_t{0};
  VELTRA_ASSIGN_OR_RETURN(int64_t count, daemon::ParseTokenWindow(text));
  const int64_t limit = window(r.m());
  if (limit > 0 && limit < count) {
    // The short form rounds millions to two decimals; where that reads above
    // the window ("2m" for 1,995,000), the refusal would name a count the
    // field accepts as too large, so the exact count is shown instead.
    std::string shown = compactTokens(limit);
    if (Result<int64_t> back = daemon::ParseTokenWindow(shown); !back.ok() || *back > limit) {
      shown = std::to_string(limit);
    }
    return New("past the model's " + shown + " window");
  }
  return count;
}

// Acts only if the answer still fits: same generation, no confirmation open, the same model
// highlighted and its CapKey still missing. Otherwise the field would open on a row the user has
// since left.
terminalui::Cmd ModelPickerModel::handleWindowLoaded(const modelWindowLoadedMsg& msg) {
  if (msg.generation != Generation || confirm.Asking()) return {};
  const modelRow* r = highlighted();
  if (r == nullptr || r->profile != msg.profile || r->m().ID != msg.id || !r->m().CapKey.empty()) {
    return {};
  }
  if (msg.err) {
    Error = msg.err.Message();
    return {};
  }
  // Swaps the loaded model into the profile's catalog, dropping any entry with the same ID so that
  // it does not appear twice. The list is built anew and then replaced.
  for (profileCatalog& c : catalogs) {
    if (c.name != msg.profile) continue;
    auto models = std::make_shared<std::vector<daemon::Model>>();
    for (const daemon::Model& m : *c.models) {
      if (m.ID != msg.id) models->push_back(m);
    }
    models->push_back(msg.model);
    c.models = std::move(models);
  }
  // The row is copied before refilter, after which r may no longer point at a row. Its key is
  // taken with typed cleared and the loaded model in place, to match the catalog row that replaces
  // a typed one.
  modelRow standard = *r;
  standard.typed = false;
  standard.model = std::make_shared<const daemon::Model>(msg.model);
  const std::string key = standard.key();
  refilter(false);
  cursor = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].key() == key) {
      cursor = static_cast<int>(i);
      break;
    }
  }
  if (const modelRow* now = highlighted()) return editWindow(*now);
  return {};
}

}  // namespace veltra::pickers
