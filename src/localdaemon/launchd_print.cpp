/*
 * Parses the text that launchctl prints about a loaded job, and its list of disabled services,
 * into checked values. parseLaunchdFields first splits the text into scalars and blocks by exact
 * tab depth; parseLaunchd then runs validators over them in a fixed order, each filling its part
 * of one LaunchdObservation. Parsing is strict by design: an unknown field, a repeated name or an
 * unexpected value refuses the whole output, so a job that differs from what this program installs
 * is not mistaken for its own. The launch-constraint block has its own line-by-line state machine.
 */
#include "localdaemon/detail/launchd_print.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "localdaemon/detail/launchd_definition.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::localdaemon {

namespace {

constexpr std::string_view kInvalidRoot = "invalid launchd root";
constexpr std::string_view kInvalidIndentation = "invalid launchd indentation";
constexpr std::string_view kInvalidField = "invalid or duplicate launchd field";
constexpr std::string_view kUnterminatedBlock = "unterminated launchd block";
constexpr std::string_view kUnsupportedLWCR = "unsupported LWCR metadata";

// Yields one more line than there are newlines, so empty text gives one empty line. The views
// point into the caller's text and must not outlive it.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Splits at the first sep; nullopt without one.
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view s,
                                                                 std::string_view sep) {
  // Later separators stay in the second part: "a = b = c" cut at " = " gives "a" and "b = c".
  size_t at = s.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{s.substr(0, at), s.substr(at + sep.size())};
}

