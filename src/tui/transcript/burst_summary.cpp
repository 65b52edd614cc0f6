// The summary line of a burst that grows one entry at a time, drawn from
// lists kept as its tallies grow: each list holds its first items (as many
// as the widest line asked for could show), its count, and for paths the
// groups by folder with what decides their braced form, so that drawing the
// line again reads only the items that can show. The line is the one the
// whole burst gives (burst.cpp); where an item's width might not add up
// beside its neighbours, the held items are measured as a whole line is.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "platform/sys/unicode.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/transcript/burst.hpp"
#include "tui/transcript/detail/ansi.hpp"

namespace veltra::transcript {
namespace {

bool printableAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7F;
  });
}

// Whether s, with printable ASCII on either side, keeps its own clusters and
// its width, and the sanitiser leaves it as it is: then a line of such
// pieces and ASCII separators is as wide as their widths added.
bool plainBetween(std::string_view s, int width) {
  if (printableAscii(s)) return true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  if (chrome::Safe(s) != s) return false;
  std::string padded = " ";
  padded += s;
  padded += ' ';
  return sys::Graphemes(padded).size() == sys::Graphemes(s).size() + 2 &&
         detail::visibleWidth(padded) == width + 2;
}

summaryPiece pieceOf(std::string text) {
  summaryPiece p;
  p.width = detail::visibleWidth(text);
  p.plain = plainBetween(text, p.width);
  p.text = std::move(text);
  return p;
}

void holdItem(summaryList& l, size_t cap, const std::string& item) {
  if (l.held.size() < cap) l.held.push_back(pieceOf(chrome::Safe(item)));
  ++l.total;
}

void holdTexts(summaryList& l, size_t cap, const tally& t) {
  for (; l.seen < t.order.size(); ++l.seen) holdItem(l, cap, t.order[l.seen]);
}

// A counted list's held items change when their texts are added again.
void holdCounted(summaryList& l, size_t cap, const tally& t) {
  for (; l.seen < t.order.size(); ++l.seen) {
    ++l.total;
    if (l.held.size() < cap) {
      l.held.emplace_back();
      l.heldTimes.push_back(0);
    }
  }
  for (size_t i = 0; i < l.held.size(); ++i) {
    if (l.heldTimes[i] == t.times[i]) continue;
    l.heldTimes[i] = t.times[i];
    l.held[i] = pieceOf(chrome::Safe(countedItem(t.order[i], t.times[i])));
  }
}

void holdQueries(summaryList& l, size_t cap, const std::vector<lookup>& from) {
  for (; l.seen < from.size(); ++l.seen) {
    std::string q = "“" + oneLine(from[l.seen].query) + "”";
    if (l.distinct.insert(q).second) holdItem(l, cap, q);
  }
}

const summaryPiece& labelOf(const summaryPaths& ps, const summaryPaths::folder& f) {
  return ps.shortCount.at(f.shortName) == 1 ? f.short_ : f.whole;
}

// A group's width as pathGroups and braced would write it, and whether
// that width holds beside its neighbours.
std::pair<int64_t, bool> groupWidth(const summaryPaths& ps, const summaryPaths::folder& f) {
  const summaryPiece& label = labelOf(ps, f);
  const summaryPaths::path& first = ps.paths[f.members[f.first]];
  if (f.live == 1) return {label.width + first.width, label.plain && first.plain};
  const auto commas = static_cast<int64_t>(f.live) - 1;
  if (f.same) {
    return {label.width + 2 + commas + f.stemWidths + first.extWidth,
            label.plain && f.roughStems == 0 && first.extPlain};
  }
  return {label.width + 2 + commas + f.widths, label.plain && f.rough == 0};
}

// Whether braced writes the group's bases with their one extension once.
bool sameExtension(const summaryPaths& ps, const summaryPaths::folder& f) {
  if (f.live < 2 || f.slashes > 0) return false;
  const summaryPaths::path& first = ps.paths[f.members[f.first]];
  if (first.ext == std::string::npos) return false;
  const auto same = f.exts.find(first.base.substr(first.ext));
  return same != f.exts.end() && same->second == f.live;
}

std::string groupText(const summaryPaths& ps, const summaryPaths::folder& f) {
  std::vector<std::string> bases;
  bases.reserve(f.live);
  for (size_t i = f.first; i < f.members.size(); ++i) {
    const summaryPaths::path& p = ps.paths[f.members[i]];
    if (p.live) bases.push_back(p.base);
  }
  return chrome::Safe((ps.shortCount.at(f.shortName) == 1 ? f.shortName : f.text) + braced(bases));
}

