// The side pane about the selected agent: who it is and what it does, its
// last model call, request, progress and recent mail, then the tail of its
// output above the code it is writing. Rendered tail rows are cached per
// agent, revision, size and ink, so animation frames reuse them. Everything
// the daemon or a model wrote passes the one sanitiser here.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "platform/sys/unicode.hpp"
#include "terminalui/text.hpp"
#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::agents {

namespace detail {

// Turns text into a single row: line breaks become one space and tabs four, so later width and
// wrap calculations meet neither character.
std::string safeLine(std::string_view text) {
  std::string out;
  for (char c : chrome::Safe(text)) {
    if (c == '\n') {
      out.push_back(' ');
    } else if (c == '\t') {
      out.append("    ");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Callers subtract margins from narrow widths, so a negative width is treated as zero.
std::string cut(std::string_view text, int width) {
  return terminalui::Truncate(text, std::max(0, width));
}

int widthOf(std::string_view text) { return static_cast<int>(sys::DisplayWidth(text)); }

}  // namespace detail

namespace {

using detail::cut;
using detail::safeLine;

std::string dot(const chrome::RGB& hue, std::string_view glyph) {
  return chrome::sgrLayer(hue.Hex(), "", false) + std::string(glyph) + "\x1b[0m";
}

// The last rows of one tail line wrapped at the width, within the budget.
std::vector<std::string> drawTail(std::string_view text, tailKind kind, int width, int budget) {
  // Code rows give up two columns to the "│ " gutter added below, so 40 columns leave 38 for the
  // text.
  if (kind == tailCode) width -= 2;
  const std::string wrapped = terminalui::HardWrap(safeLine(text), std::max(8, width));
  // The rows are views into the wrapped string, which must therefore live until they are rendered.
  std::vector<std::string_view> rows = terminalui::SplitLines(wrapped);
  const size_t keep = static_cast<size_t>(std::max(1, budget));
  // A line that needs more rows than the budget loses its beginning, as the newest text is at the
  // end.
  if (rows.size() > keep) rows.erase(rows.begin(), rows.end() - static_cast<long>(keep));
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (std::string_view r : rows) {
    switch (kind) {
      case tailThinking:
        out.push_back(chrome::FaintStyle().Italic().Render(r));
        break;
      case tailCode:
        out.push_back(chrome::RuleStyle().Render("│ ") + chrome::TextStyle().Render(r));
        break;
      case tailNote:
        out.push_back(chrome::FaintStyle().Render(r));
        break;
      default:
        out.emplace_back(r);
    }
  }
  return out;
}

// The order of the tests sets the priority. A phase reported by the daemon wins over the running
// flag, and a phase not named here reads as running; "outside this tree" appears only for a peer
// with no phase that is not running.
std::string stateWord(const agentNode& n) {
  if (n.id == detail::kYou) return "that's you";
  if (n.closed) return "closed";
  if (const auto& phase = n.session.Status.Phase) {
    if (*phase == "idle" || *phase == "resting") return "idle";
    if (*phase == "preparing") return "preparing";
    if (*phase == "interrupted") return "interrupting";
    return "running";
  }
  if (n.running) return "running";
  if (n.peer) return "outside this tree";
  return "idle";
}

// An empty result makes paneHeader leave out the row. handleSeed clears a usage that has neither
// count, since it would leave no figures to show.
std::string providerCall(const std::optional<daemon::Usage>& usage) {
  if (!usage) return {};
  std::vector<std::string> parts;
  if (usage->PromptTokens) parts.push_back(compactCount(*usage->PromptTokens) + " in");
  if (usage->CompletionTokens) parts.push_back(compactCount(*usage->CompletionTokens) + " out");
  return "last call " + fmt::format("{}", fmt::join(parts, " · ")) + " tok";
}

// Adds a heading and at most three rows of the value, or nothing at all, heading included, when
// the value is empty.
void wrapped(std::vector<std::string>& out, std::string_view heading, std::string_view value,
             int w) {
  if (value.empty()) return;
  out.push_back(chrome::TextStyle().Render(heading));
  std::vector<std::string> rows;
  for (std::string_view r :
       terminalui::SplitLines(terminalui::WordWrap(safeLine(value), std::max(1, w), ""))) {
    rows.emplace_back(r);
  }
  if (rows.size() > 3) {
    rows.resize(3);
    // The third row is cut to one column less than the width to leave room for the ellipsis, which
    // shows that more text follows.
    rows[2] = terminalui::Truncate(rows[2], std::max(1, w - 1), "") + "…";
  }
  out.insert(out.end(), rows.begin(), rows.end());
}

}  // namespace

// Rebuilds the cached rows of the selected agent. Update calls it after every message, so it must
// return early when nothing relevant changed.
void Model::refreshTail() {
  const int width = chrome::GraphColumns(Width).second - 1;
  const int height = Height;
  const agentNode* n = selectedNode();
  if (!n || width < 1 || height < 1) {
    tailCache = agentTailCache{};
    return;
  }
  const chrome::Ink& ink = chrome::ActiveInk();
  // Whatever changes an agent's tail or preview must also raise its revision, or the pane keeps
  // showing the old rows.
  if (tailCache.valid && tailCache.node == n->id && tailCache.revision == n->revision &&
      tailCache.width == width && tailCache.height == height && tailCache.ink == ink) {
    return;
  }
  // Rows are gathered from the newest backwards so that the work stops once the height is filled,
  // whatever the length of the output. The preview is read before the tail because it stands below
  // it on screen; the reverse at the end restores reading order.
  std::vector<std::string> rows;  // newest first
  auto collect = [&](const agentTail& t, bool skipEmpty, bool codeEnd) {
    bool newestEnd = true;
    for (size_t k = t.count; k-- > 0;) {
      if (static_cast<int>(rows.size()) >= height) return;
      const agentTailSpan& s = t.span(k);
      const bool empty = s.end <= s.start;
      if (empty) {
        // In code, blank lines after the newest text are skipped so they do not push it up, while
        // blank lines between code lines stay. Outside code, the preview's blank lines are all
        // dropped and the tail's are kept.
        if (codeEnd && newestEnd && k > 0) continue;
        if (skipEmpty) continue;
      }
      newestEnd = false;
      auto drawn = drawTail(t.text(s), s.kind, width, height - static_cast<int>(rows.size()));
      // drawTail returns its rows oldest first, so they are added from the back to match the order
      // of this list.
      for (size_t i = drawn.size(); i-- > 0;) rows.push_back(std::move(drawn[i]));
    }
  };
  const bool code = n->lineKind == tailCode;
  collect(n->preview, !code, code);
  collect(n->tail, false, false);
  if (static_cast<int>(rows.size()) > height) rows.resize(static_cast<size_t>(height));
  std::reverse(rows.begin(), rows.end());
  tailCache = agentTailCache{n->id, ink, std::move(rows), n->revision, width, height, true};
}

// Builds the rows above the tail. handleMouseWheel also calls it, to learn how many rows are left
// for scrolling, so both must see the same header for the same state.
std::vector<std::string> Model::paneHeader() const {
  const int side = chrome::GraphColumns(Width).second;
  // Without a side column of at least two cells, the header is laid out for the full width less
  // two.
  const int w = side >= 2 ? side - 1 : std::max(1, Width - 2);
  std::vector<std::string> out;
  if (const agentFold* f = selectedFold()) {
    out.push_back(chrome::FaintStyle().Render(f->open ? "▾ " : "▸ ") +
                  chrome::BoldStyle().Render(fmt::format("{} closed agents", f->members.size())));
    out.push_back(chrome::FaintStyle().Render(
        cut("under " + safeLine(label(f->parent, "")) + " · " +
                (f->open ? "enter or ← folds them" : "enter or → shows them"),
            w)));
    out.emplace_back();
    for (const std::string& id : f->members) {
      // at() throws for an unknown id, so a fold may list only agents that are in the node map.
      const agentNode& m = nodes->at(id);
      const std::string name = safeLine(m.name);
      const std::string model = safeLine(m.model);
      const std::string plain = cut("✓ " + name + "  " + model, w);
      // The row is cut as plain text first and coloured afterwards, so escape codes do not count
      // towards the width. This offset is in bytes: "✓ " takes 4, so for the name "scout" the
      // model begins at 4 + 5 + 2 = 11, and a longer plain row means part of the model survived
      // the cut.
      const size_t lead = std::string("✓ ").size() + name.size() + 2;
      std::string line = chrome::FaintStyle().Render("✓ ");
      if (plain.size() > lead) {
        line += name + "  " + chrome::FaintStyle().Render(plain.substr(lead));
      } else {
        line += plain.substr(std::min(plain.size(), std::string("✓ ").size()));
      }
      out.push_back(std::move(line));
    }
    out.emplace_back();
    return out;
  }
  const agentNode* n = selectedNode();
  if (!n || w < 1) return out;
  out.push_back(dot(n->hue, "● ") + chrome::BoldStyle().Render(safeLine(n->name)) + "  " +
                chrome::FaintStyle().Render(stateWord(*n)));
  std::vector<std::string> facts;
  if (!n->model.empty()) facts.push_back(safeLine(n->model));
  if (n->id != detail::kYou) facts.push_back(fmt::format("depth {}", n->depth));
  // A parent that is not in the node map is left out of the facts.
  if (auto p = nodes->find(n->parent); !n->parent.empty() && p != nodes->end()) {
    facts.push_back("parent " + safeLine(p->second.name));
  }
  out.push_back(chrome::FaintStyle().Render(cut(fmt::format("{}", fmt::join(facts, " · ")), w)));
  if (std::string call = providerCall(n->usage); !call.empty()) {
    out.push_back(chrome::FaintStyle().Render(cut(call, w)));
  }
  out.emplace_back();
  wrapped(out, "request", n->currentRequest, w);
  wrapped(out, "latest", n->latestProgress, w);
  if (!n->mail.empty()) {
    out.push_back(chrome::TextStyle().Render("mail"));
    // Shows the last five mails, oldest first: with eight, the loop starts at index 3.
    const size_t from = n->mail.size() > 5 ? n->mail.size() - 5 : 0;
    for (size_t i = from; i < n->mail.size(); ++i) {
      const agentMail& mail = n->mail[i];
      const std::string who = safeLine(mail.who);
      // Two columns are kept for the arrow in front.
      const std::string body = cut(who + " " + safeLine(mail.kind), w - 2);
      std::string line =
          mail.incoming ? dot(chrome::AgentColors().Mail, "← ") : chrome::FaintStyle().Render("→ ");
      if (body.size() > who.size() + 1) {
        line += who + " " + chrome::FaintStyle().Render(body.substr(who.size() + 1));
      } else {
        line += body;
      }
      out.push_back(std::move(line));
    }
    out.emplace_back();
  }
  std::string tail = chrome::TextStyle().Render("tail");
  if (n->running) tail += " " + dot(n->hue, "●") + chrome::FaintStyle().Render(" live");
  if (n->tail.omitted || n->preview.omitted) {
    tail += chrome::FaintStyle().Render(" · earlier output omitted");
  }
  out.push_back(std::move(tail));
  return out;
}

// Puts the header on top and fills what is left of the rows with the tail. The header itself is
// not shortened, so the result can be longer than the rows asked for.
std::vector<std::string> Model::pane(int rows) const {
  std::vector<std::string> out = paneHeader();
  if (selectedFold()) return out;
  const int a = rows - static_cast<int>(out.size());
  if (a <= 0 || out.empty()) return out;
  const int n = static_cast<int>(tailCache.rows.size());
  if (n == 0) {
    out.push_back(chrome::FaintStyle().Render("nothing yet"));
    return out;
  }
  // The end of the window lies tailOffset rows above the newest one. With 40 rows, 10 visible and
  // an offset of 6 it shows rows 24 to 33. The offset is limited again here because the cache or
  // the header may have changed since the last wheel event.
  const int e = n - std::min(std::max(0, n - a), tailOffset);
  for (int i = std::max(0, e - a); i < e; ++i)
    out.push_back(tailCache.rows[static_cast<size_t>(i)]);
  return out;
}

}  // namespace veltra::agents