bool allDigits(std::string_view s) {
  // Compares characters directly, so the result does not depend on the locale as isdigit could.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A non-empty run of ASCII digits that fits an unsigned integer of bits bits.
std::optional<uint64_t> decimal(std::string_view s, int bits) {
  if (!allDigits(s)) return std::nullopt;
  const uint64_t max = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v cannot overflow. With 8 bits max is 255: for "256", v is 25
    // and d is 6, (255 - 6) / 10 is 24, and 25 > 24 refuses it; "255" passes, as (255 - 5) / 10 is
    // 25.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Exactly n leading tabs, the next character not a tab.
bool indented(std::string_view line, size_t n) {
  // A line needs at least one character after its tabs; this also keeps line[n] below within
  // range.
  if (line.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (line[i] != '\t') return false;
  }
  return line[n] != '\t';
}

// The launch-constraint block as a line machine: the top level (two tabs),
// the requirements (three), the hash set and its list (five tabs per hash).
class lwcrParser {
 public:
  // Takes the next line of the block and returns false at the first line that does not fit the
  // current level. After a false the machine has no defined way on, so the caller must stop.
  bool Line(std::string_view line) {
    switch (level_) {
      case level::top:
        if (line == "\t\t\"reqs\" => {") {
          // The requirements must come first and once: an entry already read at the top level, or
          // an earlier opening, refuses the block.
          if (reqsOpened_ || !top_.empty()) return false;
          reqsOpened_ = true;
          level_ = level::reqs;
          return true;
        }
        return entry(line, 2, top_);
      case level::reqs:
        if (line == "\t\t}") {
          reqsClosed_ = true;
          level_ = level::top;
          return true;
        }
        if (line == "\t\t\t\"cdhash\" => {") {
          // One hash set per block, even after the first has been closed properly.
          if (hashSetOpened_) return false;
          hashSetOpened_ = true;
          level_ = level::hashSet;
          return true;
        }
        return entry(line, 3, reqs_);
      case level::hashSet:
        if (line == "\t\t\t}") {
          // The set may close only after its list has closed with at least one hash in it.
          if (!listClosed_ || hashes_ == 0) return false;
          level_ = level::reqs;
          return true;
        }
        if (line == "\t\t\t\t\"$in\" => [") {
          if (listOpened_) return false;
          listOpened_ = true;
          level_ = level::list;
          return true;
        }
        return false;
      case level::list:
        // The closing bracket may stand alone or follow the last hash on the same line. Tabs
        // before the bracket are dropped, and what remains is either nothing or one more hash.
        if (!line.empty() && line.back() == ']') {
          std::string_view part = line.substr(0, line.size() - 1);
          while (!part.empty() && part.back() == '\t') part.remove_suffix(1);
          if (part.empty()) {
            // Alone on its line, the bracket must have exactly the four tabs of the line that
            // opened the list.
            if (line != "\t\t\t\t]") return false;
          } else if (!hash(part)) {
            return false;
          }
          listClosed_ = true;
          level_ = level::hashSet;
          return true;
        }
        return hash(line);
    }
    return false;
  }

  // To be asked after the last line. Checks that the blocks were closed and that the collected
  // entries equal the known sets exactly, in whatever order they were printed.
  bool Accepted() const {
    if (level_ != level::top || !reqsOpened_ || !reqsClosed_) return false;
    const std::map<std::string, std::string> top{
        {"\"vers\"", "1"}, {"\"comp\"", "1"}, {"\"ccat\"", "0"}};
    if (top_ != top) return false;
    // There are two accepted forms: a hash list with no other requirement, or no list and exactly
    // the two requirements below. A mixture is refused.
    if (listOpened_) return reqs_.empty();
    const std::map<std::string, std::string> reqs{{"\"signing-identifier\"", "\"com.apple.sh\""},
                                                  {"\"validation-category\"", "1"}};
    return reqs_ == reqs;
  }

 private:
  // Where the next line belongs; each closing line leads back to the level outside it.
  enum class level { top, reqs, hashSet, list };

  // Stores "key => value" at the given depth, with the quotes kept as part of the text. A key seen
  // before makes emplace report false, which refuses the line.
  static bool entry(std::string_view line, size_t tabs, std::map<std::string, std::string>& into) {
    if (!indented(line, tabs)) return false;
    auto kv = cut(line.substr(tabs), " => ");
    if (!kv) return false;
    return into.emplace(std::string(kv->first), std::string(kv->second)).second;
  }

  bool hash(std::string_view line) {
    if (!indented(line, 5)) return false;
    auto kv = cut(line.substr(5), " = ");
    if (!kv) return false;
    auto index = decimal(kv->first, 64);
    // Hashes must be numbered 0, 1, 2 and so on without gaps; the count so far is the index
    // expected next.
    if (!index || *index != hashes_) return false;
    std::string_view h = TrimSpace(kv->second);
    // An empty value is accepted and still counts as a hash. Otherwise the text must be whole
    // bytes in hex, 1 to 64 of them, hence an even length from 2 to 128.
    if (!h.empty()) {
      if (h.size() < 2 || h.size() > 128 || h.size() % 2 != 0) return false;
      if (!std::all_of(h.begin(), h.end(), [](char c) { return HexValue(c) >= 0; })) return false;
    }
    ++hashes_;
    return true;
  }

  level level_ = level::top;
  bool reqsOpened_ = false, reqsClosed_ = false, hashSetOpened_ = false;
  bool listOpened_ = false, listClosed_ = false;
  // Serves both as the number of hashes read and as the next index.
  uint64_t hashes_ = 0;
  std::map<std::string, std::string> top_, reqs_;
};

// Splits each block entry at sep into a map; a missing separator, an empty
// name or a repeated name refuses the block.
std::optional<std::map<std::string, std::string>> blockAssignments(
    const std::vector<std::string>& entries, std::string_view sep) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) {
    auto kv = cut(e, sep);
    if (!kv || kv->first.empty()) return std::nullopt;                    // "invalid block entry"
    if (!out.emplace(kv->first, kv->second).second) return std::nullopt;  // "duplicate block entry"
  }
  return out;
}

// The thirteen scalar fields every job of ours shows with these values.
std::vector<std::pair<std::string_view, std::string>> fixedScalars(const DaemonUnit& unit) {
  // Both output streams go to this one file, so the same path is expected twice below.
  std::string log = unit.Home + "/daemon.log";  // as the property list names it
  return {{"type", "LaunchAgent"},
          {"minimum runtime", "10"},
          {"exit timeout", "45"},
          {"spawn type", "daemon (3)"},
          {"jetsam priority", "40"},
          {"jetsam memory limit (active)", "(unlimited)"},
          {"jetsam memory limit (inactive)", "(unlimited)"},
          {"jetsamproperties category", "daemon"},
          {"jetsam thread limit", "32"},
          {"cpumon", "default"},
          {"path", unit.Path},
          {"stdout path", log},
          {"stderr path", log}};
}

