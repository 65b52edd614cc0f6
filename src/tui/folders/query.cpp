// The folder query: the typed text as a query, the place it names, the
// rows it gives (recent folders, a listed folder's entries, known hosts),
// and the picker's bookkeeping of hosts (labels, aliases, homes, states).
#include <algorithm>
#include <cctype>
#include <chrono>

#include "daemon/sessions/session_config.hpp"
#include "pickersearch/match.hpp"
#include "tui/folders/detail/query.hpp"
#include "tui/folders/folders.hpp"
#include "tui/shared/place.hpp"

namespace veltra::folders {

namespace {

bool hasPrefixFold(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string dropTrailingSlash(std::string_view text) {
  if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// The bare host name: what follows the last "@".
std::string_view bareHost(std::string_view host) {
  const size_t at = host.rfind('@');
  return at == std::string_view::npos ? host : host.substr(at + 1);
}

}  // namespace

parsedQuery parseQuery(std::string_view text) {
  if (text == "~") return {"~", "", 2};
  const tuishared::SplitHost split = tuishared::splitHost(text);
  if (split.Named) {
    const std::string& rest = split.Path;
    const size_t slash = rest.rfind('/');
    if (slash == std::string::npos) return {split.Host + ":~", rest == "~" ? "" : rest, 2};
    return {split.Host + ":" + rest.substr(0, slash + 1), rest.substr(slash + 1), 2};
  }
  const size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) {
    return {std::string(text.substr(0, slash + 1)), std::string(text.substr(slash + 1)), 2};
  }
  return {"", std::string(text), text.find('@') != std::string_view::npos ? 1 : 0};
}

std::string folderRequest(std::string_view current, std::string_view typed) {
  const tuishared::SplitHost split = tuishared::splitHost(typed);
  if (split.Named) {
    std::string path = dropTrailingSlash(split.Path);
    if (path.empty()) return split.Host + ":~";
    if (path[0] != '/' && path[0] != '~') path = "~/" + path;
    return split.Host + ":" + path;
  }
  std::string t = dropTrailingSlash(typed);
  if (t.starts_with('/') || t == "~" || t.starts_with("~/")) return t;
  return tuishared::joinPlace(current, t);
}

double frecency(std::optional<int64_t> last, int64_t now) {
  if (!last) return 0.25;
  const int64_t age = now - *last;
  if (age < 3600) return 4;
  if (age < 24 * 3600) return 2;
  if (age < 7 * 24 * 3600) return 1;
  if (age < 30 * 24 * 3600) return 0.5;
  return 0.25;
}

std::vector<recentFolder> recentFolders(const std::vector<daemon::Session>& sessions,
                                        std::string_view current, int64_t now) {
  std::vector<recentFolder> out;
  for (const daemon::Session& s : sessions) {
    if (s.Workspace.empty()) continue;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const recentFolder& f) { return f.path == s.Workspace; });
    if (it == out.end()) {
      out.push_back({std::nullopt, s.Workspace, tuishared::sessionHost(s), 0});
      it = out.end() - 1;
    }
    it->score += frecency(s.LastAssistantAt, now);
    if (s.LastAssistantAt && (!it->last || *s.LastAssistantAt > *it->last)) {
      it->last = s.LastAssistantAt;
    }
  }
  if (!current.empty() && std::none_of(out.begin(), out.end(),
                                       [&](const recentFolder& f) { return f.path == current; })) {
    out.push_back({std::nullopt, std::string(current), "", 0});
  }
  std::stable_sort(out.begin(), out.end(), [&](const recentFolder& a, const recentFolder& b) {
    const bool ac = a.path == current, bc = b.path == current;
    if (ac != bc) return ac;
    return a.score > b.score;
  });
  return out;
}

