// Facts of thinking and tool entries, bursts and their summary line.
#include "tui/transcript/burst.hpp"
#include "tui/chrome/safe.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/moods.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::transcript {
namespace {

// Condenses a run of thinking and tool entries into one summary line. factsOf turns each entry
// into plain facts, and burst::merge folds those into tallies that keep first-seen order and count
// repeats. summary then groups paths, builds one clause per verb and lets cutToRoom shorten the
// lists until the line fits beside the failure and diff counts. The key of the first entry names a
// burst, which is how burstNamed finds it again. The remaining helpers shorten commands, cell
// titles and thinking text for display.
lookup makeLookup(const HistoryEntry& e, const std::string& key, const daemon::ToolActivity& a,
                  std::string_view name) {
  // The NUL bytes keep the parts apart: key "ab" with target "c" does not hash the same bytes as
  // key "a" with "bc".
  std::string hashed = key;
  hashed += '\0';
  hashed += name;
  hashed += '\0';
  // Without a name there is one separator, so the hashed bytes are key, NUL, target.
  if (name.empty()) hashed.pop_back();
  hashed += a.Target;
  return lookup{fmt::format("{:x}-{:x}", static_cast<uint64_t>(e.Timestamp), chrome::fnv1a(hashed)),
                a.Target, a.Title, a.Description, a.Detail};
}

void addText(std::vector<std::string>& list, std::string text) {
  if (!text.empty()) list.push_back(std::move(text));
}

// Tells a leading shell assignment from a command word: "FOO=1" passes, while "=x", "1A=2" and
// "--opt=x" do not.
bool isAssignment(std::string_view field) {
  const size_t eq = field.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (field[0] >= '0' && field[0] <= '9') return false;
  for (size_t i = 0; i < eq; ++i) {
    const char c = field[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

// Splits on spaces, tabs and carriage returns and gives no empty fields. The views point into s,
// which must outlive them.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Accepts plain lower-case words such as "status" or "cherry-pick", and turns down flags, paths
// and upper-case words.
bool subcommand(std::string_view f) {
  if (f.empty() || f[0] < 'a' || f[0] > 'z') return false;
  return std::all_of(f.begin(), f.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Keeps the first of each duplicate in its original place; the set only remembers what was seen.
std::vector<std::string> unique(std::vector<std::string> in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& s : in) {
    if (seen.insert(s).second) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Rank used by cutToRoom: the lowest loses its last named item first. A verb missing from the
// table ranks 0, level with "read".
int verbOrder(std::string_view verb) {
  static const std::map<std::string_view, int> order{
      {"read", 0},   {"searched", 1},  {"used", 2},      {"ran", 3},   {"python", 4},
      {"loaded", 5}, {"looked up", 6}, {"displayed", 7}, {"edited", 8}};
  const auto it = order.find(verb);
  return it == order.end() ? 0 : it->second;
}

// order and times run in parallel, and at maps a text to its index in both. Empty text is ignored,
// so it never takes a slot.
void tally::add(const std::string& text) {
  if (text.empty()) return;
  // order.size() is the index the text will have after the push below, so the map entry has to be
  // made before that push.
  const auto [it, fresh] = at.try_emplace(text, order.size());
  if (!fresh) {
    ++times[it->second];
    return;
  }
  order.push_back(text);
  times.push_back(1);
}

std::vector<std::string> tally::counted() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < order.size(); ++i) out.push_back(countedItem(order[i], times[i]));
  return out;
}

// A single occurrence stays bare: "make" once is "make", three times "make ×3".
std::string countedItem(const std::string& text, int64_t times) {
  return times > 1 ? fmt::format("{} ×{}", text, times) : text;
}

// Facts already stored on the entry win. Otherwise a tool entry is read from its trace, and from
// the tool's name and arguments if the trace holds nothing.
EntryFacts factsOf(const HistoryEntry& e) {
  if (e.facts) return *e.facts;
  EntryFacts f;
  f.key = entryKey(e);
  if (e.Kind == KindThinking) {
    f.thoughtMs = e.ElapsedMs;
    // Marks thoughts without a measured time. burst::merge needs the flag to count such a thought,
    // since its thoughtMs can be 0.
    f.untimed = e.ElapsedMs < 1;
    return f;
  }
  // Other kinds carry nothing but their key.
  if (e.Kind != KindTool) return f;
  f.failed = e.ToolStatus == "failed";
  const auto* trace = e.ToolTrace.get();
  // Needs at least one activity or change. An empty trace falls through to the tool name, so the
  // call still shows up.
  if (trace && (!trace->Activities.empty() || !trace->Changes.empty())) {
    for (const auto& c : trace->Changes) {
      addText(f.edited, prepareTarget(c.Path));
      f.added += c.Added;
      f.removed += c.Removed;
      f.changes.push_back(c);
    }
    for (const auto& a : trace->Activities) {
      if (a.Kind == "run") {
        addText(f.ran, commandName(a.Target));
      } else if (a.Kind == "web") {
        f.looked.push_back(makeLookup(e, f.key, a, ""));
      } else if (a.Kind == "list") {
        std::string t = a.Target;
        // Drops one trailing slash before adding one, so "src" and "src/" become the same item,
        // and pathGroups can tell a folder from a file.
        if (!t.empty() && t.back() == '/') t.pop_back();
        f.read.push_back(t + "/");
      } else if (a.Kind == "read") {
        addText(f.read, a.Target);
      } else if (a.Kind == "skill") {
        addText(f.skills, oneLine(a.Target));
      } else if (a.Kind == "search") {
        addText(f.searched, oneLine(a.Target));
      } else if (a.Kind == "display") {
        // The position among the displays goes into the hash, so two displays of the same target
        // in one entry get different ids.
        f.displayed.push_back(
            makeLookup(e, f.key, a, fmt::format("display:{}", f.displayed.size())));
      } else if (a.Kind == "artifact" && a.Artifact) {
        f.artifacts.push_back(a);
        // Uses the same split as the artifact row: below version 2 is made, from 2 on updated.
        addText(a.Artifact->Version < 2 ? f.made : f.updated, oneLine(a.Target));
      }
    }
    return f;
  }
  const std::string& name = e.ToolName;
  if (name == "bash" || name == "shell") {
    std::string ran = commandName(argString(e, "command").value_or(""));
    // An empty command still counts as a run, under the tool's own name.
    f.ran.push_back(ran.empty() ? name : ran);
  } else if (name == "python") {
    std::string label = pyLabel(e.ToolTitle, argString(e, "code").value_or(""));
    f.py.push_back(label.empty() ? "cell" : label);
  } else if (name == "edit_file" || name == "write_file") {
    addText(f.edited, prepareTarget(argString(e, "path").value_or("")));
  } else if (name == "read_file") {
    addText(f.read, prepareTarget(argString(e, "path").value_or("")));
  } else {
    addText(f.used, name);
  }
  return f;
}

// Texts go through tallies, which fold repeats. Lookups, displays, artifacts and changes are
// appended as they come, repeats included.
void burst::merge(const EntryFacts& f, const HistoryEntry& entry) {
  if (f.thoughtMs != 0 || f.untimed) {
    ++thoughts;
    thoughtMs += f.thoughtMs;
    // One untimed thought makes the total incomplete, so the flag sticks and summary leaves the
    // duration out.
    untimed = untimed || f.untimed;
  }
  for (const auto& s : f.read) read.add(s);
  for (const auto& s : f.edited) edited.add(s);
  for (const auto& s : f.searched) searched.add(s);
  for (const auto& s : f.ran) ran.add(s);
  for (const auto& s : f.py) py.add(s);
  for (const auto& s : f.used) used.add(s);
  for (const auto& s : f.made) made.add(s);
  for (const auto& s : f.updated) updated.add(s);
  for (const auto& s : f.skills) skills.add(s);
  looked.insert(looked.end(), f.looked.begin(), f.looked.end());
  displayed.insert(displayed.end(), f.displayed.begin(), f.displayed.end());
  artifacts.insert(artifacts.end(), f.artifacts.begin(), f.artifacts.end());
  changes.insert(changes.end(), f.changes.begin(), f.changes.end());
  added += f.added;
  removed += f.removed;
  if (f.failed) failed.push_back(entry);
}

burst collect(std::span<const HistoryEntry> entries) {
  burst b;
  for (const auto& e : entries) b.merge(factsOf(e), e);
  return b;
}

// Returns a half-open range and true, or {0, 0, false} when no burst has that name.
std::tuple<size_t, size_t, bool> burstNamed(std::span<const HistoryEntry> entries,
                                            std::string_view name, const DisplayFlags& flags) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!collapsed(entries[i], flags)) continue;
    // Only the first entry of a run can name it, so entries with a collapsed one before them are
    // passed over. A run that grows at its end therefore keeps its name.
    if (i > 0 && collapsed(entries[i - 1], flags)) continue;
    if (factsOf(entries[i]).key != name) continue;
    size_t end = i + 1;
    while (end < entries.size() && collapsed(entries[end], flags)) ++end;
    return {i, end, true};
  }
  return {0, 0, false};
}

// Has two forms: with shown above 0 it lists items, otherwise it gives the count n with the noun.
std::string clause::String() const {
  if (shown > 0) {
    std::string out = verb + " ";
    for (size_t i = 0; i < shown && i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    // beyond adds items that are not in the list: 4 items with 2 shown and 1 beyond end in " +3".
    const size_t all = items.size() + beyond;
    if (all > shown) out += fmt::format(" +{}", all - shown);
    return out;
  }
  std::string word = noun;
  // Nouns are stored in the plural; for a count of one "files" loses its s, and "searches" is
  // special because it must lose two letters.
  if (n == 1) {
    if (word == "searches") {
      word = "search";
    } else if (!word.empty() && word.back() == 's') {
      word.pop_back();
    }
  }
  return fmt::format("{} {} {}", verb, n, word);
}

std::vector<std::string> queries(const std::vector<lookup>& items) {
  std::vector<std::string> out;
  for (const auto& l : items) out.push_back("“" + oneLine(l.query) + "”");
  return unique(std::move(out));
}

// Shortens a folder to its last part and keeps a leading slash as a sign of an absolute path:
// "src/tui/" gives "tui/", "/usr/lib/" gives "/lib/". Both "" and "/" give an empty string.
std::string parentName(std::string_view folder) {
  if (folder.empty() || folder == "/") return {};
  std::string_view f = folder;
  if (f.back() == '/') f.remove_suffix(1);
  const size_t slash = f.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? f : f.substr(slash + 1);
  return (folder.front() == '/' ? "/" : "") + std::string(last) + "/";
}

// Pulls out an extension that all the names share: a.cpp and b.cpp give "{a,b}.cpp", but a.cpp and
// b.hpp give "{a.cpp,b.hpp}". A single name is left as it is.
std::string braced(const std::vector<std::string>& names) {
  if (names.size() == 1) return names[0];
  std::string ext;
  const std::string& first = names.empty() ? ext : names[0];
  const size_t slash = first.rfind('/');
  const size_t dot = first.rfind('.');
  // A dot before the last slash belongs to a folder name and is not an extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = first.substr(dot);
  }
  bool same = !ext.empty();
  for (const auto& n : names) {
    if (!n.ends_with(ext) || n.ends_with("/")) same = false;
  }
  std::string out = "{";
  for (size_t i = 0; i < names.size(); ++i) {
    out += i ? "," : "";
    out += same ? names[i].substr(0, names[i].size() - ext.size()) : names[i];
  }
  return out + "}" + (same ? ext : "");
}

// Gives one item per folder in first-seen order: src/a.cpp, lib/c.h, src/b.cpp become
// "src/{a,b}.cpp" and "lib/c.h".
std::vector<std::string> pathGroups(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  std::map<std::string, std::vector<std::string>> bases;
  for (const auto& p : paths) {
    std::string_view s = p;
    std::string base;
    std::string_view rest = s;
    // The trailing slash is set aside so that the search finds the parent: "src/tui/" is listed as
    // "tui/" under "src/".
    if (s.ends_with("/")) rest.remove_suffix(1);
    const size_t slash = rest.rfind('/');
    base = std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    if (s.ends_with("/")) base += "/";
    const std::string folder(slash == std::string_view::npos ? "" : s.substr(0, slash + 1));
    if (!bases.contains(folder)) folders.push_back(folder);
    bases[folder].push_back(base);
  }
  std::map<std::string, int> shortCount;
  for (const auto& f : folders) shortCount[parentName(f)]++;
  std::vector<std::string> out;
  for (const auto& f : folders) {
    const std::string shortName = parentName(f);
    // The short name is used only while one folder has it. With a/x/ and b/x/ both present each is
    // written in full, as "x/" would not tell them apart.
    out.push_back((shortCount[shortName] == 1 ? shortName : f) + braced(bases[f]));
  }
  return out;
}

// Finds the first segment that does real work: "cd app && FOO=1 git status -s" skips the cd and
// the assignment and gives "git status".
std::string commandName(std::string_view command) {
  std::string text;
  for (size_t i = 0; i < command.size(); ++i) {
    // A backslash before a newline continues the line, so both are dropped before newlines are
    // taken as separators.
    if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '\n') {
      ++i;
      continue;
    }
    text += command[i];
  }
  std::vector<std::string_view> segments;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    size_t len = 0;
    // The end of the text counts as a separator, or the last segment would be lost.
    if (i == text.size() || text[i] == ';' || text[i] == '\n') {
      len = 1;
    } else if (text.compare(i, 2, "&&") == 0 || text.compare(i, 2, "||") == 0) {
      len = 2;
    } else if (text[i] == '|') {
      len = 1;
    }
    if (len == 0) continue;
    segments.push_back(std::string_view(text).substr(start, i - start));
    start = i + len;
    // The loop adds one itself, so this steps over just the second character of a double operator.
    i += len - 1;
  }
  static const std::set<std::string_view> skip{"cd", "export", "set", "source", "."};
  static const std::set<std::string_view> tools{
      "git", "jj",  "go",   "cargo",  "gleam",   "npm",       "pnpm", "yarn", "bun",  "uv",
      "pip", "nix", "brew", "docker", "kubectl", "systemctl", "tg",   "gh",   "make", "just"};
  for (std::string_view seg : segments) {
    const auto fs = fields(seg);
    size_t k = 0;
    while (k < fs.size() && (isAssignment(fs[k]) || fs[k] == "exec" || fs[k] == "time")) ++k;
    if (k == fs.size() || skip.contains(fs[k])) continue;
    std::string word(fs[k]);
    // An absolute path is cut to its last part, so "/usr/bin/git" is looked up among the tools as
    // "git".
    if (word.starts_with("/")) {
      while (word.size() > 1 && word.back() == '/') word.pop_back();
      const size_t slash = word.rfind('/');
      word = word.size() == 1 ? "/" : word.substr(slash + 1);
    }
    // The next word is added only if it looks like a subcommand: "git -C x status" stays "git".
    if (tools.contains(word) && k + 1 < fs.size() && subcommand(fs[k + 1])) {
      return oneLine(word + " " + std::string(fs[k + 1]));
    }
    return oneLine(word);
  }
  // Reached when no segment names a command of interest, as with a bare "cd src"; the whole
  // command is then used.
  return oneLine(command);
}

