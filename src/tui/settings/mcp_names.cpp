/*
 * Splits and rebuilds command lines and derives server names from a URL, a command or a socket
 * path. splitCommand and quoteArg are a pair: what one treats as special the other must quote, or
 * a saved command would change when it is edited. The name functions each pick one telling piece
 * of their input and pass it through cleanName, so a suggestion is either empty or within the
 * form's name rules.
 */
#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>

#include "platform/strings.hpp"
#include "tui/settings/mcp.hpp"

namespace veltra::settings {

namespace {

constexpr size_t kNameLimit = 64;

// The last element of a path: trailing slashes dropped first; only slashes
// give "/", nothing gives ".".
std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Compared with the last path element, so "/usr/bin/npx" counts as well.
bool isLauncher(std::string_view word) {
  static constexpr std::array<std::string_view, 10> kLaunchers{
      "uv", "npx", "uvx", "pipx", "pnpx", "bunx", "node", "docker", "python", "python3"};
  return std::find(kLaunchers.begin(), kLaunchers.end(), word) != kLaunchers.end();
}

bool nameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

Result<std::vector<std::string>> splitCommand(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: '' yields one empty word, while a run of
  // blanks yields none.
  bool started = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      if (started) words.push_back(std::move(word));
      word.clear();
      started = false;
      continue;
    }
    started = true;
    if (c == '\\') {
      if (i + 1 >= text.size()) return New("unterminated quote");
      // Taking the next character here keeps the loop from reading it as a separator or quote.
      word += text[++i];
    } else if (c == '\'') {
      const size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return New("unterminated quote");
      word.append(text.substr(i + 1, end - i - 1));
      // Leaves i on the closing quote and the word open, so a'b c'd is the single word "ab cd".
      i = end;
    } else if (c == '"') {
      bool closed = false;
      for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
          // A backslash at the very end leaves closed false, which gives the error below.
          if (i + 1 >= text.size()) break;
          word += text[++i];
        } else if (text[i] == '"') {
          closed = true;
          break;
        } else {
          word += text[i];
        }
      }
      if (!closed) return New("unterminated quote");
    } else {
      word += c;
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

// Quotes just what splitCommand would read differently, the empty word included. A single quote
// can't stand inside single quotes, so the quotes are closed, an escaped one added and the quotes
// reopened: it's becomes 'it'\''s'.
std::string quoteArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t'\"\\") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "'";
  for (const char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string joinCommand(std::string_view command, const std::vector<std::string>& args) {
  // Without a command the input stays blank, even when there are arguments.
  if (command.empty()) return {};
  std::string out = quoteArg(command);
  for (const auto& arg : args) out += " " + quoteArg(arg);
  return out;
}

std::string cleanName(std::string_view text) {
  std::string out;
  // Remembers a run of unwanted bytes, so that it costs one "-" however long it is: "My  Server!"
  // becomes "my-server-" and, once trimmed, "my-server".
  bool gap = false;
  for (const char raw : text) {
    const unsigned char c =
        static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(raw)));
    if (nameChar(c)) {
      if (gap) out += '-';
      gap = false;
      out += static_cast<char>(c);
    } else {
      gap = true;
    }
  }
  if (gap) out += '-';
  const size_t first = out.find_first_not_of("-_");
  if (first == std::string::npos) return {};
  const size_t last = out.find_last_not_of("-_");
  out = out.substr(first, last - first + 1);
  // Cut after trimming, so a long name may end in "-" or "_", which validName allows.
  if (out.size() > kNameLimit) out.resize(kNameLimit);
  return out;
}

std::string nameFromURL(std::string_view url) {
  const std::string trimmed(TrimSpace(url));
  auto parsed = boost::urls::parse_uri(trimmed);
  if (!parsed) return {};
  std::string host = parsed->host_address();
  if (host.empty()) return {};
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    labels.push_back(
        host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  size_t at = 0;
  // Skips generic leading labels but always keeps one: "mcp.example.com" gives "example", and a
  // host that is just "mcp" stays "mcp".
  while (labels.size() - at > 1 &&
         (labels[at] == "mcp" || labels[at] == "api" || labels[at] == "www")) {
    ++at;
  }
  const size_t left = labels.size() - at;
  if (left == 1) return cleanName(labels[at]);
  const bool dotted = std::all_of(host.begin(), host.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (left == 4 && dotted) {
    std::string dashed = host;
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    return cleanName("mcp-" + dashed);
  }
  return cleanName(labels[at]);
}

// For npx -y @acme/server-files the launcher and the flag are skipped, the last path element is
// "server-files" and the prefix goes, leaving "files". A launcher followed by nothing usable keeps
// its own name.
std::string nameFromCommand(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::string candidate = lastElement(words[0]);
  if (isLauncher(candidate)) {
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.starts_with("-") || w == "run" || w == "tool") continue;
      candidate = w;
      break;
    }
  }
  candidate = lastElement(candidate);
  if (const size_t at = candidate.rfind('@'); at != std::string::npos && at != 0) {
    candidate.resize(at);
  }
  // "mcp-server-" must be tried before "mcp-", or "mcp-server-files" would end as "server-files".
  for (std::string_view prefix : {"server-", "mcp-server-", "mcp-"}) {
    if (candidate.starts_with(prefix)) candidate.erase(0, prefix.size());
  }
  // The longest comes first here too, or "files-mcp-server" would lose just "-server".
  for (std::string_view suffix : {"-mcp-server", "-mcp", "-server"}) {
    if (candidate.ends_with(suffix)) candidate.resize(candidate.size() - suffix.size());
  }
  return cleanName(candidate);
}

// The extension stays part of the name: "/run/acme.sock" gives "acme-sock". An empty path gives an
// empty name.
std::string nameFromSocket(std::string_view path) { return cleanName(lastElement(path)); }

}  // namespace veltra::settings