// Match gives byte offsets into the name already, so every later step (the
// host rows' shift, the drawing) works in bytes.
std::vector<nameMatch> fuzzyNames(std::string_view filter, const std::vector<std::string>& names) {
  const std::vector<std::string> words = pickersearch::Words(filter);
  std::vector<nameMatch> out;
  if (words.empty()) {
    for (size_t i = 0; i < names.size(); ++i) out.push_back({names[i], {}, i});
    return out;
  }
  std::vector<pickersearch::Rank> ranks;
  for (size_t i = 0; i < names.size(); ++i) {
    const pickersearch::MatchResult m = pickersearch::Match(words, {std::string_view(names[i])});
    if (!m.matched) continue;
    out.push_back({names[i], std::vector<size_t>(m.positions.begin(), m.positions.end()), i});
    ranks.push_back(m.rank);
  }
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ranks[a].Compare(ranks[b]) > 0; });
  std::vector<nameMatch> sorted;
  sorted.reserve(out.size());
  for (size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

std::vector<folderRow> hostRows(int kind, std::string_view name,
                                const std::vector<daemon::KnownHost>& hosts) {
  std::string user;
  std::string_view q = name;
  if (kind == 1) {
    const size_t at = q.rfind('@');
    if (at != std::string_view::npos) {
      user = std::string(q.substr(0, at + 1));
      q = q.substr(at + 1);
    }
  }
  struct accepted {
    size_t index;
    std::vector<size_t> matched;
  };
  std::vector<accepted> chosen;
  if (kind == 0 && !q.empty()) {
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (hasPrefixFold(bareHost(hosts[i].Host), q) || hasPrefixFold(hosts[i].Label, q)) {
        chosen.push_back({i, {}});
      }
    }
  } else {
    std::vector<std::string> bare;
    for (const auto& h : hosts) bare.emplace_back(bareHost(h.Host));
    for (nameMatch& m : fuzzyNames(q, bare)) chosen.push_back({m.index, std::move(m.matched)});
  }
  std::vector<folderRow> rows;
  for (accepted& a : chosen) {
    const daemon::KnownHost& h = hosts[a.index];
    const std::string bare(bareHost(h.Host));
    folderRow row;
    row.hostRow = true;
    std::string shown = h.Label.empty() ? h.Host : h.Label;
    if (!user.empty() && user != "@") {
      shown = user + bare;
      row.hostKey = shown;
    } else {
      row.hostKey = h.Host;
    }
    row.path = shown + ":";
    row.name = row.host = shown;
    row.source = h.Source;
    if (shown.ends_with(bare)) {
      const size_t shift = shown.size() - bare.size();
      for (size_t p : a.matched) row.matched.push_back(p + shift);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// ---- the picker's host names ----

std::string FolderPicker::resolveHost(std::string_view name) const {
  if (auto it = aliases.find(name); it != aliases.end()) return it->second;
  for (const auto& [host, label] : labels) {
    if (label == name) return host;
  }
  return std::string(name);
}

std::string FolderPicker::hostLabel(std::string_view name) const {
  if (auto it = labels.find(resolveHost(name)); it != labels.end() && !it->second.empty()) {
    return it->second;
  }
  if (auto it = labels.find(name); it != labels.end() && !it->second.empty()) return it->second;
  return std::string(name);
}

daemon::HostStatus FolderPicker::probe(std::string_view name) const {
  if (name.empty()) return {};
  if (auto it = probes.find(name); it != probes.end()) return it->second;
  const std::string resolved = resolveHost(name);
  if (auto it = probes.find(resolved); it != probes.end()) return it->second;
  for (const daemon::KnownHost& h : hosts) {
    if (h.Host == resolved) {
      daemon::HostStatus s;
      s.Host = std::string(name);
      s.State = h.State;
      return s;
    }
  }
  return {};
}

std::vector<daemon::KnownHost> FolderPicker::known() const {
  std::vector<daemon::KnownHost> out;
  std::set<std::string, std::less<>> seen;
  auto add = [&](const daemon::KnownHost& h) {
    if (h.Host.empty() || !seen.insert(h.Host).second) return;
    out.push_back(h);
  };
  for (const auto& h : hosts) {
    if (h.Source != "config") add(h);
  }
  for (const recentFolder& f : recentFolders(sessions, "", now ? now() : 0)) {
    const std::string host = daemon::SplitLocation(f.path).Host;
    if (host.empty()) continue;
    daemon::KnownHost h;
    h.Host = host;
    h.Label = f.host;
    h.Source = "recent";
    add(h);
  }
  for (const auto& h : hosts) {
    if (h.Source == "config") add(h);
  }
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    auto bad = [&](const daemon::KnownHost& h) {
      const std::string s = probe(h.Host).State;
      return s == "needs_auth" || s == "unreachable" || s == "unsupported";
    };
    return !bad(a) && bad(b);
  });
  return out;
}

std::string FolderPicker::homed(std::string_view place) const {
  const std::string host = daemon::SplitLocation(place).Host;
  std::string home;
  if (auto it = homes.find(resolveHost(host)); it != homes.end()) home = it->second;
  return tuishared::placeText(place, host.empty() ? "" : hostLabel(host), home);
}

std::string FolderPicker::query() const { return input.Value(); }

void FolderPicker::rebuild() {
  std::string remembered;
  if (cursor >= 0 && cursor < static_cast<int>(rows.size())) remembered = rows[cursor].path;
  rows.clear();
  listed.clear();
  const parsedQuery q = parseQuery(query());
  std::vector<folderRow> candidates;
  if (q.kind == 0) {
    section = "recent";
    for (const recentFolder& f : recentFolders(sessions, session.Workspace, now ? now() : 0)) {
      folderRow row;
      row.path = f.path;
      const daemon::SplitLocationResult split = daemon::SplitLocation(f.path);
      row.hostKey = split.Host;
      row.host = f.host;
      row.name = baseName(split.Path);
      row.age = f.last;
      row.recent = row.repo = true;
      candidates.push_back(std::move(row));
    }
  } else if (q.kind == 1) {
    section = "hosts";
  } else {
    listed = folderRequest(session.Workspace, q.dir);
    section = "in " + homed(listed);
    if (auto it = listings.find(listed); it != listings.end() && !it->second.Err) {
      const daemon::FolderList& list = it->second.List;
      section = "in " + homed(list.Path);
      const std::string hostKey = daemon::SplitLocation(list.Path).Host;
      for (const daemon::FolderEntry& e : list.Entries) {
        if (e.Hidden && !q.name.starts_with('.')) continue;
        folderRow row;
        row.path = tuishared::joinPlace(list.Path, e.Name);
        row.name = e.Name;
        row.hostKey = hostKey;
        row.host = hostKey.empty() ? "" : hostLabel(hostKey);
        row.repo = !e.VCS.empty();
        if (e.Modified > 0) row.age = e.Modified;
        candidates.push_back(std::move(row));
      }
    }
  }
  std::vector<std::string> names;
  names.reserve(candidates.size());
  for (const folderRow& r : candidates) names.push_back(r.name);
  for (nameMatch& m : fuzzyNames(q.name, names)) {
    folderRow row = std::move(candidates[m.index]);
    row.matched = std::move(m.matched);
    rows.push_back(std::move(row));
  }
  if (q.kind != 2) {
    for (folderRow& r : hostRows(q.kind, q.name, known())) rows.push_back(std::move(r));
  }
  cursor = 0;
  bool found = false;
  if (!remembered.empty()) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].path == remembered) {
        cursor = static_cast<int>(i);
        found = true;
        break;
      }
    }
  }
  if (!found && q.kind != 2 && q.name.empty() && rows.size() >= 2 && !rows[1].hostRow && !browse) {
    cursor = 1;
  }
}

