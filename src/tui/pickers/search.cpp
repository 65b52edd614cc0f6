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

// Whether the words written together are the profile name and the model's ID
// as one key (the exact hit), with the profile's key made once for its whole
// catalog: the key of the two joined is the two keys joined, so only a query
// that starts with the profile's key needs the model's.
bool profileKeyAndID(std::string_view together, std::string_view profile,
                     std::string_view profileKey, const daemon::Model& m) {
  if (together.empty() || together.size() > profile.size() + m.ID.size()) return false;
  if (!together.starts_with(profileKey)) return false;
  return together.substr(profileKey.size()) == pickersearch::Key(m.ID);
}

// One bit for each ASCII letter (either case) and digit in text; all bits
// when text is not ASCII, since a character of another script may lower to
// an ASCII one.
uint64_t charMask(std::string_view text) {
  uint64_t mask = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return ~0ull;
    if (c >= 'A' && c <= 'Z') {
      mask |= 1ull << (c - 'A');
    } else if (c >= 'a' && c <= 'z') {
      mask |= 1ull << (c - 'a');
    } else if (c >= '0' && c <= '9') {
      mask |= 1ull << (26 + c - '0');
    }
  }
  return mask;
}

// The catalog's search fields for the current name style, made again only
// when the list or the style changed. Reading them from one buffer rather
// than from each model's own strings keeps a keystroke's scan in few cache
// lines.
const profileCatalog& catalogIndex(profileCatalog& c) {
  const int style = static_cast<int>(tuishared::CurrentTerminalPrefs().Names);
  if (c.indexOf == c.models && c.indexStyle == style) return c;
  struct span {
    size_t at;
    size_t size;
  };
  std::vector<span> spans;
  std::vector<uint32_t> start;
  std::vector<uint64_t> chars;
  std::string bytes;
  start.reserve(c.models->size() + 1);
  chars.reserve(c.models->size());
  for (const daemon::Model& m : *c.models) {
    start.push_back(static_cast<uint32_t>(spans.size()));
    const size_t from = bytes.size();
    const std::string label = tuishared::modelLabel(m);
    const size_t first = spans.size();
    auto add = [&](std::string_view f) {
      for (size_t i = first; i < spans.size(); ++i) {
        if (std::string_view(bytes).substr(spans[i].at, spans[i].size) == f) return;
      }
      spans.push_back({bytes.size(), f.size()});
      bytes += f;
    };
    spans.push_back({bytes.size(), label.size()});  // first, always, even when empty
    bytes += label;
    add(m.ID);
    add(c.name);
    add(m.Label);
    chars.push_back(charMask(std::string_view(bytes).substr(from)));
  }
  start.push_back(static_cast<uint32_t>(spans.size()));
  c.fieldChars = std::move(chars);
  c.fieldBytes = std::move(bytes);
  c.fieldSpans.clear();
  c.fieldSpans.reserve(spans.size());
  for (const span& f : spans) {
    c.fieldSpans.emplace_back(static_cast<uint32_t>(f.at), static_cast<uint32_t>(f.size));
  }
  c.fieldStart = std::move(start);
  c.indexOf = c.models;
  c.indexStyle = style;
  return c;
}

// One model against the query's words over its indexed fields (display
// label, ID, profile, label): the positions are in the display label, and a
// query of the profile and the ID together ranks as an exact hit.
pickersearch::MatchResult matchModel(std::span<const std::string> words, std::string_view together,
                                     const profileCatalog& c, std::string_view profileKey,
                                     const daemon::Model& m,
                                     std::span<const std::string_view> fields) {
  pickersearch::MatchResult r = pickersearch::Match(words, fields);
  if (r.matched && profileKeyAndID(together, c.name, profileKey, m)) r.rank.values[0] = 1;
  return r;
}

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
  // The letters and digits of each word (other characters are not asked
  // for here): a model whose fields lack one of them cannot match.
  std::vector<uint64_t> wordChars;
  for (const std::string& w : words) {
    uint64_t mask = 0;
    for (const char ch : w) {
      const auto b = static_cast<unsigned char>(ch);
      if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
        mask |= charMask(std::string_view(&ch, 1));
    }
    wordChars.push_back(mask);
  }
  std::vector<std::vector<scored>> groups;
  std::vector<modelRow> typedRows;
  for (profileCatalog& c : catalogs) {
    std::vector<scored> found;
    bool listed = false;
    const bool loaded = !c.loading && !c.failed;
    const std::string profileKey = pickersearch::Key(c.name);
    const profileCatalog& index = catalogIndex(c);
    for (size_t i = 0; i < c.models->size(); ++i) {
      const daemon::Model& m = (*c.models)[i];
      if (m.ID == query) listed = true;
      std::string_view fieldsOf[4];
      size_t n = 0;
      for (uint32_t f = index.fieldStart[i]; f < index.fieldStart[i + 1]; ++f) {
        const auto [at, size] = index.fieldSpans[f];
        fieldsOf[n++] = std::string_view(index.fieldBytes).substr(at, size);
      }
      const std::span<const std::string_view> fields(fieldsOf, n);
      const std::string_view label = fields.front();
      const uint64_t held = index.fieldChars[i];
      const bool mayMatch = std::all_of(wordChars.begin(), wordChars.end(),
                                        [held](uint64_t w) { return (w & ~held) == 0; });
      const bool cyber = loaded && m.CyberStatus == "supported";
      if (!mayMatch && !cyber) continue;
      pickersearch::MatchResult r;
      if (mayMatch) r = matchModel(words, together, c, profileKey, m, fields);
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