// Names that may appear besides the fixed ones. Being listed here just makes a name known: some,
// such as "properties", "runs" and "asid", are demanded by later checks. The array size must
// follow the list, since a size too large would leave empty names at the end.
constexpr std::array<std::string_view, 24> kOptionalScalars = {"sanitizer flags",
                                                               "program",
                                                               "state",
                                                               "runs",
                                                               "pid",
                                                               "active count",
                                                               "last exit code",
                                                               "last terminating signal",
                                                               "last exit reason",
                                                               "BTM uuid",
                                                               "immediate reason",
                                                               "forks",
                                                               "execs",
                                                               "initialized",
                                                               "trampolined",
                                                               "started suspended",
                                                               "proxy started suspended",
                                                               "checked allocations",
                                                               "checked allocations reason",
                                                               "checked allocations flags",
                                                               "domain",
                                                               "asid",
                                                               "properties",
                                                               "job state"};

// Checks the fixed values first, then refuses names nobody knows, then looks at the scalars whose
// values have a structure. The error names the first field that failed.
Error validateLaunchdScalars(const DaemonUnit& unit, const launchdFields& f, uid_t uid) {
  auto fixed = fixedScalars(unit);
  for (const auto& [name, want] : fixed) {
    const std::string* got = f.field(name);
    if (!got || *got != want) return invalidLaunchdField(name);
  }
  if (auto v = f.field("sanitizer flags"); v && *v != "0x0")
    return invalidLaunchdField("sanitizer flags");
  // A field that is not known here could change how the job behaves, so it refuses the job and is
  // not skipped.
  for (const auto& entry : f.fields) {
    const std::string& name = entry.first;
    bool known =
        std::any_of(fixed.begin(), fixed.end(), [&](auto& p) { return p.first == name; }) ||
        std::find(kOptionalScalars.begin(), kOptionalScalars.end(), name) != kOptionalScalars.end();
    if (!known) return invalidLaunchdField(name);
  }
  if (auto v = f.field("job state"); v && *v != "running" && *v != "exited")
    return invalidLaunchdField("job state");

  // Flags are joined by " | " and may come in any order, without repeats. Three of the six known
  // flags are mandatory and the three about LWCR are optional.
  const std::string* props = f.field("properties");
  if (!props) return invalidLaunchdField("properties");
  {
    static constexpr std::array<std::string_view, 6> known = {
        "abandon process group", "inferred program", "runatload",
        "managed LWCR",          "has LWCR",         "needs LWCR update"};
    std::set<std::string_view> seen;
    std::string_view rest = *props;
    while (true) {
      auto part = cut(rest, " | ");
      // The last flag has no separator behind it, so the remaining text is the flag itself.
      std::string_view flag = part ? part->first : rest;
      if (std::find(known.begin(), known.end(), flag) == known.end() || !seen.insert(flag).second)
        return invalidLaunchdField("properties");
      if (!part) break;
      rest = part->second;
    }
    for (std::string_view need : {"abandon process group", "inferred program", "runatload"}) {
      if (!seen.count(need)) return invalidLaunchdField("properties");
    }
  }

  // The session id must be a nonzero decimal and appear again inside the domain: for uid 501 and
  // asid 100, the domain has to read "gui/501 [100]". A missing asid leaves asidValue empty, and
  // the condition then stops before asid is dereferenced.
  const std::string* asid = f.field("asid");
  const std::string* domain = f.field("domain");
  auto asidValue = asid ? decimal(*asid, 64) : std::nullopt;
  if (!asidValue || *asidValue == 0 || !domain || *domain != fmt::format("gui/{} [{}]", uid, *asid))
    return invalidLaunchdField("domain/asid");
  return {};
}