void FolderPicker::learnHome(std::string_view askedPlace, std::string_view path,
                             std::string_view home) {
  if (!home.empty()) {
    const daemon::SplitLocationResult h = daemon::SplitLocation(home);
    homes[h.Host] = h.Path;
  }
  const tuishared::SplitHost a = tuishared::splitHost(askedPlace);
  const std::string listedHost = daemon::SplitLocation(path).Host;
  if (!a.Named || listedHost.empty() || a.Host == listedHost) return;
  aliases[a.Host] = listedHost;
  if (!labels.contains(listedHost)) labels[listedHost] = a.Host;
  auto from = probes.find(a.Host);
  auto to = probes.find(listedHost);
  if (from != probes.end() && (to == probes.end() || to->second.State.empty())) {
    daemon::HostStatus copy = from->second;
    probes[listedHost] = copy;
    warmed.insert(listedHost);
  }
}

std::string FolderPicker::parentQuery() const {
  std::string base = session.Workspace;
  if (!listed.empty()) {
    auto it = listings.find(listed);
    base = (it != listings.end() && !it->second.Err) ? it->second.List.Path : listed;
  }
  const tuishared::SplitHost split = tuishared::splitHost(base);
  if (split.Named && !split.Path.starts_with('/')) {
    if (split.Path == "~") return query();
    std::string parent = parentPath(split.Path);
    if (parent.empty()) parent = "~";
    if (parent.starts_with("~/")) parent = parent.substr(2);
    return split.Host + ":" + parent + "/";
  }
  std::string up = homed(tuishared::joinPlace(base, ".."));
  if (!up.ends_with('/')) up += "/";
  return up;
}

std::string FolderPicker::target() const {
  if (const folderRow* row = highlighted()) return row->path;
  const parsedQuery q = parseQuery(query());
  if (q.kind == 2 && q.name.empty()) {
    if (auto it = listings.find(listed); it != listings.end() && !it->second.Err) {
      return it->second.List.Path;
    }
  }
  return "";
}

void FolderPicker::setQuery(std::string_view text) {
  input.SetValue(text);
  input.CursorEnd();
  notice.clear();
  rebuild();
}

const folderRow* FolderPicker::highlighted() const {
  if (cursor < 0 || cursor >= static_cast<int>(rows.size())) return nullptr;
  return &rows[cursor];
}

}  // namespace veltra::folders
