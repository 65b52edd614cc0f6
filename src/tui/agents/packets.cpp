// Messages shown as short trains of blocks running along the edges: they
// make their edge glow, flash the receiver and leave a rising size label.
// The time step measures real elapsed time, capped at 0.2 s, so a long
// pause moves the animation on by one short step only.
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "tui/agents/agents.hpp"

namespace veltra::agents {

namespace {

constexpr double kCellsPerSecond = 30;
constexpr double kMaxStep = 0.2;
constexpr double kHeatFall = 0.8;
constexpr double kFlashFall = 2.5;
constexpr double kRateDecay = 1.5;
constexpr double kFloatLife = 1.4;

}  // namespace

// Units are decimal: 800 gives "800B", 1234 gives "1.2kB" and 2500000 gives "2.5MB".
std::string compactBytes(int64_t n) {
  if (n > 999999) return fmt::format("{:.1f}MB", static_cast<double>(n) / 1000000);
  if (n < 1000) return fmt::format("{}B", n);
  return fmt::format("{:.1f}kB", static_cast<double>(n) / 1000);
}

std::string compactCount(int64_t n) {
  if (n < 1000) return fmt::format("{}", n);
  return fmt::format("{:.1f}k", static_cast<double>(n) / 1000);
}

// Does nothing unless both ends are known nodes, differ and have a route between them. The route
// is fixed at this moment, so a later layout does not bend a packet already on its way.
void Model::send(const std::string& from, const std::string& to, int64_t bytes) {
  if (!nodes || from == to) return;
  auto a = nodes->find(from);
  auto b = nodes->find(to);
  if (a == nodes->end() || b == nodes->end()) return;
  std::vector<cell> path = route(cell{a->second.x, a->second.y}, cell{b->second.x, b->second.y});
  if (path.empty()) return;
  bytes = std::max<int64_t>(bytes, 1);
  // The train grows with the logarithm of the size: 800 bytes give log2(2) = 1 block, 5600 give
  // log2(8) = 3, and anything from about 18 kB up stays at 5.
  const long blocks =
      std::clamp(std::lround(std::log2(static_cast<double>(bytes) / 800 + 1)), 1L, 5L);
  // A message from child to parent uses the key parent>child, so traffic in both directions heats
  // the same edge.
  const std::string edge = a->second.parent == to ? to + ">" + from : from + ">" + to;
  agentPacket p;
  p.to = to;
  p.edge = edge;
  p.path = std::move(path);
  p.hue = a->second.hue;
  p.blocks = static_cast<int>(blocks);
  // The train starts wholly before the path and lands once its last block has passed the end. With
  // 10 cells and 3 blocks it runs from -3 to 12, about half a second.
  p.pos = -p.blocks;
  p.bytes = bytes;
  packets.push_back(std::move(p));
  heat[edge] = 1;
}

void Model::step() {
  const auto now = clocks.Now();
  double dt = std::chrono::duration<double>(now - last).count();
  // The lower bound covers a clock that went backwards.
  dt = std::clamp(dt, 0.0, kMaxStep);
  last = now;
  clock += dt;
  noticeT = std::max(0.0, noticeT - dt);

  size_t kept = 0;
  // Packets still under way are moved down over the landed ones, which keeps their order without a
  // second vector.
  for (size_t i = 0; i < packets.size(); ++i) {
    agentPacket& p = packets[i];
    p.pos += kCellsPerSecond * dt;
    heat[p.edge] = 1;
    if (p.pos - p.blocks >= static_cast<double>(p.path.size()) - 1) {
      if (nodes) {
        // The receiver can vanish in a snapshot while the packet travels; it then ends without
        // flash or label.
        if (auto it = nodes->find(p.to); it != nodes->end()) {
          it->second.flash = 1;
          floats.push_back(agentFloat{"▴" + compactBytes(p.bytes), p.hue, it->second.x + 2,
                                      it->second.y - 1, 0});
        }
      }
      continue;
    }
    if (kept != i) packets[kept] = std::move(p);
    ++kept;
  }
  packets.resize(kept);

  // A glow of 1 fades in 1.25 s. Spent entries are erased because moving() treats a non-empty map
  // as motion.
  for (auto it = heat.begin(); it != heat.end();) {
    it->second -= kHeatFall * dt;
    it = it->second <= 0 ? heat.erase(it) : std::next(it);
  }
  // Edges that still carry a packet are set back to full after the fade, so only edges whose last
  // packet has landed grow dimmer.
  for (const agentPacket& p : packets) heat[p.edge] = 1;

  size_t live = 0;
  for (agentFloat& f : floats) {
    f.t += dt;
    if (f.t < kFloatLife) floats[live++] = f;
  }
  floats.resize(live);

  if (!nodes) return;
  // The exponential makes the decay depend on elapsed time and not on the number of frames: one
  // 120 ms step keeps about 84 % of the rate.
  const double decay = std::exp(-kRateDecay * dt);
  for (auto& [id, n] : *nodes) {
    n.flash = std::max(0.0, n.flash - kFlashFall * dt);
    n.rate *= decay;
  }
}

}  // namespace veltra::agents
