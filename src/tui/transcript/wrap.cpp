/*
 * Condenses notes about finished jobs and cells into one row, and splits styled rows into pieces
 * of a given width. compactJobNote feeds a note line by line to parseJobLine, which separates
 * host, outcome, duration and command; the results become either a single-job row or a count.
 * wrapOrChunkLine works apart from this, in two passes: it first breaks the row by visible width,
 * then walks the pieces to close and reopen styles. No state is kept between calls.
 */
#include "tui/transcript/wrap.hpp"
#include "tui/transcript/detail/wrap.hpp"

#include <fmt/format.h>

#include "platform/sys/unicode.hpp"
#include "tui/transcript/detail/ansi.hpp"

namespace veltra::transcript {
namespace {

bool wrapIsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && wrapIsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && wrapIsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts digits, an optional point with more digits, and a closing "s": "12s" and "3.5s" pass,
// while "5.s", ".5s" and "1m2s" do not.
bool isDuration(std::string_view p) {
  if (p.size() < 2 || p.back() != 's') return false;
  p.remove_suffix(1);
  size_t i = 0;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
  if (i == 0) return false;
  if (i == p.size()) return true;
  if (p[i] != '.') return false;
  size_t j = i + 1;
  while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
  return j > i + 1 && j == p.size();
}

// Runs of whitespace collapse to one space and, for a job, the program loses its directory:
// "/usr/bin/make  -j4 all" becomes "make -j4 all". The first field of a cell is left as it is.
std::string shortCommand(std::string_view command, bool cell) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && wrapIsSpace(command[i])) ++i;
    size_t j = i;
    while (j < command.size() && !wrapIsSpace(command[j])) ++j;
    if (j > i) fields.emplace_back(command.substr(i, j - i));
    i = j;
  }
  if (!cell && !fields.empty() && fields[0].find('/') != std::string::npos) {
    std::string_view f = fields[0];
    while (!f.empty() && f.back() == '/') f.remove_suffix(1);
    const size_t slash = f.rfind('/');
    if (slash != std::string_view::npos) f = f.substr(slash + 1);
    fields[0] = f.empty() ? "/" : std::string(f);
  }
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  // The limit counts code points, not cells: 48 stay whole, while 49 or more become 47 and the
  // ellipsis, which is 48 again.
  if (sys::CountCodePoints(out) > 48) {
    // Cut at the 47th code point.
    size_t cps = 0, at = 0;
    while (at < out.size() && cps < 47) {
      ++at;
      while (at < out.size() && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) ++at;
      ++cps;
    }
    out = out.substr(0, at) + "…";
  }
  return out;
}

}  // namespace

// "job finished on box (exit_code=2, ran 14s): /usr/bin/make all" gives host "box", failed set,
// outcome "exit 2 · 14s" and command "make all". A missing prefix, opening parenthesis or "): "
// yields nullopt.
std::optional<jobLine> parseJobLine(std::string_view raw) {
  std::string_view line = trim(raw);
  jobLine job;
  std::string_view rest;
  if (line.starts_with("job finished")) {
    rest = line.substr(12);
    if (rest.starts_with(" on ")) {
      const size_t paren = rest.find(" (", 4);
      if (paren == std::string_view::npos) return std::nullopt;
      job.host = std::string(trim(rest.substr(4, paren - 4)));
      rest = rest.substr(paren);
    }
  } else if (line.starts_with("cell finished")) {
    job.cell = true;
    rest = line.substr(13);
  } else {
    return std::nullopt;
  }
  if (!rest.starts_with(" (")) return std::nullopt;
  const size_t close = rest.find("): ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view parts = rest.substr(2, close - 2);
  const std::string_view command = rest.substr(close + 3);
  std::vector<std::string> outcome;
  std::string duration;
  while (true) {
    const size_t comma = parts.find(',');
    const std::string_view p = trim(parts.substr(0, comma));
    if (p.empty() || p == "exit_code=0" || p == "status=ok" || p == "unknown duration") {
    } else if (p.starts_with("exit_code=")) {
      job.failed = true;
      outcome.push_back("exit " + std::string(p.substr(10)));
    } else if (p.starts_with("status=")) {
      job.failed = true;
      outcome.emplace_back(p.substr(7));
    } else if (p == "timed out") {
      job.failed = true;
      outcome.emplace_back(p);
    } else if (p.starts_with("ran ")) {
      duration = std::string(p.substr(4));
    } else if (isDuration(p)) {
      duration = std::string(p);
    } else {
      outcome.emplace_back(p);
    }
    if (comma == std::string_view::npos) break;
    parts = parts.substr(comma + 1);
  }
  // Held back until here so that the duration comes last wherever it stood among the details.
  if (!duration.empty()) outcome.push_back(duration);
  for (const auto& o : outcome) {
    if (!job.outcome.empty()) job.outcome += " · ";
    job.outcome += o;
  }
  job.command = shortCommand(command, job.cell);
  return job;
}

std::pair<std::string, bool> compactJobNote(std::string_view text) {
  std::vector<jobLine> jobs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = trim(text.substr(start, nl - start));
    start = nl + 1;
    if (line.empty()) continue;
    auto job = parseJobLine(line);
    // One line that is not a job line rejects the whole note, so no text of a mixed note is
    // silently lost.
    if (!job) return {"", false};
    jobs.push_back(std::move(*job));
  }
  if (jobs.empty()) return {"", false};
  if (jobs.size() == 1) {
    const jobLine& j = jobs.front();
    const std::string label = j.cell ? "cell" : (j.host.empty() ? "job" : "job on " + j.host);
    std::string out = label;
    for (const std::string* s : {&j.command, &j.outcome}) {
      if (!s->empty()) out += " · " + *s;
    }
    return {out, true};
  }
  size_t cells = 0, failed = 0;
  for (const auto& j : jobs) {
    cells += j.cell ? 1 : 0;
    failed += j.failed ? 1 : 0;
  }
  const char* noun = cells == 0 ? "jobs" : (cells == jobs.size() ? "cells" : "jobs and cells");
  // Three jobs with one failure and "make all" as the first command give "3 jobs finished (1
  // failed) · make all (+2)".
  std::string out = fmt::format("{} {} finished", jobs.size(), noun);
  if (failed > 0) out += fmt::format(" ({} failed)", failed);
  if (!jobs.front().command.empty()) {
    out += fmt::format(" · {} (+{})", jobs.front().command, jobs.size() - 1);
  }
  return {out, true};
}

