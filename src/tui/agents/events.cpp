// Stream events onto nodes: nodes made on first sight with a colour and a
// phase from the id's hash, mail records on both sides (with a packet), and
// an agent's activity: its request, progress, status, output rate, recent
// lines, code preview, and packets for new inputs and answers.
#include <algorithm>
#include <cstdint>
#include <string>

#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"

namespace veltra::agents {

namespace detail {

uint32_t hashOf(std::string_view text) {
  uint32_t h = 2166136261u;
  for (char c : text) {
    // The cast keeps bytes above 127 from being sign-extended where char is signed. Without it the
    // same id could hash to another colour and phase on another platform.
    h ^= static_cast<unsigned char>(c);
    // Unsigned arithmetic wraps modulo 2^32, so the overflow here is defined.
    h *= 16777619u;
  }
  return h;
}

chrome::RGB hueFor(std::string_view id) {
  const auto& hues = chrome::AgentColors().Hues;
  // An empty palette yields the default colour; without this check the modulo below would divide
  // by zero.
  if (hues.empty()) return {};
  return hues[hashOf(id) % hues.size()];
}

}  // namespace detail

namespace {

constexpr size_t kMailKept = 12;
constexpr size_t kSeenMailKept = 256;

// Drops records from the front, so the newest 12 stay: a thirteenth push removes the first.
void keepLast(std::vector<agentMail>& mail) {
  if (mail.size() > kMailKept) mail.erase(mail.begin(), mail.end() - kMailKept);
}

tailKind kindOfLine(std::string_view kind) {
  if (kind == "note" || kind == "tool" || kind == "error" || kind == "input") return tailNote;
  if (kind == "thinking") return tailThinking;
  return tailPlain;
}

}  // namespace

// Finds the node or makes it. A non-empty name renames an existing node, an empty one leaves its
// name alone, and a new node without a name is called by the first eight bytes of its id. The
// caller must have checked that nodes is set.
agentNode& Model::node(const std::string& id, std::string_view name) {
  auto it = nodes->find(id);
  if (it != nodes->end()) {
    if (!name.empty()) it->second.name = std::string(name);
    return it->second;
  }
  agentNode n;
  n.id = id;
  n.name = name.empty() ? id.substr(0, 8) : std::string(name);
  n.hue = detail::hueFor(id);
  // The remainder runs from 0 to 627, so the phase lies between 0 and 6.27, just under a full turn
  // in radians. It depends on the id alone and comes out the same each time the node is made.
  n.phase = static_cast<double>(detail::hashOf(id) % 628) / 100.0;
  return nodes->emplace(id, std::move(n)).first->second;
}

std::string Model::label(const std::string& id, std::string_view fallback) const {
  if (id == "you") return "you";
  if (nodes) {
    auto it = nodes->find(id);
    if (it != nodes->end()) return it->second.name;
  }
  if (!fallback.empty()) return std::string(fallback);
  return id.substr(0, 8);
}

// True only when an activity event flipped an agent between running and not running; mail reports
// false although it may lay out the graph itself.
bool Model::apply(const daemon::AgentEvent& e) {
  if (!nodes) return false;
  if (e.Type == daemon::AgentMail) {
    applyMail(e);
    return false;
  }
  if (e.Type == daemon::AgentActivity) return applyActivity(e, e.Cursor);
  return false;
}

void Model::applyMail(const daemon::AgentEvent& e) {
  if (!e.MailID.empty()) {
    // A repeated id leaves before anything changes, so it adds no second record and no second
    // packet. Mail without an id cannot be recognised and is applied each time.
    if (std::find(seenMail.begin(), seenMail.end(), e.MailID) != seenMail.end()) return;
    seenMail.push_back(e.MailID);
    if (seenMail.size() > kSeenMailKept) {
      seenMail.erase(seenMail.begin(), seenMail.end() - kSeenMailKept);
    }
  }
  bool relayout = false;
  if (!nodes->contains(e.To)) {
    // An agent first heard of through mail becomes a peer, which layout places at the end of the
    // first level.
    node(e.To, "").peer = true;
    relayout = true;
  }
  const std::string sender = e.From.empty() ? "you" : e.From;
  if (!e.From.empty() && !nodes->contains(e.From)) {
    node(e.From, e.FromName).peer = true;
    relayout = true;
  }
  // New nodes sit at 0,0 until layout gives them a place, so this runs before the packet is sent
  // between them.
  if (relayout) layout();
  agentNode& to = nodes->at(e.To);
  to.mail.push_back(agentMail{label(sender, e.FromName), e.Kind, true});
  keepLast(to.mail);
  if (auto it = nodes->find(sender); it != nodes->end()) {
    it->second.mail.push_back(agentMail{label(e.To, ""), e.Kind, false});
    keepLast(it->second.mail);
  }
  send(sender, e.To, std::max<int64_t>(e.Bytes, 1));
}

bool Model::applyActivity(const daemon::AgentEvent& e,
                          const std::optional<protocol::Cursor>& cursor) {
  auto it = nodes->find(e.Session);
  if (it == nodes->end()) return false;
  agentNode& n = it->second;
  const bool wasRunning = n.running;
  // Stamps the activity time only when the running state changed. Ranks sort by that time, so
  // ordinary output does not reorder the graph.
  auto finish = [&] {
    if (n.running == wasRunning) return false;
    n.activityAt = unixMillis();
    return true;
  };
  // Within one generation only a higher sequence is applied: with 7 held, 5 and 7 are skipped and
  // 8 passes. A cursor of another generation passes whatever its sequence.
  if (cursor && n.cursor && cursor->Generation == n.cursor->Generation &&
      n.cursor->Sequence >= cursor->Sequence) {
    return finish();
  }
  const protocol::Activity& a = e.Activity;
  n.currentRequest.clear();
  n.latestProgress.clear();
  if (a.CurrentRequest) n.currentRequest = a.CurrentRequest->Text;
  if (a.LatestProgress) n.latestProgress = *a.LatestProgress;
  n.cursor = cursor;
  n.running = e.Running;
  if (e.Status.Phase) n.session.Status = e.Status;
  // Only growth counts: going from 500 to 800 bytes adds 300. A fall to 200 adds nothing, and the
  // next growth is measured from 200.
  n.rate += static_cast<double>(std::max<int64_t>(0, a.OutputUTF8Bytes - n.outputBytes));
  n.outputBytes = a.OutputUTF8Bytes;

  // The event's lines replace the tail as a whole, so both tails are emptied first; otherwise each
  // event would repeat the earlier lines.
  n.tail.reset();
  n.preview.reset();
  n.lineKind = tailPlain;
  for (const auto& line : a.Lines) n.tail.push(line.Text, kindOfLine(line.Kind));
  for (const auto& p : e.CurrentProgress) {
    if (p.Phase != "generating") continue;
    n.preview.setCode(p.Code);
    n.lineKind = tailCode;
  }

  const std::string id = n.id;
  if (a.LatestInput && a.LatestInput->InputID != n.latestInput) {
    // The first input seen only sets the id to compare with. A packet needs an earlier one, so an
    // agent that has just appeared does not replay its old input.
    const bool before = !n.latestInput.empty();
    n.latestInput = a.LatestInput->InputID;
    const std::string& source = a.LatestInput->Source;
    if (before && (source.empty() || source == "chat")) {
      send("you", id, std::max<int64_t>(a.LatestInput->Bytes, 1));
    }
  }
  agentNode& m = n;
  if (a.LatestAnswer && a.LatestAnswer->MessageID != m.latestAnswer) {
    const bool before = !m.latestAnswer.empty();
    m.latestAnswer = a.LatestAnswer->MessageID;
    // Only parentless agents that are not peers answer to "you"; a child's answer is recorded
    // without a packet.
    if (before && m.parent.empty() && !m.peer) {
      send(id, "you", std::max<int64_t>(a.LatestAnswer->Bytes, 1));
    }
  }
  ++m.revision;
  return finish();
}

}  // namespace veltra::agents
