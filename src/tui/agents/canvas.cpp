// The graph column, drawn afresh on a character canvas for every frame: the
// edges as an overlay of box-drawing cells that merge where edges meet and
// glow in the sender's colour, then folds, agents with their state glyph,
// label and activity bars, and last the packets and rising size labels.
// The clickable label spans are recorded as the labels are drawn.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/sys/unicode.hpp"
#include "terminalui/style.hpp"
#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"

namespace veltra::agents {

namespace {

// A style of -1 is plain text. Any other value indexes the canvas's style list. A wide cluster
// keeps its text and full width in its first cell, followed by cells of width 0.
struct canvasCell {
  std::string content = " ";
  int width = 1;  // 0: covered by the wide cell before it
  int style = -1;
};

// What all edges crossing one cell add up to: the directions they leave by are OR-ed into mask,
// while heat and hue come from the hottest edge.
struct edgeMark {
  int mask = 0;
  double heat = 0;
  chrome::RGB hue;
  bool dotted = false;
};

// One item an edge starts or ends at.
struct item {
  cell at;
  chrome::RGB hue;
};

// Indexed by the OR of the four direction bits below, so the order is fixed by their values: kUp |
// kRight is 3, giving "╰", and all four give 15, "┼".
constexpr const char* kEdgeGlyphs[16] = {" ", "│", "─", "╰", "│", "│", "╭", "├",
                                         "─", "╯", "─", "┴", "╮", "┤", "┬", "┼"};
constexpr const char* kBars[8] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
constexpr int kUp = 1;
constexpr int kRight = 2;
constexpr int kDown = 4;
constexpr int kLeft = 8;
constexpr size_t kIdleEdgesUpTo = 25;  // from this many agents idle tree edges are left out

// A window of rows_ lines onto a taller graph. put takes graph rows and subtracts the offset,
// while line takes rows counted from the top of the window.
class canvas {
 public:
  canvas(int width, int rows, int offset)
      : width_(width),
        rows_(rows),
        offset_(offset),
        cells_(static_cast<size_t>(rows), std::vector<canvasCell>(static_cast<size_t>(width))) {}

  int offset() const { return offset_; }
  int width() const { return width_; }
  bool shown(int row) const { return row >= offset_ && row < offset_ + rows_; }

  // Clips by whole clusters: one that starts left of the canvas or would cross its right edge is
  // skipped, but still advances the column, so the rest of the text keeps its place.
  void put(int x, int y, std::string_view text, const chrome::RGB& colour) {
    if (!shown(y)) return;
    const int style = styleOf(colour);
    auto& row = cells_[static_cast<size_t>(y - offset_)];
    int col = x;
    for (std::string_view g : sys::Graphemes(text)) {
      if (col >= width_) break;
      const int w = sys::ClusterWidth(g);
      // A cell of width 0 means "covered by its neighbour", so a cluster without width must not be
      // stored as one.
      if (w == 0) continue;
      if (col >= 0 && col + w <= width_) {
        // Clears every cell the cluster will take before writing, so no half of an older wide
        // cluster survives and the row keeps its total width.
        clearAt(row, col);
        for (int k = 1; k < w; ++k) clearAt(row, col + k);
        row[static_cast<size_t>(col)] = canvasCell{std::string(g), w, style};
        for (int k = 1; k < w; ++k) row[static_cast<size_t>(col + k)] = canvasCell{"", 0, style};
      }
      col += w;
    }
  }

  std::string line(int r) const {
    std::string out;
    const auto& row = cells_[static_cast<size_t>(r)];
    // No cell has style -2, so the first visible cell starts a run; from there neighbours of equal
    // style are rendered together in one call.
    int runStyle = -2;
    std::string run;
    auto flush = [&] {
      if (run.empty()) return;
      out += runStyle < 0 ? run : styles_[static_cast<size_t>(runStyle)].Render(run);
      run.clear();
    };
    for (const canvasCell& c : row) {
      if (c.width == 0) continue;
      if (c.style != runStyle) {
        flush();
        runStyle = c.style;
      }
      run += c.content;
    }
    flush();
    return out;
  }

