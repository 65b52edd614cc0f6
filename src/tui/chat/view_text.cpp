// The chat screen's text functions that read no chat record: tool action
// labels, usage and token counts, kernel job order and age, sidebar joins
// and the context-size texts.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "terminalui/text.hpp"
#include "tui/chat/detail/view.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/tools.hpp"

namespace veltra::chat {

// A finished entry wins over live progress; with neither, the label is empty.
std::string actionLabel(const daemon::ToolProgress* progress,
                        const transcript::HistoryEntry* entry) {
  if (entry) {
    auto [summary, suffix] = transcript::toolRowParts(entry->ToolStatus == "failed", "", *entry);
    return summary + suffix;
  }
  if (!progress) return {};
  if (progress->Phase == "generating") return "generating " + progress->Name;
  // For python the title comes first, then the first source line, then the bare tool name, so the
  // label names something even before any code is there.
  if (progress->Name == "python") {
    if (!progress->Title.empty()) return "running " + progress->Title;
    if (std::string line = pythonSourceLine(*progress); !line.empty()) return "running " + line;
  }
  return "running " + progress->Name;
}

std::string pythonSourceLine(const daemon::ToolProgress& progress) {
  return progress.Code ? chrome::FirstLine(progress.Code->Text) : std::string();
}

// Keeps one decimal even when it is zero, unlike shortCount: 999 stays "999", 1500 gives "1.5k"
// and 2000000 gives "2.0m".
std::string formatTokens(int64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n >= 1000000) return fmt::format("{:.1f}m", static_cast<double>(n) / 1e6);
  return fmt::format("{:.1f}k", static_cast<double>(n) / 1e3);
}

// The separator is part of the result, so formatUsage can append it unconditionally; a missing or
// non-positive rate adds nothing.
std::string formatRate(const daemon::Usage& usage) {
  if (usage.TokensPerSecond && *usage.TokensPerSecond > 0) {
    return fmt::format(" · {:.1f} tok/s", *usage.TokensPerSecond);
  }
  return {};
}

std::string formatUsage(const daemon::Usage* usage) {
  // No usage at all shows a dash, while usage without a total shows "0 tokens".
  if (!usage) return "—";
  return formatTokens(usage->TotalTokens.value_or(0)) + " tokens" + formatRate(*usage);
}

// Times are in milliseconds and the bound is inclusive: a job started at 10000 is aged from 13000
// on. A start of zero or less counts as aged.
bool isAgedJob(const protocol::KernelJob& job, int64_t nowMillis) {
  return job.StartedAt <= 0 || nowMillis - job.StartedAt >= 3000;
}

// Sorts its own copy, so the caller's order stays. The ID breaks ties between equal start times,
// which keeps the order the same whatever order the jobs came in.
std::vector<protocol::KernelJob> startOrder(std::vector<protocol::KernelJob> jobs) {
  std::stable_sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
    if (a.StartedAt != b.StartedAt) return a.StartedAt < b.StartedAt;
    return a.ID < b.ID;
  });
  return jobs;
}

// A job whose parent is not in the list counts as top level too, so it isn't lost when only the
// parent has gone.
bool isTopLevelJob(const protocol::KernelJob& job, const std::vector<protocol::KernelJob>& jobs) {
  if (!job.ParentID) return true;
  return std::none_of(jobs.begin(), jobs.end(),
                      [&](const protocol::KernelJob& j) { return j.ID == *job.ParentID; });
}

std::string jobLabel(const protocol::KernelJob& job) {
  std::string line = transcript::oneLine(job.Command);
  return line.empty() ? "job " + job.ID : line;
}

// The result has as many rows as the body: sidebar rows beyond that are left out, and body rows
// without a sidebar row get blanks of sidebarWidth.
std::vector<std::string> joinBody(std::vector<std::string> rows,
                                  const std::vector<std::string>& sidebar, int width,
                                  int sidebarWidth) {
  if (sidebarWidth <= 0) return rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string& r = rows[i];
    // The clamp matters because a negative difference cast to size_t would ask for a huge string;
    // a row wider than width is left uncut.
    r.append(static_cast<size_t>(std::max(width - terminalui::Width(r), 0)), ' ');
    r += "  ";
    if (i < sidebar.size()) {
      r += sidebar[i];
    } else {
      r.append(static_cast<size_t>(sidebarWidth), ' ');
    }
  }
  return rows;
}