std::vector<std::string> wrapOrChunkLine(std::string_view row, int width) {
  const int W = width <= 0 ? 80 : width;
  if (detail::visibleWidth(row) <= W) return {std::string(row)};
  std::vector<std::string> pieces(1);
  int used = 0;
  size_t start = 0;
  bool first = true;
  while (start <= row.size()) {
    size_t sp = row.find(' ', start);
    if (sp == std::string_view::npos) sp = row.size();
    const std::string_view word = row.substr(start, sp - start);
    start = sp + 1;
    // The space between two words is kept: it ends the current piece or, when that is full, starts
    // the next. At width 5 "abc defg" gives "abc " and "defg", while "abcde fg" gives "abcde" and
    // " fg".
    if (!first) {
      if (used >= W) {
        pieces.emplace_back();
        used = 0;
      }
      pieces.back() += ' ';
      used += 1;
    }
    first = false;
    const int ww = detail::visibleWidth(word);
    if (ww > W) {
      // Compares the breaks inside the word when it starts a fresh piece with those when it
      // continues this one. At width 10, a 12-cell word after 9 used cells has 1 against 2, so it
      // moves to a fresh piece; after 4 used cells it has 1 either way and stays.
      if ((ww - 1) / W < (ww + used - W - 1) / W + 1) {
        pieces.emplace_back();
        used = 0;
      }
      std::vector<std::string> parts = detail::hardWrap(pieces.back() + std::string(word), W);
      pieces.back() = std::move(parts.front());
      for (size_t k = 1; k < parts.size(); ++k) pieces.push_back(std::move(parts[k]));
      used = detail::visibleWidth(pieces.back());
    } else {
      // The test on used avoids an empty piece, and the one on ww keeps zero-width words, such as
      // a bare escape, on the current piece.
      if (used + ww > W && used > 0 && ww > 0) {
        pieces.emplace_back();
        used = 0;
      }
      pieces.back() += word;
      used += ww;
    }
    if (sp == row.size()) break;
  }
  // Carry the open styles across the breaks.
  std::string carried;
  // The prefix holds the styles open before this piece, so it is taken before the piece's own
  // escapes update carried. Only a full reset clears the list; other SGR sequences are appended in
  // order, so later ones win when replayed. A piece that ends with open styles is closed with a
  // reset, except the last.
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string prefix = i > 0 ? carried : std::string();
    for (const detail::token& t : detail::tokenize(pieces[i])) {
      if (!t.escape || !detail::isSgr(t.text)) continue;
      if (t.text == "\x1b[0m" || t.text == "\x1b[m") {
        carried.clear();
      } else {
        carried += t.text;
      }
    }
    if (!prefix.empty()) pieces[i].insert(0, prefix);
    if (!carried.empty() && i + 1 < pieces.size()) pieces[i] += "\x1b[0m";
  }
  return pieces;
}

}  // namespace veltra::transcript