 private:
  // Overwriting part of a wide cell blanks the whole of it.
  void clearAt(std::vector<canvasCell>& row, int col) {
    if (col < 0 || col >= width_) return;
    // Steps back over covered cells to the one holding the text, so hitting the second half of a
    // wide cluster blanks both halves.
    int start = col;
    while (start > 0 && row[static_cast<size_t>(start)].width == 0) --start;
    const int w = std::max(1, row[static_cast<size_t>(start)].width);
    for (int k = start; k < start + w && k < width_; ++k)
      row[static_cast<size_t>(k)] = canvasCell{};
  }

  // Gives each distinct colour one index for the life of the canvas. Cells store that index, so
  // entries of styles_ must not be moved or removed.
  int styleOf(const chrome::RGB& colour) {
    const std::string hex = colour.Hex();
    auto it = index_.find(hex);
    if (it != index_.end()) return it->second;
    terminalui::Style s;
    if (auto c = terminalui::HexColor(hex)) s = s.Foreground(*c);
    styles_.push_back(s);
    const int i = static_cast<int>(styles_.size()) - 1;
    index_.emplace(hex, i);
    return i;
  }

  int width_;
  int rows_;
  int offset_;
  std::vector<std::vector<canvasCell>> cells_;
  std::map<std::string, int> index_;
  std::vector<terminalui::Style> styles_;
};

// The vertical direction wins when both coordinates differ, and two equal cells give kLeft.
int towards(cell p, cell q) {
  if (q.y < p.y) return kUp;
  if (q.y > p.y) return kDown;
  if (q.x > p.x) return kRight;
  return kLeft;
}

double heatOf(const std::map<std::string, double>& heat, const std::string& key) {
  auto it = heat.find(key);
  return it == heat.end() ? 0.0 : it->second;
}

}  // namespace

namespace detail {

// Everything a frame draws on one canvas.
struct frame {
  Model& m;
  canvas& c;
  const chrome::AgentPalette& pal;
  std::optional<std::set<std::string>> found;
  // Keyed by column and graph row. Marks are gathered from all edges first and drawn once at the
  // end of edges(), which is what lets crossings merge.
  std::map<std::pair<int, int>, edgeMark> marks;

  void trace(const item& from, const item& to, bool dotted, double heat) {
    std::vector<cell> points{from.at};
    for (cell p : m.route(from.at, to.at)) points.push_back(p);
    // Starts at 1 because the first point is the sending item's own cell, which serves only as the
    // neighbour of the next one.
    for (size_t i = 1; i < points.size(); ++i) {
      const cell p = points[i];
      if (!c.shown(p.y)) continue;
      auto [it, made] = marks.try_emplace({p.x, p.y});
      edgeMark& mark = it->second;
      if (made) mark.hue = from.hue;
      const cell next = i + 1 < points.size() ? points[i + 1] : to.at;
      // A cell joins its two neighbours on the route: at (4,3), coming from (4,2) and going on to
      // (5,3), it adds kUp | kRight, a "╰".
      mark.mask |= towards(p, points[i - 1]) | towards(p, next);
      // On equal heat the later edge takes the hue, so the order of the trace calls decides the
      // colour of shared cells.
      if (heat >= mark.heat) {
        mark.heat = heat;
        mark.hue = from.hue;
      }
      if (dotted) mark.dotted = true;
    }
  }