std::string pyLabel(std::string_view title, std::string_view code) {
  const std::string label = oneLine(title.empty() ? chrome::FirstLine(code) : std::string(title));
  return detail::cut(label, 48, "…");
}

// Searches from the end for the last line that still has text after its Markdown marks are
// stripped: "## **Plan**" followed by blank lines gives "Plan".
std::string thinkingLine(std::string_view text) {
  size_t end = text.size();
  while (true) {
    // With end at 0, end - 1 would wrap round and rfind would search the whole text again, so the
    // loop could not finish.
    const size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string line(TrimSpace(text.substr(start, end - start)));
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == '#' || line[lead] == '>' || line[lead] == ' ')) {
      ++lead;
    }
    line.erase(0, lead);
    for (std::string_view mark : {"**", "__"}) {
      for (size_t at; (at = line.find(mark)) != std::string::npos;) line.erase(at, 2);
    }
    line = oneLine(chrome::Safe(line));
    if (!line.empty()) return line;
    if (nl == std::string_view::npos) return {};
    end = nl;
  }
}

// Shortens the clauses in place. The longest list loses an item first, the earlier clause on a
// tie: 3 and 2 shown go to 2 and 2, then 1 and 2, then 1 and 1.
std::string cutToRoom(const std::string& head, std::vector<clause>& clauses, int room) {
  auto text = [&] {
    std::string out = head;
    for (const auto& c : clauses) out += (out.empty() ? "" : " · ") + c.String();
    return out;
  };
  std::string line = text();
  while (detail::visibleWidth(line) > room) {
    clause* pick = nullptr;
    for (auto& c : clauses) {
      if (c.shown > 1 && (pick == nullptr || c.shown > pick->shown)) pick = &c;
    }
    // No list has more than one item left, so a clause now gives up its last name and falls back
    // to its count, lowest verbOrder first.
    if (pick == nullptr) {
      for (auto& c : clauses) {
        if (c.shown == 1 && (pick == nullptr || verbOrder(c.verb) < verbOrder(pick->verb))) {
          pick = &c;
        }
      }
    }
    // With each clause down to its count nothing more can go, so the line returned may still be
    // wider than room.
    if (pick == nullptr) break;
    --pick->shown;
    line = text();
  }
  return line;
}