// Requires "runs" and "active count" and checks the other counters where present. Only the run
// count and the pid are kept in obs.
Error parseLaunchdCounters(const launchdFields& f, LaunchdObservation& obs) {
  for (std::string_view name : {"runs", "active count"}) {
    const std::string* v = f.field(name);
    if (!v || !decimal(*v, 64)) return invalidLaunchdField(name);
  }
  for (std::string_view name : {"forks", "execs", "initialized", "trampolined", "started suspended",
                                "proxy started suspended"}) {
    const std::string* v = f.field(name);
    if (!v) continue;
    auto n = decimal(*v, 64);
    if (!n) return invalidLaunchdField(name);
    // These two are flags printed as numbers, so 0 and 1 are the whole range.
    if ((name == "initialized" || name == "trampolined") && *n > 1)
      return invalidLaunchdField(name);
    // A job that was started suspended is not one this program set up, so a value other than 0 is
    // refused.
    if ((name == "started suspended" || name == "proxy started suspended") && *n != 0)
      return invalidLaunchdField(name);
  }
  // Both dereferences have a value, since the first loop has refused a missing or malformed
  // "runs".
  obs.Runs = *decimal(*f.field("runs"), 64);
  if (const std::string* v = f.field("pid")) {
    // 31 bits keep the value within a positive signed 32-bit pid. With no pid line, obs.PID keeps
    // its default.
    auto pid = decimal(*v, 31);
    if (!pid || *pid == 0) return invalidLaunchdField("pid");
    obs.PID = static_cast<int64_t>(*pid);
  }
  return {};
}

// Accepts groups of 8, 4, 4, 4 and 12 hex digits joined by hyphens, 36 characters in total.
// Lower-case digits are refused.
bool btmUUID(std::string_view s) {
  static constexpr std::array<size_t, 5> groups = {8, 4, 4, 4, 12};
  size_t at = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) {
      if (at >= s.size() || s[at] != '-') return false;
      ++at;
    }
    for (size_t i = 0; i < groups[g]; ++i, ++at) {
      if (at >= s.size()) return false;
      char c = s[at];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
  }
  // Text left over after the last group also refuses the value.
  return at == s.size();
}

// Checks the optional history and diagnostic fields. Exit code, signal, OS reason and the
// never-exited mark go into obs for later classification; the others are verified and dropped.
Error parseLaunchdDiagnostics(const launchdFields& f, LaunchdObservation& obs) {
  if (auto v = f.field("BTM uuid"); v && !btmUUID(*v)) return invalidLaunchdField("BTM uuid");
  if (auto v = f.field("last exit code")) {
    if (*v == "(never exited)") {
      obs.NeverExited = true;
    } else {
      // The code may carry a description, as in "78: some text". A separator with nothing after it
      // is refused, and so is a code above 255.
      auto parts = cut(*v, ": ");
      std::string_view code = parts ? parts->first : std::string_view(*v);
      auto n = decimal(code, 8);
      if (!n || (parts && (parts->second.empty() || !plainText(parts->second))))
        return invalidLaunchdField("last exit code");
      obs.ExitCode = static_cast<int>(*n);
    }
  }
  if (auto v = f.field("immediate reason")) {
    static constexpr std::array<std::string_view, 5> reasons = {
        "speculative", "non-ipc demand", "semaphore", "inefficient", "one-shot"};
    if (std::find(reasons.begin(), reasons.end(), *v) == reasons.end())
      return invalidLaunchdField("immediate reason");
  }
  if (auto v = f.field("last exit reason")) {
    std::string_view rest = *v;
    // The prefix is 10 characters long and something must follow it; the rest is limited to
    // capitals, digits and underscores.
    bool ok = rest.starts_with("OS_REASON_") && rest.size() > 10 &&
              std::all_of(rest.begin() + 10, rest.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
              });
    if (!ok) return invalidLaunchdField("last exit reason");
    obs.OSReason = *v;
  }
  if (auto v = f.field("checked allocations")) {
    // Expects the shape "12 (queried = 3)", with digits in both places.
    auto parts = cut(*v, " (queried = ");
    bool ok = parts && allDigits(parts->first) && parts->second.ends_with(")") &&
              allDigits(parts->second.substr(0, parts->second.size() - 1));
    if (!ok) return invalidLaunchdField("checked allocations");
  }
  if (auto v = f.field("last terminating signal")) {
    // The signal number follows the last ": ", so a description that contains a colon itself still
    // parses: "Terminated: 15" gives 15. Some text must precede the separator.
    size_t at = v->rfind(": ");
    std::optional<uint64_t> n;
    if (at != std::string::npos && at > 0 && plainText(std::string_view(*v).substr(0, at)))
      n = decimal(std::string_view(*v).substr(at + 2), 8);
    if (!n || *n < 1 || *n > 31) return invalidLaunchdField("last terminating signal");
    obs.Signal = static_cast<int>(*n);
  }
  if (auto v = f.field("checked allocations flags"); v && *v != "0x0")
    return invalidLaunchdField("checked allocations flags");
  if (auto v = f.field("checked allocations reason"); v && *v != "no host")
    return invalidLaunchdField("checked allocations reason");
  return {};
}

