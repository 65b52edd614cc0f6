// The agents page as one string: a title row with counts, the graph column
// beside the side pane (or the pane's header stacked under the graph on a
// narrow page), and a footer with the status line, the input line and the
// key hints of the current mode.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::agents {

namespace {

// Builds the page by filling a chrome::Graph and rendering it once at the end. ViewWithFooter
// counts the agents, gives the graph callbacks for the canvas and the side pane, then picks one
// status text and one footer form from the model's state. The footer renderer is passed in and
// hints supplies its keys, so Keys can produce the key line alone. A pending confirmation replaces
// the whole footer, status included.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t brk = text.find('\n', from);
    out.push_back(text.substr(from, brk - from));
    if (brk == std::string::npos) return out;
    from = brk + 1;
  }
}

}  // namespace

// The order decides which mode wins: an open find hides the other hints, and a selected fold
// labels enter as fold or show even when there is a draft. In that case the draft changes only the
// esc label.
std::vector<chrome::Hint> Model::hints() const {
  const bool draft = !input.Value().empty();
  const std::string esc = draft ? "clear draft" : "back";
  if (find.open) return {{"up down", "next match"}, {"enter", "open"}, {"esc", "back"}};
  if (const agentFold* f = selectedFold()) {
    return {{"tab", "next agent"},
            {"enter", f->open ? "fold" : "show"},
            {"ctrl+f", "find"},
            {"esc", esc}};
  }
  return {{"tab", "next agent"}, {"enter", draft ? "send" : "open"},
          {"ctrl+r", "rename"},  {"ctrl+x", "delete"},
          {"ctrl+f", "find"},    {"esc", esc}};
}

std::string Model::Keys(int width, const chrome::FooterRenderer& footer) const {
  // A confirmation comes before a rename, and both before the page's own hints.
  if (confirm.Asking()) return footer(width, confirm.Hints(""), "", false);
  if (rename.Active()) return footer(width, tuishared::RenameField::RenameHints(), "", false);
  return footer(width, hints(), "", false);
}

std::string Model::View() { return ViewWithFooter(chrome::FooterLine); }

std::string Model::ViewWithFooter(const chrome::FooterRenderer& footer) {
  if (Width < 1 || Height < 1) return "";
  int count = 0;
  int running = 0;
  int64_t out = 0;
  if (nodes) {
    for (const auto& [id, n] : *nodes) {
      // The kYou entry shares the map with the agents and must stay out of the counts.
      if (id == detail::kYou) continue;
      ++count;
      if (n.running) ++running;
      out += n.outputBytes;
    }
  }
  const std::string counts =
      fmt::format("{} agents · {} running · ▴{} out", count, running, compactBytes(out));

  chrome::Graph g;
  g.Width = Width;
  g.Height = Height;
  g.Title = chrome::TitleRule(
      Width - 1,
      chrome::GradientText("✦ veltra", true) + " " + chrome::TextStyle().Render("/agents"),
      chrome::FaintStyle().Render(counts));
  // Both callbacks capture this; g is local and rendered before the method returns, so the model
  // outlives it.
  g.Canvas = [this](int columns, int rows) { return drawGraph(columns, rows); };
  g.Side = [this](int rows) { return pane(rows); };
  g.Divider = chrome::RuleStyle().Render("│");
  // A second column count of zero leaves no room for the side pane. Its header is stacked instead,
  // without its last line and any blank lines that then end it.
  if (chrome::GraphColumns(Width).second == 0) {
    std::vector<std::string> stacked = paneHeader();
    if (!stacked.empty()) stacked.pop_back();
    while (!stacked.empty() && stacked.back().empty()) stacked.pop_back();
    g.Lines = std::move(stacked);
    std::string rule;
    // The rule glyph takes three bytes in UTF-8, so it is appended once per column; a width of 1
    // gives an empty rule.
    for (int i = 0; i < Width - 2; ++i) rule += "─";
    g.Rule = chrome::RuleStyle().Render(rule);
  }

  std::string status;
  // One status shows at a time: rename first, then an error, unresolved requests and a notice.
  // With none of these it stays empty.
  if (rename.Active()) {
    status = chrome::TextStyle().Render("rename ") +
             chrome::BoldStyle().Render(detail::safeLine(label(rename.ID, "")));
    if (nodes) {
      if (auto it = nodes->find(rename.ID); it != nodes->end() && !it->second.address.empty()) {
        status += chrome::FaintStyle().Render(" · its family can still mail it at ") +
                  chrome::TextStyle().Render(detail::safeLine(it->second.address));
      }
    }
  } else if (err) {
    status = chrome::FailureStyle().Render(detail::safeLine(err.Message()) + " · ctrl+l retries");
  } else if (!pendingOperations.empty()) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : pendingOperations) ids.push_back(id);
    status = chrome::FailureStyle().Render("Unresolved request: " +
                                           fmt::format("{}", fmt::join(ids, ", ")));
  } else if (noticeT > 0) {
    status = chrome::TextStyle().Render(detail::safeLine(notice));
  }

  if (confirm.Asking()) {
    g.Footer = splitLines(confirm.RenderFooter(footer, std::max(1, Width), ""));
  } else {
    // Pushed even when the status is empty: each branch below adds two more rows, so the footer
    // has three rows in every mode but confirmation.
    g.Footer.push_back(" " + status);
    const agentNode* renaming = nullptr;
    if (rename.Active() && nodes) {
      // If the node has left the map, renaming stays null and the footer falls through to the
      // message line.
      if (auto it = nodes->find(rename.ID); it != nodes->end()) renaming = &it->second;
    }
    if (find.open) {
      g.Footer.push_back(" " + findLine());
      g.Footer.push_back(footer(Width, hints(), "", false));
    } else if (renaming) {
      g.Footer.push_back(" " + chrome::AccentStyle().Render("✎ ") +
                         rename.View(std::max(1, Width - 3)));
      // Tells the user what an empty name brings back: the node's address, or the title of its
      // latest message when it has no address.
      const std::string restores = renaming->address.empty()
                                       ? std::string("its latest message's title")
                                       : detail::safeLine(renaming->address);
      g.Footer.push_back(footer(Width, tuishared::RenameField::RenameHints(), "", false) +
                         chrome::RuleStyle().Render(" · ") +
                         chrome::FaintStyle().Render("empty restores " + restores));
    } else {
      std::string line = " " + chrome::AccentStyle().Render("› ");
      if (!input.Value().empty()) {
        line += input.View();
      } else if (selectedFold()) {
        line += chrome::FaintStyle().Render("closed agents, folded · pick one to message it");
      } else {
        line += chrome::FaintStyle().Render(
            "message " + detail::safeLine(label(selected, "agent")) + "…  or /spawn <name> <task>");
      }
      g.Footer.push_back(std::move(line));
      g.Footer.push_back(footer(Width, hints(), "", false));
    }
  }
  return g.Render();
}

}  // namespace veltra::agents