// Copies just the fields sameGlances compares and leaves the others at their defaults, so a key
// compares equal to the glances it was made from.
std::vector<daemon::PageGlance> glanceKey(const std::vector<daemon::PageGlance>& glances) {
  std::vector<daemon::PageGlance> out;
  out.reserve(glances.size());
  for (const daemon::PageGlance& g : glances) {
    daemon::PageGlance k;
    k.Title = g.Title;
    for (const daemon::PageRow& r : g.Rows) {
      daemon::PageRow row;
      row.ID = r.ID;
      row.Text = r.Text;
      row.Tone = r.Tone;
      k.Rows.push_back(std::move(row));
    }
    out.push_back(std::move(k));
  }
  return out;
}

bool samePageRows(const std::vector<daemon::PageRow>& a, const std::vector<daemon::PageRow>& b) {
  // Passing both end iterators makes lists of different length unequal instead of reading past the
  // shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.ID == y.ID && x.Text == y.Text && x.Tone == y.Tone;
  });
}

bool sameGlances(const std::vector<daemon::PageGlance>& a,
                 const std::vector<daemon::PageGlance>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.Title == y.Title && samePageRows(x.Rows, y.Rows);
  });
}

// Relies on CacheFade being in ascending order of At, as the loop stops at the first step still to
// come. With steps at 100 and 200, a time of 150 gives the first step's count; before 100 it is
// CachedPromptTokens.
std::optional<int64_t> cachedNow(const daemon::Usage& usage, int64_t nowMillis) {
  std::optional<int64_t> cached = usage.CachedPromptTokens;
  for (const daemon::CacheStep& step : usage.CacheFade) {
    if (nowMillis < step.At) break;
    cached = step.Cached;
  }
  return cached;
}

// A negative count is treated as absent, but zero is a valid answer. Without a total, the prompt
// count is needed; completion tokens alone give nullopt.
std::optional<int64_t> contextTokens(const daemon::Usage& usage) {
  if (usage.TotalTokens && *usage.TotalTokens >= 0) return usage.TotalTokens;
  if (usage.PromptTokens && *usage.PromptTokens >= 0) {
    int64_t n = *usage.PromptTokens;
    if (usage.CompletionTokens && *usage.CompletionTokens > 0) n += *usage.CompletionTokens;
    return n;
  }
  return std::nullopt;
}

namespace {

// "%.1f" without a trailing ".0".
std::string tenths(double v) {
  std::string s = fmt::format("{:.1f}", v);
  // Stripping follows rounding, so 2.96 becomes "3.0" and then "3".
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

}  // namespace

std::string shortCount(int64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n < 10000) return tenths(static_cast<double>(n) / 1e3) + "k";
  // The bound is 999500 because from there rounding to thousands would give "1000k"; 999499 gives
  // "999k" and 999500 gives "1m".
  if (n < 999500) return fmt::format("{}k", std::llround(static_cast<double>(n) / 1e3));
  return tenths(static_cast<double>(n) / 1e6) + "m";
}

// For 12000 tokens, 11000 of them counted and 1000 estimated, wide is "12k (11k counted, 1k
// estimated)" and narrow is "~12k". The tilde is the narrow form's sole sign of an estimate.
std::pair<std::string, std::string> sizeStat(const daemon::Size& size) {
  std::string wide = shortCount(size.Tokens);
  std::string narrow = wide;
  std::vector<std::string> notes;
  if (size.Measured) {
    notes.push_back(shortCount(size.Measured->Tokens) +
                    (size.Measured->Counted ? " counted" : " reported"));
  }
  if (size.Estimated) {
    notes.push_back(shortCount(size.Estimated->Tokens) + " estimated");
    narrow = "~" + narrow;
  }
  if (!notes.empty()) wide += fmt::format(" ({})", fmt::join(notes, ", "));
  return {wide, narrow};
}

}  // namespace veltra::chat
