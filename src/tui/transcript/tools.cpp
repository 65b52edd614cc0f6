// Tool rows, argument reading and path naming.
#include "tui/transcript/tools.hpp"

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/json/reader.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::transcript {
namespace {

// A fixed ASCII list, so the answer does not depend on the process locale as std::isspace does.
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text of python's result members, when the result is an object.
std::optional<std::vector<std::string>> pythonParts(std::string_view result) {
  // No value means "not an object" and makes toolOutput fall back to the raw result. Otherwise
  // there is one part per key, in the order of the loop, and a member that is absent or not a
  // string leaves an empty part.
  auto doc = json::Parse(result);
  if (!doc.ok() || !doc->Root().IsObject()) return std::nullopt;
  std::vector<std::string> parts;
  for (std::string_view key : {"output", "value", "error"}) {
    std::string text;
    if (auto v = doc->Root().Find(key); v && v->IsString()) v->AppendString(text);
    parts.emplace_back(TrimSpace(text));
  }
  return parts;
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A blank is only remembered and written just before the next visible byte. That merges runs and
  // drops blanks at both ends: "\ta\r\n b " becomes "a b".
  bool space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    bool blank = c < 32 || c == 127 || isSpace(c);
    size_t len = 1;
    // C1 controls arrive UTF-8 encoded as C2 80 … C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      // Both bytes go together, as a lone C2 would be invalid UTF-8. Other characters that start
      // with C2, such as the no-break space C2 A0, are kept.
      if (d >= 0x80 && d <= 0x9F) blank = true, len = 2;
    }
    if (blank) {
      space = true;
      i += len - 1;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

std::string countLines(std::string_view text) {
  // Counts line breaks plus one, so empty text would give "1 line" and a trailing break an extra
  // line. toolRowParts therefore passes only trimmed text that is not empty.
  const size_t n = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  return fmt::format("{} {}", n, n == 1 ? "line" : "lines");
}

std::string argText(const HistoryEntry& entry, std::string_view name) {
  if (!entry.ToolArgs) return {};
  const auto it = entry.ToolArgs->find(std::string(name));
  if (it == entry.ToolArgs->end()) return {};
  // Arguments are stored as JSON text. A string is decoded, without quotes and escapes; a number
  // such as 5 falls through and is shown as written.
  if (auto s = argString(entry, name)) return *s;
  return it->second.text;
}

std::optional<std::string> argString(const HistoryEntry& entry, std::string_view name) {
  if (!entry.ToolArgs) return std::nullopt;
  const auto it = entry.ToolArgs->find(std::string(name));
  if (it == entry.ToolArgs->end()) return std::nullopt;
  auto doc = json::Parse(it->second.text);
  if (!doc.ok() || !doc->Root().IsString()) return std::nullopt;
  std::string out;
  doc->Root().AppendString(out);
  return out;
}

std::string toolSummary(const HistoryEntry& entry) {
  const std::string& name = entry.ToolName;
  if (name == "shell") return "$ " + chrome::FirstLine(argText(entry, "command"));
  if (name == "python") {
    if (!entry.ToolTitle.empty()) return "python · " + entry.ToolTitle.str();
    const std::string first = chrome::FirstLine(argText(entry, "code"));
    return first.empty() ? "python" : "python · " + first;
  }
  if (name == "read_file" || name == "edit_file" || name == "write_file") {
    // Cuts the five characters of "_file": "read_file" becomes "read". A name added to this
    // condition must end the same way.
    return name.substr(0, name.size() - 5) + " " + argText(entry, "path");
  }
  return name;
}

std::string toolOutput(const HistoryEntry& entry) {
  if (entry.ToolName == "python") {
    // The parts that are not empty are joined by line breaks. An object with none of the expected
    // members gives empty output, not its JSON text.
    if (auto parts = pythonParts(entry.ToolResult)) {
      std::string out;
      for (const auto& p : *parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += '\n';
        out += p;
      }
      return out;
    }
  }
  return std::string(TrimSpace(entry.ToolResult));
}

std::pair<std::string, std::string> toolRowParts(bool failed, std::string_view extra,
                                                 const HistoryEntry& entry) {
  std::vector<std::string> parts;
  if (entry.ToolName == "python") {
    if (auto code = argString(entry, "code")) {
      const std::string_view trimmed = TrimSpace(*code);
      // Code is counted only when it has more than one line.
      if (trimmed.find('\n') != std::string_view::npos) parts.push_back(countLines(trimmed));
    }
  }
  const std::string output = toolOutput(entry);
  if (!output.empty()) parts.push_back(countLines(output) + " out");
  if (failed) parts.emplace_back("failed");
  if (!extra.empty()) parts.emplace_back(extra);
  std::string suffix;
  // Each part brings its own separator, so the suffix can follow the summary directly: " · 3 lines
  // · 2 lines out · failed".
  for (const auto& p : parts) suffix += " · " + p;
  // The summary contains argument text, which may hold line breaks and other controls, hence
  // oneLine.
  return {oneLine(toolSummary(entry)), suffix};
}

std::string toolRow(const HistoryEntry& entry, bool failed, std::string_view extra, int width) {
  auto [summary, suffix] = toolRowParts(failed, extra, entry);
  return fit(summary, suffix, width);
}

std::string skillRow(std::string_view name, int width) {
  return fit("skill · " + oneLine(name), "", width);
}

std::string expandHome(std::string_view path, std::string_view home) {
  // Only "~/" is expanded. A bare "~" or "~name/x" is just cleaned, as is any path when home is
  // empty.
  if (path.starts_with("~/") && !home.empty()) {
    return sys::CleanPath(std::string(home) + "/" + std::string(path.substr(2)));
  }
  return sys::CleanPath(path);
}

std::string realPath(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::string, std::less<>> resolved;
  {
    // The lock is released before the file system is asked, so a slow lookup does not block other
    // threads. Two threads may then resolve the same path at once; emplace keeps the first result.
    std::scoped_lock lock(mu);
    if (auto it = resolved.find(path); it != resolved.end()) return it->second;
  }
  std::string out = path;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) out = buf;
  std::scoped_lock lock(mu);
  // Failures are stored as well: a path that does not exist yet keeps mapping to itself for the
  // life of the process, and later changes to links are not seen.
  resolved.emplace(path, out);
  return out;
}

std::string prepareTarget(std::string_view target) {
  std::string s = oneLine(target);
  constexpr std::string_view store = "/nix/store/";
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = s.find(store, i);
    if (at == std::string::npos) break;
    const size_t hash = at + store.size();
    // 32 hash characters and a dash make 33. The length is tested first, so the index stays inside
    // the string.
    bool ok = hash + 33 <= s.size() && s[hash + 32] == '-';
    for (size_t k = 0; ok && k < 32; ++k) {
      const char c = s[hash + k];
      ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    // Copies everything up to and including the store prefix, whether or not a hash follows.
    out.append(s, i, hash - i);
    if (ok) {
      out += "…-";
      i = hash + 33;
    } else {
      // Continues right after the prefix, so the search moves on and the unmatched text is copied
      // unchanged later.
      i = hash;
    }
  }
  out.append(s, i);
  return out;
}

std::string userHome() {
  // getenv returns null for an unset variable, from which a std::string must not be built.
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

std::string namer::apply(std::string_view text) const {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    // Pairs are tried in order at every position, and the first match wins, so a more specific
    // prefix must come earlier. Inserted text is not searched again. An empty from is skipped, as
    // it would match everywhere without moving i forward.
    for (const auto& [from, to] : pairs) {
      if (!from.empty() && text.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::vector<std::string> namer::all(const std::vector<std::string>& texts) const {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(apply(t));
  return out;
}

namer folderNamer(std::string_view workspace) {
  namer n;
  const std::string home = userHome();
  if (!workspace.empty()) {
    const std::string w = expandHome(workspace, home);
    // With "." the prefix would be "./", which would turn "../x" into ".x".
    if (w != "/" && w != ".") {
      const std::string real = realPath(w);
      // Text may name the folder by either spelling, so a workspace reached through a link gets a
      // pair for each.
      if (real != w) n.pairs.emplace_back(real + "/", "");
      // The closing slash keeps "/work/app" from matching inside "/work/app2".
      n.pairs.emplace_back(w + "/", "");
    }
  }
  // Added last, so that a workspace below home wins: its files are shown as "main.c" rather than
  // "~/app/main.c".
  if (!home.empty()) n.pairs.emplace_back(home + "/", "~/");
  return n;
}

// Both counts are shown even when zero, as in "+3 −0".
std::string diffCounts(int64_t added, int64_t removed) {
  return chrome::SuccessStyle().Render(fmt::format("+{}", added)) + " " +
         chrome::FailureStyle().Render(fmt::format("−{}", removed));
}

}  // namespace veltra::transcript