// Checks fields against one another, so it must run after the counters and diagnostics have filled
// obs. It also refuses a missing state, as an empty string matches none of the known ones.
Error validateLaunchdState(const LaunchdObservation& obs) {
  // The last run ended either by a signal or by an exit, so both at once contradict each other.
  if (obs.Signal && (obs.ExitCode || obs.NeverExited)) return invalidLaunchdField("exit history");
  if (obs.PID != 0 && obs.Runs == 0) return invalidLaunchdField("pid/runs");
  const std::string& s = obs.State;
  // Both states mean that a process exists, so a pid and at least one run are required.
  if (s == "running" || s == "xpcproxy") {
    if (obs.PID == 0 || obs.Runs == 0) return invalidLaunchdField("state/pid");
  } else if (s == "not running" || s == "spawn scheduled") {
    if (obs.PID != 0) return invalidLaunchdField("state/pid");
  } else if (s != "SIGTERMed") {
    return invalidLaunchdField("state");
  }
  // A job that has run and is now idle must show how its last run ended, or classification could
  // not tell a clean end from a failure.
  if (s == "not running" && obs.Runs != 0 && !obs.ExitCode && !obs.Signal && obs.OSReason.empty())
    return invalidLaunchdField("idle history");
  return {};
}

// Recognises the shell form that waits for the Nix store before starting the daemon. It reads
// three elements, so the caller must have checked the count first.
bool nixArguments(const std::vector<std::string>& a) {
  constexpr std::string_view prefix = "/bin/wait4path /nix/store && exec ";
  constexpr std::string_view suffix = " daemon --serve";
  // The length test keeps prefix and suffix from sharing characters: "/bin/wait4path /nix/store &&
  // exec daemon --serve" matches both through one common space, yet names no program.
  return a[0] == "/bin/sh" && a[1] == "-c" && a[2].size() >= prefix.size() + suffix.size() &&
         std::string_view(a[2]).starts_with(prefix) && std::string_view(a[2]).ends_with(suffix);
}