int decimalDigits(size_t n) {
  int d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

// One clause of the line while it is cut: the widths of its held items
// (prefix sums), how many it has in all and how many it shows.
struct cutClause {
  std::string_view verb, noun;
  int64_t n = 0;
  size_t total = 0, shown = 0;
  int countWidth = 0;
  int order = 0;  // verbOrder of the verb
  size_t at = 0;  // where its prefix sums start in the memo's widths
  const summaryList* list = nullptr;
  const summaryPaths* paths = nullptr;
  size_t groupsAt = 0;  // path clauses: where the folders held start in the memo's groups
  size_t filled = 0;    // items whose widths are added up so far
  std::set<std::pair<uint32_t, uint32_t>>::const_iterator next;  // path clauses: the next group
};

}  // namespace

void summaryPaths::add(const std::string& p, bool listed) {
  const auto index = static_cast<uint32_t>(paths.size());
  at.emplace(p, index);
  path rec;
  if (!listed) {
    paths.push_back(std::move(rec));
    return;
  }
  // The folder part and the base, as pathGroups splits them.
  const std::string_view s = p;
  std::string_view rest = s;
  if (s.ends_with("/")) rest.remove_suffix(1);
  const size_t slash = rest.rfind('/');
  std::string base(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  if (s.ends_with("/")) base += "/";
  const std::string folderText(slash == std::string_view::npos ? "" : s.substr(0, slash + 1));
  const auto [found, fresh] =
      folderAt.try_emplace(folderText, static_cast<uint32_t>(folders.size()));
  if (fresh) {
    folder f;
    f.text = folderText;
    f.shortName = parentName(folderText);
    f.whole = pieceOf(f.text);
    f.short_ = pieceOf(f.shortName);
    folders.push_back(std::move(f));
  }
  rec.folder = found->second;
  rec.live = true;
  // The extension as braced finds it, and the width of what is left.
  const size_t baseSlash = base.rfind('/');
  const size_t dot = base.rfind('.');
  rec.slash = base.ends_with("/");
  if (dot != std::string::npos && (baseSlash == std::string::npos || dot > baseSlash))
    rec.ext = dot;
  rec.width = detail::visibleWidth(base);
  rec.plain = plainBetween(base, rec.width);
  if (rec.ext != std::string::npos) {
    const std::string_view stem = std::string_view(base).substr(0, rec.ext);
    const std::string_view ext = std::string_view(base).substr(rec.ext);
    rec.stemWidth = detail::visibleWidth(stem);
    rec.stemPlain = plainBetween(stem, rec.stemWidth);
    rec.extWidth = detail::visibleWidth(ext);
    rec.extPlain = plainBetween(ext, rec.extWidth);
  } else {
    rec.stemWidth = rec.width;
    rec.stemPlain = rec.plain;
  }
  rec.base = std::move(base);
  folder& f = folders[rec.folder];
  f.members.push_back(index);
  if (f.live == 0) {
    f.first = f.members.size() - 1;
    order.emplace(index, rec.folder);
    ++shortCount[f.shortName];
  }
  ++f.live;
  ++live;
  f.widths += rec.width;
  f.stemWidths += rec.stemWidth;
  f.rough += rec.plain ? 0 : 1;
  f.roughStems += rec.stemPlain ? 0 : 1;
  f.slashes += rec.slash ? 1 : 0;
  if (rec.ext != std::string::npos) ++f.exts[rec.base.substr(rec.ext)];
  paths.push_back(std::move(rec));
  f.same = sameExtension(*this, f);
}

void summaryPaths::drop(uint32_t index) {
  path& rec = paths[index];
  rec.live = false;
  folder& f = folders[rec.folder];
  --f.live;
  --live;
  f.widths -= rec.width;
  f.stemWidths -= rec.stemWidth;
  f.rough -= rec.plain ? 0 : 1;
  f.roughStems -= rec.stemPlain ? 0 : 1;
  f.slashes -= rec.slash ? 1 : 0;
  if (rec.ext != std::string::npos) {
    const auto e = f.exts.find(rec.base.substr(rec.ext));
    if (--e->second == 0) f.exts.erase(e);
  }
  if (f.members[f.first] == index) {
    order.erase({index, rec.folder});
    if (f.live == 0) {
      const auto s = shortCount.find(f.shortName);
      if (--s->second == 0) shortCount.erase(s);
      return;
    }
    while (!paths[f.members[f.first]].live) ++f.first;
    order.emplace(f.members[f.first], rec.folder);
  }
  f.same = sameExtension(*this, f);
}

void summaryMemo::sync(const burst& b, const namer& names, size_t want) {
  if (pairs != names.pairs || want > cap) {
    const size_t keep = std::max(want, cap);
    *this = summaryMemo{};
    pairs = names.pairs;
    cap = keep;
  }
  // Edits first: a file read and edited in the burst is told as edited only.
  for (; editedSeen < b.edited.order.size(); ++editedSeen) {
    const std::string p = names.apply(b.edited.order[editedSeen]);
    if (edited.at.contains(p)) continue;
    const auto r = read.at.find(p);
    if (r != read.at.end() && read.paths[r->second].live) read.drop(r->second);
    edited.add(p, true);
  }
  for (; readSeen < b.read.order.size(); ++readSeen) {
    const std::string p = names.apply(b.read.order[readSeen]);
    if (!read.at.contains(p)) read.add(p, !edited.at.contains(p));
  }
  for (; searched.seen < b.searched.order.size(); ++searched.seen) {
    std::string s = names.apply(b.searched.order[searched.seen]);
    if (searched.distinct.insert(s).second) holdItem(searched, cap, s);
  }
  holdQueries(looked, cap, b.looked);
  holdQueries(displayed, cap, b.displayed);
  holdCounted(ran, cap, b.ran);
  holdTexts(made, cap, b.made);
  holdTexts(updated, cap, b.updated);
  holdCounted(py, cap, b.py);
  holdTexts(skills, cap, b.skills);
  holdCounted(used, cap, b.used);
}

std::string keptLine(const burst& b, const namer& names, const std::string& head, int width,
                     int room) {
  const size_t most = static_cast<size_t>(std::max(width, 0)) / 2 + 1;
  summaryMemo& m = *b.memo;
  m.sync(b, names, most);
  auto count = [](size_t n) { return static_cast<int64_t>(n); };
  std::vector<cutClause> clauses;
  clauses.reserve(11);
  m.widths.clear();
  m.groups.clear();
  bool plain = true;
  auto listClause = [&](const char* verb, const char* noun, int64_t n, const summaryList& l) {
    if (l.total == 0) return;
    cutClause c;
    c.verb = verb;
    c.noun = noun;
    c.n = n;
    c.total = l.total;
    c.order = verbOrder(verb);
    c.list = &l;
    c.shown = std::min(l.total, most);
    c.at = m.widths.size();
    m.widths.resize(m.widths.size() + c.shown + 1);
    clauses.push_back(std::move(c));
  };
  auto pathClause = [&](const char* verb, const summaryPaths& ps) {
    if (ps.order.empty()) return;
    cutClause c;
    c.verb = verb;
    c.noun = "files";
    c.n = count(ps.live);
    c.total = ps.order.size();
    c.order = verbOrder(verb);
    c.paths = &ps;
    c.shown = std::min(ps.order.size(), most);
    c.at = m.widths.size();
    c.groupsAt = m.groups.size();
    c.next = ps.order.begin();
    m.widths.resize(m.widths.size() + c.shown + 1);
    m.groups.resize(m.groups.size() + c.shown);
    clauses.push_back(std::move(c));
  };
  pathClause("read", m.read);
  listClause("searched", "patterns", count(b.searched.order.size()), m.searched);
  listClause("looked up", "searches", count(b.looked.size()), m.looked);
  listClause("displayed", "items", count(b.displayed.size()), m.displayed);
  pathClause("edited", m.edited);
  listClause("ran", "commands", count(b.ran.order.size()), m.ran);
  listClause("made", "artifacts", count(b.made.order.size()), m.made);
  listClause("updated", "artifacts", count(b.updated.order.size()), m.updated);
  listClause("python", "cells", count(b.py.order.size()), m.py);
  listClause("loaded", "skills", count(b.skills.order.size()), m.skills);
  listClause("used", "tools", count(b.used.order.size()), m.used);

  // The clauses as the whole burst's line makes them, with every held item
  // shown as the line starts and the rest counted.
  auto asClauses = [&] {
    std::vector<clause> out;
    for (const auto& c : clauses) {
      const size_t held = std::min(c.total, most);
      clause k{std::string(c.verb), std::string(c.noun), {}, c.n, held};
      if (c.list != nullptr) {
        for (size_t i = 0; i < held; ++i) k.items.push_back(c.list->held[i].text);
      } else {
        auto group = c.paths->order.begin();
        for (size_t i = 0; i < held; ++i, ++group) {
          k.items.push_back(groupText(*c.paths, c.paths->folders[group->second]));
        }
      }
      k.beyond = c.total - held;
      out.push_back(std::move(k));
    }
    return out;
  };
  auto measured = [&] {
    std::vector<clause> exact = asClauses();
    return cutToRoom(head, exact, room);
  };
  // The widths of a clause's first k items added up, found as they are
  // needed: only the items a line could show are read.
  auto extend = [&](cutClause& c, size_t k) {
    for (; c.filled < k; ++c.filled) {
      int64_t w = 0;
      if (c.list != nullptr) {
        const summaryPiece& item = c.list->held[c.filled];
        w = item.width;
        plain = plain && item.plain;
      } else {
        const auto [gw, fits] = groupWidth(*c.paths, c.paths->folders[c.next->second]);
        m.groups[c.groupsAt + c.filled] = c.next->second;
        ++c.next;
        w = gw;
        plain = plain && fits;
      }
      m.widths[c.at + c.filled + 1] = m.widths[c.at + c.filled] + w;
    }
  };
  // The count form, "%s %d %s", with the noun singular for one.
  for (auto& c : clauses) {
    const std::string_view noun = c.noun;
    size_t nounWidth = noun.size();
    if (c.n == 1) nounWidth = noun == "searches" ? 6 : noun.size() - (noun.ends_with('s') ? 1 : 0);
    c.countWidth = static_cast<int>(c.verb.size() + 2 + nounWidth +
                                    static_cast<size_t>(decimalDigits(static_cast<size_t>(c.n))));
  }
  // No line fits while a list shows more items than it could alone; the
  // cut goes down through every list showing the same number, so it starts
  // at the most that any list could show alone.
  size_t level = 1;
  for (auto& c : clauses) {
    const auto verb = static_cast<int64_t>(c.verb.size());
    size_t alone = 0;
    while (alone < c.shown) {
      extend(c, alone + 1);
      if (verb + 1 + m.widths[c.at + alone + 1] + 2 * static_cast<int64_t>(alone) > room) break;
      ++alone;
    }
    level = std::max(level, alone);
  }
  for (auto& c : clauses) {
    c.shown = std::min(c.shown, level);
    extend(c, c.shown);
  }
  if (!plain) return measured();
  const int64_t headWidth = detail::visibleWidth(head);
  auto clauseWidth = [&](const cutClause& c) -> int64_t {
    if (c.shown == 0) return c.countWidth;
    const auto k = static_cast<int64_t>(c.shown);
    int64_t cw = static_cast<int64_t>(c.verb.size()) + 1 + m.widths[c.at + c.shown] + 2 * (k - 1);
    if (c.total > c.shown) cw += 2 + decimalDigits(c.total - c.shown);
    return cw;
  };
  auto lineWidth = [&] {
    int64_t w = headWidth;
    bool any = !head.empty();
    for (const auto& c : clauses) {
      w += (any ? 3 : 0) + clauseWidth(c);
      any = true;
    }
    return w;
  };
  int64_t w = lineWidth();
  while (w > room) {
    cutClause* pick = nullptr;
    for (auto& c : clauses) {
      if (c.shown > 1 && (pick == nullptr || c.shown > pick->shown)) pick = &c;
    }
    if (pick == nullptr) {
      for (auto& c : clauses) {
        if (c.shown == 1 && (pick == nullptr || c.order < pick->order)) {
          pick = &c;
        }
      }
    }
    if (pick == nullptr) break;
    --pick->shown;
    w = lineWidth();
  }
  // The line as clause::String writes each clause.
  std::string line = head;
  char digitsOf[24];
  auto number = [&](auto n) {
    const auto end = std::to_chars(digitsOf, digitsOf + sizeof digitsOf, n).ptr;
    return std::string_view(digitsOf, static_cast<size_t>(end - digitsOf));
  };
  for (const auto& c : clauses) {
    if (!line.empty()) line += " · ";
    line += c.verb;
    line += ' ';
    if (c.shown == 0) {
      std::string_view noun = c.noun;
      line += number(c.n);
      line += ' ';
      if (c.n == 1) {
        if (noun == "searches") {
          noun = "search";
        } else if (noun.ends_with('s')) {
          noun.remove_suffix(1);
        }
      }
      line += noun;
      continue;
    }
    for (size_t i = 0; i < c.shown; ++i) {
      if (i > 0) line += ", ";
      if (c.list != nullptr) {
        line += c.list->held[i].text;
      } else {
        line += groupText(*c.paths, c.paths->folders[m.groups[c.groupsAt + i]]);
      }
    }
    if (c.total > c.shown) {
      line += " +";
      line += number(c.total - c.shown);
    }
  }
  // The widths were added up; a line that does not measure so is cut as a
  // whole line is.
  if (detail::visibleWidth(line) != w) return measured();
  return line;
}

}  // namespace veltra::transcript