  void edges() {
    auto& nodes = *m.nodes;
    auto itemOf = [](const agentNode& n) { return item{cell{n.x, n.y}, n.hue}; };
    const bool idleToo = nodes.size() < kIdleEdgesUpTo;
    for (const auto& [id, n] : nodes) {
      if (n.peer || id == kYou) continue;
      auto parent = nodes.find(n.parent);
      if (n.parent.empty() || parent == nodes.end()) continue;
      item upper = itemOf(parent->second);
      // A member of a fold hangs from the fold's cell instead of its parent's, and has no tree
      // edge while the fold is closed.
      if (!n.fold.empty()) {
        auto f = m.folds.find(n.fold);
        if (f == m.folds.end() || !f->second.open) continue;
        upper = item{cell{f->second.x, f->second.y}, n.hue};
      }
      // Heat is keyed "sender>receiver". This reads only the parent-to-child direction; a child's
      // traffic to its parent is drawn by the loop over heat below.
      const double h = heatOf(m.heat, n.parent + ">" + id);
      if (idleToo || h != 0) trace(upper, itemOf(n), false, h);
    }
    for (const auto& [fid, f] : m.folds) {
      auto parent = nodes.find(f.parent);
      if (parent == nodes.end()) continue;
      // Fold edges are traced even when idle, whatever the number of agents.
      trace(itemOf(parent->second), item{cell{f.x, f.y}, parent->second.hue}, false,
            heatOf(m.heat, f.parent + ">" + fid));
    }
    const std::string you(kYou);
    if (auto r = nodes.find(m.root); !m.root.empty() && r != nodes.end()) {
      const double h = heatOf(m.heat, you + ">" + m.root) + heatOf(m.heat, m.root + ">" + you);
      // at() throws on a missing key, so the node map must hold the kYou entry whenever the root
      // is in it.
      trace(itemOf(nodes.at(you)), itemOf(r->second), false, h);
    }
    for (const auto& [key, h] : m.heat) {
      const size_t gt = key.find('>');
      if (gt == std::string::npos) continue;
      const std::string from = key.substr(0, gt);
      const std::string to = key.substr(gt + 1);
      auto a = nodes.find(from);
      auto b = nodes.find(to);
      if (a == nodes.end() || b == nodes.end()) continue;
      // Parent-to-child heat already warmed the solid tree edge, so a dotted one on top would draw
      // it twice.
      if (b->second.parent == from) continue;
      if ((from == you && to == m.root) || (from == m.root && to == you)) continue;
      trace(itemOf(a->second), itemOf(b->second), true, h);
    }
    for (const auto& [at, mark] : marks) {
      std::string glyph = kEdgeGlyphs[mark.mask & 15];
      if (mark.dotted) {
        // Only straight cells turn dotted; corners and junctions keep their solid glyph.
        if ((mark.mask & (kRight | kLeft)) == 0) glyph = "┆";
        if ((mark.mask & (kUp | kDown)) == 0) glyph = "┄";
      }
      const double t = std::min(1.0, 1.1 * mark.heat);
      c.put(at.first, at.second, glyph, pal.Decor.Mix(mark.hue, t));
    }
  }

  void target(const std::string& id, int labelWidth, int x, int y) {
    if (!c.shown(y)) return;
    // Columns and row are passed counted from 1, the row relative to the window. With x 4 and a
    // label 5 wide the columns are 5 and 12, capped just past the canvas.
    m.nodeTargets.push_back(
        nodeTarget{id, x + 1, y - c.offset() + 1, std::min(x + labelWidth + 3, c.width() + 1)});
  }

  void foldNodes() {
    for (const auto& [fid, f] : m.folds) {
      const std::string label = std::to_string(f.members.size()) + " closed";
      const int w = widthOf(label);
      const bool sel = m.selected == fid;
      c.put(f.x, f.y, f.open ? "▾" : "▸", pal.Faint);
      if (sel) {
        c.put(f.x - 1, f.y, "[", pal.Faint);
        c.put(f.x + 2 + w, f.y, "]", pal.Faint);
      }
      c.put(f.x + 2, f.y, label, sel ? pal.Hi : pal.Faint);
      target(fid, w, f.x, f.y);
    }
  }

  void agentNodeAt(const agentNode& n) {
    const bool you = n.id == kYou;
    std::string glyph;
    chrome::RGB colour;
    if (you) {
      glyph = "◆";
      colour = pal.You;
    } else if (n.running) {
      // Swings between 0 and 1 with the clock; each node's phase shifts it so that agents need not
      // pulse together. The same value picks the colour and the glyph.
      const double s = 0.5 * std::sin(5 * m.clock + n.phase) + 0.5;
      colour = n.hue.Mix(pal.Faint, 0.2).Mix(n.hue, s);
      glyph = s > 0.55 ? "◉" : "●";
    } else if (n.closed) {
      glyph = "✓";
      colour = n.hue.Mix(pal.Faint, 0.5);
    } else {
      glyph = n.peer ? "◇" : "○";
      colour = n.hue.Mix(pal.Faint, 0.3);
    }
    if (n.flash > 0) colour = colour.Mix(pal.Hi, 0.7 * n.flash);
    chrome::RGB labelColour = n.hue.Mix(pal.Hi, 0.35);
    // An unset found means nothing is dimmed, while an empty set dims every agent except kYou.
    const bool dimmed = found && !found->contains(n.id) && !you;
    if (dimmed) colour = labelColour = pal.Faint;
    c.put(n.x, n.y, glyph, colour);
    const std::string label = cut(safeLine(n.name), 12);
    const int w = widthOf(label);
    if (m.selected == n.id) {
      labelColour = pal.Hi;
      c.put(n.x - 1, n.y, "[", n.hue);
      c.put(n.x + 2 + w, n.y, "]", n.hue);
    }
    c.put(n.x + 2, n.y, label, labelColour);
    target(n.id, w, n.x, n.y);
    if (!you) {
      bars(n, dimmed);
    } else if (m.root.empty()) {
      c.put(n.x, n.y + 2, m.err ? "could not load agents" : "loading agents…", pal.Faint);
    }
  }