// Handles the four blocks written as "key => value"; a name other than the first three is taken
// for the inherited environment, so the caller must pass no others.
Error parseLaunchdAssignmentBlock(const DaemonUnit& unit, const std::string& name,
                                  const std::vector<std::string>& entries,
                                  LaunchdObservation& obs) {
  auto map = blockAssignments(entries, " => ");
  if (!map) return invalidLaunchdField(name);
  if (name == "semaphores") {
    if (*map != std::map<std::string, std::string>{{"successful exit", "0"}})
      return invalidLaunchdField(name);
  } else if (name == "environment") {
    // Launchd's own two variables are checked and then removed, so that the stored environment
    // holds just the variables of the job's definition. The rate limit may be missing; the service
    // name must be there and equal the label.
    if (auto it = map->find("OSLogRateLimit"); it != map->end()) {
      if (it->second != "64") return invalidLaunchdField(name);
      map->erase(it);
    }
    auto it = map->find("XPC_SERVICE_NAME");
    if (it == map->end() || it->second != unit.Label) return invalidLaunchdField(name);
    map->erase(it);
    for (const auto& [key, value] : *map) {
      if (key != "PATH" && key != "VELTRA_HOME" && key != "VELTRA_DAEMON" && key != "VELTRA_ROOT")
        return invalidLaunchdField("environment " + key);
    }
    obs.Definition.Environment = std::move(*map);
  } else if (name == "default environment") {
    if (*map != std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}})
      return invalidLaunchdField(name);
  } else {  // "inherited environment"
    // These values come from the user's session and cannot be known beforehand, so they are
    // checked for form and not stored.
    for (const auto& [key, value] : *map) {
      if ((key != "SSH_AUTH_SOCK" && key != "DISPLAY") || value.empty() || !plainText(value))
        return invalidLaunchdField(name);
    }
  }
  return {};
}

// Exactly five entries plus a check of five different keys leaves no room for an unknown one.
Error validateLaunchdCoalition(const DaemonUnit& unit, const std::string& name,
                               const std::vector<std::string>& entries) {
  auto map = blockAssignments(entries, " = ");
  if (!map || map->size() != 5) return invalidLaunchdField(name);
  auto get = [&](const char* key) -> const std::string* {
    auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
  };
  auto id = get("ID") ? decimal(*get("ID"), 64) : std::nullopt;
  // The block's name carries the expected type: "jetsam coalition" must contain type "jetsam".
  std::string type = name.substr(0, name.size() - std::string_view(" coalition").size());
  bool ok = id && *id != 0 && get("active count") && decimal(*get("active count"), 64) &&
            get("type") && *get("type") == type && get("state") && *get("state") == "active" &&
            get("name") && *get("name") == unit.Label;
  return ok ? Error() : invalidLaunchdField(name);
}

// Sends each block to its validator and refuses names without one. Afterwards it checks that the
// blocks every job needs were there at all.
Error parseLaunchdBlocks(const DaemonUnit& unit, const launchdFields& f, LaunchdObservation& obs) {
  for (const auto& [name, entries] : f.blocks) {
    // 4 and 33 are the lengths of the shortest and longest accepted names, "LWCR" and
    // "probabilistic guard malloc policy". A new name outside that range would need these bounds
    // moved too.
    if (name.size() < 4 || name.size() > 33) return invalidLaunchdField(name);
    if (name == "LWCR") continue;  // accepted while the layout was read
    if (name == "arguments") {
      const std::string* program = f.field("program");
      // Two command lines are accepted: an absolute program with "daemon --serve", or the Nix
      // shell form. In both the first argument must equal the "program" scalar. The count is
      // tested first because the later terms index into entries.
      bool ok =
          entries.size() == 3 && program && entries[0] == *program &&
          ((entries[0].starts_with("/") && entries[1] == "daemon" && entries[2] == "--serve") ||
           nixArguments(entries));
      if (!ok) return invalidLaunchdField(name);
      obs.Definition.Executable = entries[0];
    } else if (name == "semaphores" || name == "environment" || name == "default environment" ||
               name == "inherited environment") {
      if (Error err = parseLaunchdAssignmentBlock(unit, name, entries, obs)) return err;
    } else if (name == "jetsam coalition" || name == "resource coalition") {
      if (Error err = validateLaunchdCoalition(unit, name, entries)) return err;
    } else if (name == "probabilistic guard malloc policy") {
      auto map = blockAssignments(entries, " = ");
      if (!map || *map != std::map<std::string, std::string>{{"activation rate", "1/1000"},
                                                             {"sample rate", "1/0"}})
        return invalidLaunchdField(name);
    } else {
      return invalidLaunchdField(name);
    }
  }
  // The loop above sees just the blocks that are present, so missing ones have to be looked for
  // separately.
  for (std::string_view need : {"arguments", "environment", "default environment", "semaphores"}) {
    if (!f.block(need)) return invalidLaunchdField(need);
  }
  return {};
}

