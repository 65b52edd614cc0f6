// The graph's keys and the operations they start: a message to the selected
// agent, "/spawn <name> <task>" for a child under it, rename, delete with its
// subtree after a confirmation, enter to open its session and esc to leave.
// A send or spawn whose outcome is open stays pending and is read back every
// 300 ms until the daemon confirms or refuses it; it is never sent again.
#include <set>
#include <string>

#include "daemon/core/chat.hpp"
#include "daemon/core/creation.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/receipts.hpp"
#include "daemon/core/submissions.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_family.hpp"
#include "tui/agents/agents.hpp"
#include "tui/agents/detail/graph.hpp"
#include "tui/shared/operation_error.hpp"

namespace veltra::agents {

namespace {

// Once a first non-blank is found a last one exists too, so only the first search is checked. For
// "  a b " the positions are 2 and 4, and three characters from 2 give "a b".
std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// Wraps a message that is already known as a command, so that a key handler can answer at once in
// the same form as one that starts a daemon call.
template <typename M>
terminalui::Cmd deliver(M msg) {
  return [msg = std::move(msg)]() -> terminalui::Msg { return msg; };
}

}  // namespace

// Steps through the placed items and wraps at both ends: with four items, -1 from index 0 gives (0
// + 4 - 1) % 4 = 3. A selection that is not in order counts as index 0.
void Model::cycle(int step) {
  if (order.empty()) return;
  const int count = static_cast<int>(order.size());
  int i = 0;
  for (int k = 0; k < count; ++k) {
    if (order[static_cast<size_t>(k)] == selected) i = k;
  }
  selected = order[static_cast<size_t>(((i + count + step) % count + count) % count)];
}

// Counts the descendants at any depth by walking up from each other node until id or a root is
// met. With A above B above C, below(A) is 2. It reads nodes rather than order, so agents hidden
// in closed folds count too.
int Model::below(const std::string& id) const {
  if (!nodes) return 0;
  int n = 0;
  for (const auto& [other, node] : *nodes) {
    if (other == id) continue;
    // A cycle of parent links ends the walk where it meets itself.
    std::set<std::string> seen{other};
    // The loop has no step of its own; the last line of the body moves p to the next parent. An
    // unknown parent ends the walk.
    for (auto p = nodes->find(node.parent); !node.parent.empty() && p != nodes->end();) {
      if (p->first == id) {
        ++n;
        break;
      }
      if (!seen.insert(p->first).second || p->second.parent.empty()) break;
      p = nodes->find(p->second.parent);
    }
  }
  return n;
}

// The order of the checks decides who owns a key: an open rename first, then a confirmation, then
// the find line. Each of them takes every key until it closes, so ctrl+x or enter cannot reach the
// graph behind a prompt.
terminalui::Cmd Model::key(const cellvane::KeyPressEvent& k) {
  const std::string name = k.String();
  if (rename.Active()) return rename.Key(k);
  if (confirm.Asking()) return confirmKey(k);
  if (find.open) return findKey(k);
  // Folds react only while the input is empty; with text typed, the arrows and enter keep their
  // editing and sending roles.
  if (const agentFold* f = selectedFold(); f && input.Value().empty()) {
    if (name == "enter" || (name == "right" && !f->open) || (name == "left" && f->open)) {
      // The choice is stored under the parent's id, which is where layout looks it up. f points
      // into folds, which layout rebuilds, so it must not be used after that call.
      expanded[f->parent] = !f->open;
      layout();
      return hold();
    }
  }
  return dispatchKey(k, input.Value().empty());
}

// empty tells whether the message input holds no text. Only then do the arrows move the selection;
// otherwise they fall through to the input. Tab and shift+tab move it in either case.
terminalui::Cmd Model::dispatchKey(const cellvane::KeyPressEvent& k, bool empty) {
  const std::string name = k.String();
  if (name == "ctrl+f") return openFind();
  if (name == "ctrl+l") return restartStream();
  if (name == "ctrl+r") {
    openSelectedRename();
    return {};
  }
  if (name == "ctrl+x") {
    requestSelectedDelete();
    return {};
  }
  if (name == "esc") {
    // Esc works in two stages: it clears typed text first and leaves the view only when there is
    // none.
    if (empty) return deliver(DoneMsg{});
    input.Reset();
    return {};
  }
  if (name == "ctrl+c" || name == "ctrl+o") return deliver(DoneMsg{});
  if (name == "tab" || (empty && (name == "right" || name == "down"))) {
    cycle(+1);
    // Holding freezes the ranks, so activity arriving while the user steps along does not reorder
    // the items.
    terminalui::Cmd h = hold();
    return terminalui::Batch({h, seedCmd()});
  }
  if (name == "shift+tab" || (empty && (name == "left" || name == "up"))) {
    cycle(-1);
    terminalui::Cmd h = hold();
    return terminalui::Batch({h, seedCmd()});
  }
  if (name == "enter") return submitKey();
  return input.Update(k);
}

terminalui::Cmd Model::submitKey() {
  if (agentNode* n = selectedNode()) {
    // "you" is no session: enter neither messages nor opens it.
    if (n->id == detail::kYou) return {};
    const std::string text = trimmed(input.Value());
    if (!text.empty()) {
      // The input is cleared before the outcome is known. The operation carries the text as its
      // draft, from which a failure can restore it.
      input.Reset();
      if (text.starts_with("/spawn ")) {
        // Seven characters are the command word and its blank. "/spawn ada fix the build" gives
        // the name "ada" and the task "fix the build"; "/spawn ada" gives an empty task, which
        // spawnCmd refuses with the usage line.
        const std::string rest = trimmed(std::string_view(text).substr(7));
        const size_t sp = rest.find(' ');
        if (sp == std::string::npos) return spawnCmd(n->id, rest, "");
        return spawnCmd(n->id, rest.substr(0, sp), trimmed(rest.substr(sp + 1)));
      }
      return sendCmd(n->id, text);
    }
    // A node may have no session record yet, for example one made from a mail event. A minimal one
    // is built from the node, so that the attach message carries an id.
    if (n->session.ID.empty()) {
      daemon::Session s;
      s.ID = n->id;
      s.Title = n->name;
      s.Model = n->model;
      n->session = s;
    }
    return deliver(AttachMsg{n->session});
  }
  if (selectedFold()) {
    say("pick one of the closed agents to message it; enter with no message shows them");
  }
  return {};
}

terminalui::Cmd Model::sendCmd(const std::string& id, const std::string& text) {
  const std::string action = "send a message to " + label(id, "agent");
  daemon::InputSpec spec;
  spec.Text = text;
  auto prepared = daemon::NewSubmission(id, spec);
  OperationResultMsg base;
  base.Gen = viewGen;
  base.Action = action;
  base.Draft = text;
  // A message that cannot be prepared has no handle and was never sent, so it is reported without
  // a pending entry.
  if (!prepared.ok()) {
    base.Err = prepared.error();
    return deliver(std::move(base));
  }
  base.Handle = *prepared;
  // Registered before the command runs. handleOperationResult accepts a result from an older view
  // generation only if its handle is found here.
  pendingOperations[base.Handle->ID()] =
      agentPendingOperation{base.Handle, action, text, false, true};
  // The command works on copies and leaves the model alone; its outcome returns as a message. The
  // handle stays in the result on failure too, so that an uncertain send can be read back.
  return [conn = Conn, base]() mutable -> terminalui::Msg {
    auto sent = daemon::SubmitOperation(Context::Background(), conn.get(), base.Handle);
    if (!sent.ok()) base.Err = sent.error();
    return base;
  };
}

terminalui::Cmd Model::spawnCmd(const std::string& parent, const std::string& name,
                                const std::string& task) {
  // The command is rebuilt from its parts, so that a refused spawn can be put back into the input
  // for correction.
  const std::string draft = "/spawn " + name + " " + task;
  if (name.empty() || task.empty()) {
    OperationResultMsg m;
    m.Gen = viewGen;
    m.Action = "start an agent";
    m.Draft = draft;
    m.Err = New("use /spawn <name> <task>");
    return deliver(std::move(m));
  }
  daemon::CreateSessionRequest req;
  req.Kind = "child";
  req.ParentID = parent;
  req.Address = name;
  req.Name = name;
  req.Task = task;
  OperationResultMsg base;
  base.Gen = viewGen;
  base.Action = "start " + name;
  // A spawn announces its success through this notice. sendCmd sets none, so a message that went
  // through at the first attempt is not announced.
  base.Notice = "spawned " + name;
  base.Draft = draft;
  auto prepared = daemon::NewCreation(req);
  if (!prepared.ok()) {
    base.Err = prepared.error();
    return deliver(std::move(base));
  }
  base.Handle = *prepared;
  pendingOperations[base.Handle->ID()] =
      agentPendingOperation{base.Handle, base.Action, draft, false, true};
  return [conn = Conn, base]() mutable -> terminalui::Msg {
    auto made = daemon::CreateSessionOperation(Context::Background(), conn.get(), base.Handle);
    if (!made.ok()) base.Err = made.error();
    return base;
  };
}

void Model::openSelectedRename() {
  const agentNode* n = selectedNode();
  if (!n || n->id == detail::kYou) return;
  rename.Open(n->id, n->name, "name this agent");
  // The ETag is the one the node's session held when the rename was opened.
  rename.ETag = n->session.ETag;
}

void Model::requestSelectedDelete() {
  const agentNode* n = selectedNode();
  if (!n || n->id == detail::kYou) return;
  // The session the view was opened from cannot be deleted here, since the view hangs on it.
  if (n->id == SessionID) {
    say("this is the session you opened the view from. Delete it from the session browser.");
    return;
  }
  askDelete(n->id);
}

void Model::askDelete(const std::string& id) {
  const int n = below(id);
  // Names can hold arbitrary text, so the label is made fit for one terminal line before it goes
  // into the question.
  std::string subject = detail::safeLine(label(id, ""));
  if (n == 1) subject += " and the agent below it";
  if (n > 1) subject += " and the " + std::to_string(n) + " agents below it";
  confirm.Ask("delete", id, "delete",
              "Their transcripts and work will also be deleted. Delete " + subject + "?");
}

terminalui::Cmd Model::confirmKey(const cellvane::KeyPressEvent& k) {
  // Copied before the confirmation handles the key and is dismissed, because the target is still
  // needed afterwards.
  const std::string target = confirm.Target;
  if (confirm.Key(k)) {
    confirm.Dismiss();
    say("deleting " + detail::safeLine(label(target, "")) + "…");
    return deleteCmd(target);
  }
  // A key that neither confirmed nor ended the question leaves it standing, and nothing is said.
  if (!confirm.Asking()) say("kept");
  return {};
}

terminalui::Cmd Model::deleteCmd(const std::string& id) {
  // The label and the revision marks are read now, while the node is known to the model; the
  // command uses these copies later. An id without a node sends a default condition.
  const std::string who = label(id, "");
  daemon::SessionCondition cond;
  if (nodes) {
    if (auto it = nodes->find(id); it != nodes->end()) {
      cond.ETag = it->second.session.ETag;
      cond.FamilyRevision = it->second.session.FamilyRevision;
    }
  }
  return [conn = Conn, id, who, cond, gen = viewGen]() -> terminalui::Msg {
    auto done = daemon::DeleteSession(Context::Background(), conn.get(), id, true, cond);
    // This result has no handle, so a deletion is never pending: a result from an older view
    // generation is dropped, and a failure is reported without being read back.
    OperationResultMsg m;
    m.Gen = gen;
    if (!done.ok()) {
      m.Action = "delete " + who;
      m.Err = done.error();
    } else {
      m.Notice = who + ": " + done->Message;
    }
    return m;
  };
}

terminalui::Cmd Model::handleOperationResult(const OperationResultMsg& m) {
  // A result from an earlier generation still counts while its operation is pending. Otherwise the
  // entry would stay unresolved after the view had moved on.
  if (m.Gen != viewGen && !(m.Handle && pendingOperations.contains(m.Handle->ID()))) return {};
  if (m.Err) return handleOperationError(m);
  if (m.Handle) pendingOperations.erase(m.Handle->ID());
  if (!m.Notice.empty()) say(detail::safeLine(m.Notice));
  return {};
}

// Sorts a failure into three outcomes: still open, which keeps the entry and usually schedules
// another read; refused on reading back, which drops the entry and returns the draft; and any
// other failure, which does the same with a warning that the request may have gone through.
terminalui::Cmd Model::handleOperationError(const OperationResultMsg& m) {
  const bool uncertain = As<daemon::UncertainOutcomeError>(m.Err) != nullptr;
  const std::string lead = "Could not " + detail::safeLine(m.Action) + ": ";
  if (m.Handle && (uncertain || m.Recovery)) {
    const bool expired = daemon::IsOperationExpired(m.Err);
    const auto* api = As<daemon::APIError>(m.Err);
    // Only a definite client error settles the matter. While reading back, a 409 ends the
    // operation, whereas a 404, a 503 or an error without an API status keeps it open. Expired and
    // uncertain outcomes stay open whatever the status.
    const bool open = !api || api->StatusCode < 400 || api->StatusCode > 499 ||
                      api->StatusCode == 404 || expired || uncertain;
    if (open) {
      pendingOperations[m.Handle->ID()] =
          agentPendingOperation{m.Handle, m.Action, m.Draft, expired, false};
      say(tuishared::OperationError(m.Err, lead,
                                    "The outcome for " + m.Handle->ID() + " remains unresolved."));
      // An expired operation stays listed as pending, but no further tick is scheduled for it.
      if (expired) return {};
      return agentOperationTick(m.Handle->ID(), viewGen);
    }
    pendingOperations.erase(m.Handle->ID());
    // The draft returns only to an empty input, so text typed in the meantime is not overwritten.
    if (input.Value().empty()) input.SetValue(m.Draft);
    say(detail::safeLine(m.Err.Message()));
    return {};
  }
  if (!m.Draft.empty() && input.Value().empty()) input.SetValue(m.Draft);
  if (m.Handle) pendingOperations.erase(m.Handle->ID());
  say(tuishared::OperationError(m.Err, lead,
                                "The request may have gone through. Refresh before trying again."));
  return {};
}

// Asks what became of an operation already started, using its stored handle. Recovery makes
// handleOperationError weigh a failure as an answer about that operation, even if the error is not
// marked uncertain.
terminalui::Cmd Model::resolveAgentOperation(const agentPendingOperation& entry,
                                             int64_t gen) const {
  return [conn = Conn, entry, gen]() -> terminalui::Msg {
    OperationResultMsg m;
    m.Recovery = true;
    m.Gen = gen;
    m.Action = entry.Action;
    m.Handle = entry.Handle;
    m.Draft = entry.Draft;
    // Shown only when Err stays empty, since an error takes the other path in
    // handleOperationResult.
    m.Notice = "Confirmed: " + entry.Action;
    if (entry.Handle->IsCreation()) {
      auto got = daemon::ResolveCreation(Context::Background(), conn.get(), *entry.Handle);
      if (!got.ok()) m.Err = got.error();
      return m;
    }
    auto receipt = daemon::ResolveOperation(Context::Background(), conn.get(), *entry.Handle);
    if (!receipt.ok()) {
      m.Err = receipt.error();
      return m;
    }
    // A receipt that was read successfully can still carry a refusal, which becomes the error of
    // this result.
    m.Err = receipt->Rejection();
    // A cancelled input is a settled outcome: without a rejection it ends the pending entry and
    // only the wording of the notice changes.
    if (receipt->Delivery && *receipt->Delivery == "cancelled") {
      m.Notice = "The pending input was cancelled.";
    }
    return m;
  };
}

}  // namespace veltra::agents
