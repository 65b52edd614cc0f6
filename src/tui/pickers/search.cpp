// Merging a catalog from its seeds and the daemon's reply, matching one model
// against the query, and rebuilding the ranked, grouped rows.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/strings.hpp"
#include "tui/pickers/pickers.hpp"
#include "tui/shared/effort.hpp"
#include "tui/shared/model_label.hpp"
#include "tui/shared/terminal_prefs.hpp"

namespace veltra::pickers {

std::string modelRow::key() const {
  std::string k;
  if (typed) {
    k = "typed";
    k.push_back('\0');
    k += profile;
    return k;
  }
  k.reserve(profile.size() + model->ID.size() + cyberAccess.size() + 2);
  k += profile;
  k.push_back('\0');
  k += model->ID;
  k.push_back('\0');
  k += cyberAccess;
  return k;
}

std::vector<daemon::Model> mergeModels(const std::vector<std::string>& ids,
                                       const std::vector<daemon::Model>& models) {
  std::unordered_map<std::string_view, const daemon::Model*> index;
  for (const daemon::Model& m : models) index[m.ID] = &m;  // the later record wins
  std::unordered_set<std::string_view> taken{std::string_view()};
  std::vector<daemon::Model> out;
  out.reserve(ids.size() + models.size());
  for (const std::string& id : ids) {
    if (!taken.insert(id).second) continue;
    if (auto it = index.find(id); it != index.end()) {
      out.push_back(*it->second);
    } else {
      daemon::Model placeholder;
      placeholder.ID = id;
      out.push_back(std::move(placeholder));
    }
  }
  for (const daemon::Model& m : models) {
    if (taken.insert(m.ID).second) out.push_back(m);
  }
  return out;
}

namespace {

std::string joined(std::span<const std::string> words) {
  std::string s;
  for (const std::string& w : words) s += w;
  return s;
}

// The exact hit of a query made of the profile name and the model's ID.
bool profileAndID(std::string_view together, std::string_view profile, const daemon::Model& m) {
  if (together.empty() || together.size() > profile.size() + m.ID.size()) return false;
  return together == pickersearch::Key(std::string(profile) + m.ID);
}

// The model's fields for the matcher, with extra standing after the profile
// when given. A field that repeats an earlier one is left out: the earlier
// copy always wins the tie, so it could never change the match.
pickersearch::MatchResult matchFields(std::span<const std::string> words, std::string_view label,
                                      std::string_view profile, const daemon::Model& model,
                                      std::string_view extra) {
  std::string_view fields[5];
  size_t n = 0;
  auto add = [&](std::string_view f) {
    for (size_t i = 0; i < n; ++i) {
      if (fields[i] == f) return;
    }
    fields[n++] = f;
  };
  fields[n++] = label;  // first, always: the highlighted offsets are in it
  add(model.ID);
  add(profile);
  if (!extra.empty()) add(extra);
  add(model.Label);
  return pickersearch::Match(words, std::span<const std::string_view>(fields, n));
}

// The display label without a copy where the name style leaves it as is.
std::string_view labelOf(const daemon::Model& m, std::string& scratch) {
  if (tuishared::CurrentTerminalPrefs().Names == tuishared::NameStyle::IDs) return m.ID;
  scratch = tuishared::modelLabel(m);
  return scratch;
}

pickersearch::MatchResult matchWith(std::span<const std::string> words, std::string_view together,
                                    std::string_view profile, const daemon::Model& model,
                                    std::string_view label) {
  pickersearch::MatchResult r = matchFields(words, label, profile, model, {});
  if (r.matched && profileAndID(together, profile, model)) r.rank.values[0] = 1;
  return r;
}

}  // namespace

pickersearch::MatchResult matchModel(std::span<const std::string> words, std::string_view profile,
                                     const daemon::Model& model) {
  std::string scratch;
  return matchWith(words, joined(words), profile, model, labelOf(model, scratch));
}

namespace {

struct scored {
  modelRow row;
  pickersearch::Rank rank;
};

}  // namespace

void ModelPickerModel::refilter(bool reset) {
  std::string wanted;
  if (!reset) {
    if (const modelRow* h = highlighted()) wanted = h->key();
  }
  const std::string query(TrimSpace(search.Value()));
  const std::vector<std::string> words = pickersearch::Words(query);
  const bool offerTyped = !query.empty() && std::none_of(query.begin(), query.end(), [](char c) {
    return IsSpaceRune(static_cast<unsigned char>(c));
  }) && !tuishared::validateModelID(query);

  const std::string together = joined(words);
  std::string scratch;
  std::vector<std::vector<scored>> groups;
  std::vector<modelRow> typedRows;
  for (const profileCatalog& c : catalogs) {
    std::vector<scored> found;
    bool listed = false;
    const bool loaded = !c.loading && !c.failed;
    for (const daemon::Model& m : *c.models) {
      if (m.ID == query) listed = true;
      const std::string_view label = labelOf(m, scratch);
      pickersearch::MatchResult r = matchWith(words, together, c.name, m, label);
      const bool cyber = loaded && m.CyberStatus == "supported";
      if (!r.matched && !cyber) continue;
      // A row shares its model with the catalog's list, which never changes.
      std::shared_ptr<const daemon::Model> shared(c.models, &m);
      if (r.matched) {
        found.push_back({modelRow{c.name, "", std::move(r.positions), shared, false}, r.rank});
      }
      if (cyber) {
        pickersearch::MatchResult hs = matchFields(words, label, c.name, m, "Harbor Slate");
        if (hs.matched) {
          found.push_back(
              {modelRow{c.name, "harbor_slate", std::move(hs.positions), shared, false}, hs.rank});
        }
      }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const scored& a, const scored& b) { return a.rank > b.rank; });
    if (!found.empty()) groups.push_back(std::move(found));
    if (offerTyped && !listed) {
      auto placeholder = std::make_shared<daemon::Model>();
      placeholder->ID = query;
      typedRows.push_back(modelRow{c.name, "", {}, std::move(placeholder), true});
    }
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const std::vector<scored>& a, const std::vector<scored>& b) {
                     return a.front().rank > b.front().rank;
                   });
  rows.clear();
  for (std::vector<scored>& g : groups) {
    for (scored& s : g) rows.push_back(std::move(s.row));
  }
  for (modelRow& t : typedRows) rows.push_back(std::move(t));
  cursor = 0;
  if (!wanted.empty()) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].key() == wanted) {
        cursor = static_cast<int>(i);
        break;
      }
    }
  }
}

}  // namespace veltra::pickers