// Go's strconv.Unquote for a double-quoted literal.
std::optional<std::string> unquoteLiteral(std::string_view s) {
  // The length test refuses a lone quote, which would otherwise count as both the opening and the
  // closing one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  // Appends a code point as UTF-8 in one to four bytes. U+00E9 takes the two-byte branch: 0xE9 >>
  // 6 is 3, giving 0xC3, and the low six bits are 0x29, giving 0xA9.
  auto appendRune = [&](uint32_t r) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    // A bare quote here would have ended the literal earlier, so the text is not one single
    // literal.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last character has escaped the closing quote, so the literal is
    // unfinished.
    if (i + 1 >= s.size()) return std::nullopt;
    char e = s[i + 1];
    // Moves past the backslash and the escape letter; the numeric escapes below advance over their
    // digits themselves.
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > s.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          int d = HexValue(s[i + k]);
          if (d < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(d);
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          // Surrogate halves and values past the end of Unicode are not characters and have no
          // valid UTF-8 form.
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          appendRune(v);
        }
        break;
      }
      default:
        // Octal escapes have exactly three digits, the first already in e. For \101 the value goes
        // 1, 8, 65, which is "A".
        if (e >= '0' && e <= '7') {
          if (i + 2 > s.size()) return std::nullopt;
          uint32_t v = static_cast<uint32_t>(e - '0');
          for (size_t k = 0; k < 2; ++k) {
            char o = s[i + k];
            if (o < '0' || o > '7') return std::nullopt;
            v = v * 8 + static_cast<uint32_t>(o - '0');
          }
          // Three octal digits reach 511, so \400 (256) and above do not fit into a byte.
          if (v > 255) return std::nullopt;
          i += 2;
          out += static_cast<char>(v);
          break;
        }
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// Gives the validators one common wording, with the field or block name as the clue to what
// launchd printed differently.
Error invalidLaunchdField(std::string_view name) {
  return New(fmt::format("unsupported loaded launchd field {}", name));
}

// Returns a pointer into fields, or null when the name is absent. It is valid as long as the
// vector is not changed.
const std::string* launchdFields::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Works like field(), with the same null result and pointer lifetime, but on the blocks. An empty
// block is found and is not null.
const std::vector<std::string>* launchdFields::block(std::string_view name) const {
  for (const auto& [n, v] : blocks) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Stops at the first refused line, then asks whether the block was complete: lines that each fit
// can still end too early.
bool validLaunchdLWCR(const std::vector<std::string>& lines) {
  lwcrParser p;
  for (const auto& line : lines) {
    if (!p.Line(line)) return false;
  }
  return p.Accepted();
}

// Checks the layout alone and leaves the meaning of values to the validators. Names are unique in
// the result, and scalars and blocks keep their printed order.
Result<launchdFields> parseLaunchdFields(std::string_view target, std::string_view out) {
  // The size limit comes before splitting, so oversized output costs no further work.
  if (out.size() > kMaxLaunchdPrint) return New(std::string(kInvalidRoot));
  auto lines = splitLines(TrimSpace(out));
  // The first line must name exactly the requested target, so output about another job or user is
  // refused.
  if (lines.size() < 2 || lines.front() != fmt::format("{} = {{", target) || lines.back() != "}")
    return New(std::string(kInvalidRoot));
  launchdFields f;
  // Shared by scalars and blocks, so a name cannot appear once as each.
  std::set<std::string, std::less<>> seen;
  const size_t last = lines.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    // Inside blocks the inner loop consumes the lines, so here one tab is the only valid depth.
    if (!indented(line, 1)) return New(std::string(kInvalidIndentation));
    auto kv = cut(line.substr(1), " = ");
    if (!kv || !seen.emplace(kv->first).second) return New(std::string(kInvalidField));
    std::string name(kv->first);
    if (kv->second != "{") {
      // A brace within a scalar suggests nesting that this parser does not follow, so it is
      // refused and not stored as text.
      if (kv->second.find_first_of("{}") != std::string_view::npos)
        return Errorf("invalid launchd field {}", name);
      f.fields.emplace_back(name, std::string(kv->second));
      continue;
    }
    std::vector<std::string> entries;
    size_t j = i + 1;
    // Reads up to the closing brace at one tab. Entries lose their two tabs, except in LWCR, where
    // lines are kept whole because the state machine judges their depth.
    for (; j < last && lines[j] != "\t}"; ++j) {
      std::string_view entry = lines[j];
      if (name == "LWCR") {
        entries.emplace_back(entry);
        continue;
      }
      if (!indented(entry, 2) || entry.find_first_of("{}") != std::string_view::npos)
        return Errorf("invalid launchd block {}", name);
      entries.emplace_back(entry.substr(2));
    }
    // The root's closing brace was reached before the block's own.
    if (j == last) {
      return New(std::string(name == "LWCR" ? kUnsupportedLWCR : kUnterminatedBlock));
    }
    if (name == "LWCR" && !validLaunchdLWCR(entries)) return New(std::string(kUnsupportedLWCR));
    f.blocks.emplace_back(std::move(name), std::move(entries));
    // Continues from the block's closing line, which the loop's increment then steps over.
    i = j;
  }
  return f;
}