std::string TranscriptRenderer::summary(int width, const namer& names, const burst& b) const {
  std::string head;
  if (b.thoughts > 0) {
    head = "thought";
    // The duration appears only if each thought was timed and the sum reaches a full second.
    if (!b.untimed && b.thoughtMs >= 1000) head += " " + chrome::formatElapsed(b.thoughtMs);
  }
  std::string tail;
  if (!b.failed.empty()) {
    tail = chrome::FailureStyle().Render(fmt::format(" · {} failed", b.failed.size()));
  }
  if (b.added + b.removed > 0) tail += "  " + diffCounts(b.added, b.removed);
  // The tail is built first because its width comes off the room left for the clauses.
  const int room = width - detail::visibleWidth(tail);
  if (b.memo)
    return fit(chrome::FaintStyle().Render(keptLine(b, names, head, width, room)), tail, width);
  auto safe = [](std::vector<std::string> v) {
    for (auto& s : v) s = chrome::Safe(s);
    return v;
  };
  const std::vector<std::string> edited = unique(names.all(b.edited.order));
  // These views point into edited, which must stay unchanged while the set is in use. A file both
  // read and edited is listed under edited alone.
  const std::set<std::string_view> wasEdited(edited.begin(), edited.end());
  std::vector<std::string> read;
  for (auto& p : unique(names.all(b.read.order))) {
    if (!wasEdited.contains(p)) read.push_back(std::move(p));
  }
  const std::vector<std::string> searched = unique(names.all(b.searched.order));
  auto count = [](const auto& v) { return static_cast<int64_t>(v.size()); };
  // This is the order on the line, separate from verbOrder. The number counts files while the
  // items are folder groups: src/a.cpp and src/b.cpp are one item but "read 2 files".
  std::vector<clause> all{
      {"read", "files", safe(pathGroups(read)), count(read), 0},
      {"searched", "patterns", safe(searched), count(b.searched.order), 0},
      {"looked up", "searches", safe(queries(b.looked)), count(b.looked), 0},
      {"displayed", "items", safe(queries(b.displayed)), count(b.displayed), 0},
      {"edited", "files", safe(pathGroups(edited)), count(edited), 0},
      {"ran", "commands", safe(b.ran.counted()), count(b.ran.order), 0},
      {"made", "artifacts", safe(b.made.order), count(b.made.order), 0},
      {"updated", "artifacts", safe(b.updated.order), count(b.updated.order), 0},
      {"python", "cells", safe(b.py.counted()), count(b.py.order), 0},
      {"loaded", "skills", safe(b.skills.order), count(b.skills.order), 0},
      {"used", "tools", safe(b.used.counted()), count(b.used.order), 0},
  };
  // The line is cut from the widest list down, one item at a time. A list
  // of more items than half the room cannot fit, a two-column ", " after
  // every item but the last, so each starts with no more shown than that:
  // the cut reaches exactly that state first, and a burst of thousands of
  // files is not measured again for each one.
  const size_t most = static_cast<size_t>(std::max(width, 0)) / 2 + 1;
  std::vector<clause> clauses;
  for (auto& c : all) {
    if (c.items.empty()) continue;
    c.shown = std::min(c.items.size(), most);
    clauses.push_back(std::move(c));
  }
  return fit(chrome::FaintStyle().Render(cutToRoom(head, clauses, room)), tail, width);
}

}  // namespace veltra::transcript