  void bars(const agentNode& n, bool dimmed) {
    // Full level is reached at a rate of 400; a rate of 200 gives 0.5 and halves the swing of the
    // bars.
    const double level = std::min(1.0, n.rate / 400);
    std::string row;
    for (int i = 0; i < 5; ++i) {
      double v = 0;
      if (n.running) {
        v = (0.5 + 0.35 * std::sin((1.7 * i + 6) * m.clock + (i + 1) * n.phase)) * level + 0.15 +
            0.15 * std::sin(2.3 * m.clock + i);
      }
      // The sum above can reach 1.15, which rounds to 8, one past the last bar, hence the clamp.
      // An agent that isn't running has v 0 and shows five lowest bars.
      const long idx = std::clamp(std::lround(7 * v), 0L, 7L);
      row += kBars[idx];
    }
    c.put(n.x + 2, n.y + 1, row, n.running && !dimmed ? n.hue : pal.Decor);
    if (n.outputBytes > 0) c.put(n.x + 8, n.y + 1, compactBytes(n.outputBytes), pal.Faint);
  }

  void packetsAndFloats() {
    for (const agentPacket& p : m.packets) {
      const long head = static_cast<long>(std::floor(p.pos));
      for (int i = 0; i < p.blocks; ++i) {
        const long idx = head - i;
        // The tail trails behind the head, so blocks not yet on the path or already past its end
        // are skipped: pos 1.7 with 3 blocks draws cells 1 and 0.
        if (idx < 0 || idx >= static_cast<long>(p.path.size())) continue;
        const cell at = p.path[static_cast<size_t>(idx)];
        if (i == 0) {
          c.put(at.x, at.y, "■", p.hue.Mix(pal.Hi, 0.35));
        } else {
          c.put(at.x, at.y, "▪", p.hue);
        }
      }
    }
    for (const agentFloat& f : m.floats) {
      const double fade = std::min(1.0, f.t / 1.4);
      // Climbs one row at a time and stops at two: t 0.5 gives 1, t 1 gives 2. The colour goes on
      // fading until t reaches 1.4.
      const int rise = std::min(2, static_cast<int>(2.2 * f.t));
      c.put(f.x, f.y - rise, f.text, f.hue.Mix(pal.Decor, fade));
    }
  }

  void nodesAll() {
    m.nodeTargets.clear();
    foldNodes();
    for (const auto& [id, n] : *m.nodes) {
      if (!n.fold.empty()) {
        auto f = m.folds.find(n.fold);
        // Members of a closed fold are neither drawn nor given a click target.
        if (f != m.folds.end() && !f->second.open) continue;
      }
      agentNodeAt(n);
    }
    packetsAndFloats();
  }
};

}  // namespace detail

// Keeps graphHeight current even when nothing can be drawn, and drops the old click targets then,
// so clicks can't hit labels no longer on screen.
std::vector<std::string> Model::drawGraph(int columns, int rows) {
  graphHeight = rows;
  if (rows <= 0 || columns <= 0 || !nodes) {
    nodeTargets.clear();
    return {};
  }
  canvas c(columns, rows, graphOffset(rows));
  detail::frame f{*this, c, chrome::AgentColors(), matches(), {}};
  // Edges must come first: put overwrites, so glyphs and labels drawn later stay readable where an
  // edge passes under them.
  f.edges();
  f.nodesAll();
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) out.push_back(c.line(r));
  return out;
}

}  // namespace veltra::agents