// Uses the calling process's real user id; the overload with a uid does the work.
Result<LaunchdObservation> parseLaunchd(const DaemonUnit& unit, std::string_view out) {
  return parseLaunchd(unit, out, ::getuid());
}

// The order of the steps matters: the state check needs the counters and diagnostics, and the
// definition check needs the environment and executable from the blocks. Output that cannot be
// parsed gives an error, not a partly filled observation.
Result<LaunchdObservation> parseLaunchd(const DaemonUnit& unit, std::string_view out, uid_t uid) {
  auto fields = parseLaunchdFields(fmt::format("gui/{}/{}", uid, unit.Label), out);
  if (!fields.ok()) return fields.error();
  const launchdFields& f = *fields;
  LaunchdObservation obs;
  if (auto v = f.field("path")) obs.Path = *v;
  if (auto v = f.field("state")) obs.State = *v;
  obs.Loaded = true;
  if (Error err = validateLaunchdScalars(unit, f, uid)) return err;
  if (Error err = parseLaunchdCounters(f, obs)) return err;
  if (Error err = parseLaunchdDiagnostics(f, obs)) return err;
  if (Error err = validateLaunchdState(obs)) return err;
  if (Error err = parseLaunchdBlocks(unit, f, obs)) return err;
  // The parts have passed one by one; this asks whether environment and executable together form a
  // valid definition. Its own error text is replaced by the common wording.
  if (validateLaunchdDefinition(unit, obs.Definition.Environment, obs.Definition.Executable))
    return invalidLaunchdField("environment");
  return obs;
}

// Tells whether label is overridden as disabled. A label that is not listed has no override and
// yields false. The entire list must be well formed, even the entries for other services.
Result<bool> parseDisabled(std::string_view out, std::string_view label) {
  auto lines = splitLines(TrimSpace(out));
  if (lines.size() < 2 || TrimSpace(lines.front()) != "disabled services = {" ||
      TrimSpace(lines.back()) != "}")
    return New("invalid print-disabled block");
  std::set<std::string, std::less<>> seen;
  bool disabled = false;
  // Skips the header and the closing brace, both already checked.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = TrimSpace(lines[i]);
    if (line.empty()) continue;
    auto kv = cut(line, " => ");
    // Names are printed as quoted literals and must be decoded before the comparison, since
    // escapes could otherwise hide a match or a duplicate.
    if (!kv || !kv->first.starts_with('"')) return New("invalid disabled entry");
    auto name = unquoteLiteral(kv->first);
    if (!name || name->empty() || !plainText(*name) || !seen.insert(*name).second ||
        (kv->second != "enabled" && kv->second != "disabled"))
      return New("invalid or duplicate disabled entry");
    // The loop goes on after a match, so a malformed or repeated entry further down still refuses
    // the list.
    if (*name == label) disabled = kv->second == "disabled";
  }
  return disabled;
}

}  // namespace veltra::localdaemon
