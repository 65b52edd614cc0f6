/*
 * Builds session creations under an identifier chosen by the client and later settles whether the
 * session under that identifier came from the same request. NewCreation encodes the body once and
 * keeps it in the handle; submitCreation hands that handle to executeReceipt, with ResolveCreation
 * as its resolver. ResolveCreation reads the session back and compares the body sent with the one
 * the daemon recorded, by JSON meaning rather than by bytes. The encoding and the comparison must
 * agree on which empty members are left out, kind by kind.
 */
#include "daemon/core/creation.hpp"

#include <array>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "daemon/core/rpc/creation.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/receipts.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/quote.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

namespace {

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The encoded creation request; for a child, its first input's identifier is
// made here, before the session's.
Result<std::string> encodeCreation(std::string_view kind, const CreateSessionRequest& r) {
  if (kind == "new") {
    protocol::NewSessionRequest req;
    req.Kind = std::string(kind);
    req.Workspace = r.Workspace;
    req.Name = nonEmpty(r.Name);
    req.ProviderProfile = nonEmpty(r.Provider);
    req.Model = nonEmpty(r.Model);
    req.Effort = nonEmpty(r.Effort);
    req.CyberAccess = nonEmpty(r.CyberAccess);
    req.AssistantName = r.AssistantName;
    req.Prompts = r.Prompts;
    // Zero and negative windows both count as not chosen and leave the member unset.
    if (r.ContextWindow > 0) req.ContextWindow = r.ContextWindow;
    return json::Encode(req);
  }
  if (kind == "fork") {
    protocol::ForkSessionRequest req;
    req.Kind = std::string(kind);
    req.SourceSessionID = r.SourceSessionID;
    req.CheckpointID = r.CheckpointID;
    req.Name = nonEmpty(r.Name);
    return json::Encode(req);
  }
  if (kind == "child") {
    // A new identifier on each encoding means that the same child request encoded twice gives two
    // different intents. To repeat a creation, reuse its handle rather than calling NewCreation
    // again.
    VELTRA_ASSIGN_OR_RETURN(std::string firstInput, operationID());
    protocol::ChildSessionRequest req;
    req.Kind = std::string(kind);
    req.ParentID = r.ParentID;
    req.Address = r.Address;
    // Unlike the other kinds, a child sends its name even when it is empty, which is why
    // omittedWhenEmpty does not list it for a child.
    req.Name = r.Name;
    req.Task = r.Task;
    req.InitialInputID = std::move(firstInput);
    req.Model = nonEmpty(r.Model);
    req.Effort = nonEmpty(r.Effort);
    return json::Encode(req);
  }
  if (kind == "side_question") {
    protocol::SideQuestionSessionRequest req;
    req.Kind = std::string(kind);
    req.SourceSessionID = r.SourceSessionID;
    req.SideQuestionID = r.SideQuestionID;
    req.Name = nonEmpty(r.Name);
    return json::Encode(req);
  }
  return Errorf("unknown creation kind {}", Quote(kind));
}

}  // namespace

Result<std::shared_ptr<const OperationHandle>> NewCreation(const CreateSessionRequest& request) {
  // The view points into the request or at a literal, so it is used only within this call.
  const std::string_view kind = request.Kind.empty() ? "new" : std::string_view(request.Kind);
  VELTRA_ASSIGN_OR_RETURN(std::string body, encodeCreation(kind, request));
  VELTRA_ASSIGN_OR_RETURN(std::string id, operationID());

  operation op;
  op.Name = "create session";
  op.Endpoint = &protocol::kCreateSession;
  // The identifier is captured by value, because the handle keeps this function after NewCreation
  // has returned.
  op.BuildRequest = [id](std::string_view base, std::string encoded) {
    protocol::CreateSessionParams params;
    // In HTTP this makes the request conditional on nothing existing at the target yet, so sending
    // it again asks for no replacement of a session already created.
    params.IfNoneMatch = "*";
    return protocol::NewCreateSessionRequestWithBody(base, id, &params, "application/json",
                                                     std::move(encoded));
  };
  // Kept as raw text because ResolveCreation reads these bytes back as the intent that was sent.
  op.Body = operationBody::Raw(std::move(body));
  op.Policy = retryReceipt;
  op.Headers.push_back(http::HeaderField{"If-None-Match", "*"});
  op.Timeout = kDefaultOperationTimeout;
  if (kind == "side_question") op.Capability = "side_questions";
  // The handle's identifier is also the session's, which lets ResolveCreation look the session up
  // by handle.id.
  return newHandle(id, std::string(HandleKindCreation), id, std::move(op));
}

// ---- creation intent ------------------------------------------------------------------

namespace {

// An object's members by name; the last of repeated names wins, as a
// generic decoding of the object would have it. A null member is kept as an
// empty optional, which is also how a member added as null looks.
using memberMap = std::map<std::string, std::optional<json::Value>, std::less<>>;

std::optional<memberMap> members(json::Value object) {
  // Something other than an object gives no map at all, which callers can tell from the empty map
  // of an empty object.
  if (!object.IsObject()) return std::nullopt;
  memberMap out;
  std::string name;
  for (const json::Member& m : object.Members()) {
    // AppendString adds to the text; without the clear, key "b" after key "a" would be stored as
    // "ab".
    name.clear();
    m.key.AppendString(name);
    if (m.value.IsNull()) {
      out[name] = std::nullopt;
    } else {
      out[name] = m.value;
    }
  }
  return out;
}

bool sameMembers(const memberMap& a, const memberMap& b);

// Deep equality of two values as generic JSON: texts byte for byte, numbers
// by their double-precision value, lists in order, objects by member.
bool sameValue(const std::optional<json::Value>& a, const std::optional<json::Value>& b) {
  // Two null members are equal, and a null member differs from one with a value.
  if (!a || !b) return !a && !b;
  if (a->kind() != b->kind()) return false;
  switch (a->kind()) {
    // Reached for null list elements; null object members arrive as empty optionals and are
    // settled above.
    case json::Kind::Null:
      return true;
    case json::Kind::Bool:
      return a->AsBool() == b->AsBool();
    case json::Kind::Number: {
      Result<double> x = a->GetDouble();
      Result<double> y = b->GetDouble();
      // 1 and 1.0 are equal. A number that cannot be read as a double equals nothing, not even the
      // same text.
      return x.ok() && y.ok() && *x == *y;
    }
    case json::Kind::String: {
      // Each side has its own buffer, since a view may refer to it and a shared one could be
      // overwritten by the second call.
      std::string sa, sb;
      return a->StringView(sa) == b->StringView(sb);
    }
    case json::Kind::Array: {
      // The loop below watches only the end of the first list, so equal lengths are what keep ib
      // in range.
      if (a->size() != b->size()) return false;
      auto ia = a->Elements().begin();
      auto ib = b->Elements().begin();
      for (; ia != a->Elements().end(); ++ia, ++ib) {
        if (!sameValue(*ia, *ib)) return false;
      }
      return true;
    }
    case json::Kind::Object: {
      // Going through maps makes the order of members irrelevant. Inside nested objects a null
      // member and an absent one still differ, as omitted members are filled in at the top level
      // only.
      std::optional<memberMap> ma = members(*a);
      std::optional<memberMap> mb = members(*b);
      return ma && mb && sameMembers(*ma, *mb);
    }
  }
  return false;
}

bool sameMembers(const memberMap& a, const memberMap& b) {
  if (a.size() != b.size()) return false;
  // Both maps are sorted by name, so walking them in step pairs the same names; the size check
  // keeps ib in range.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !sameValue(ia->second, ib->second)) return false;
  }
  return true;
}

// The members a creation of this kind leaves out when they are empty.
std::span<const std::string_view> omittedWhenEmpty(std::string_view kind) {
  // Static, because the returned span points into these arrays.
  static constexpr std::string_view kNew[] = {"name", "provider_profile", "model", "effort"};
  static constexpr std::string_view kName[] = {"name"};
  static constexpr std::string_view kChild[] = {"model", "effort"};
  if (kind == "new") return kNew;
  if (kind == "fork" || kind == "side_question") return kName;
  if (kind == "child") return kChild;
  return {};
}

void dropNullMember(memberMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it != m.end() && !it->second) m.erase(it);
}

}  // namespace

bool sameCreationIntent(std::string_view sent, std::string_view recorded) {
  Result<json::Document> sentDoc = json::Parse(sent);
  Result<json::Document> recordedDoc = json::Parse(recorded);
  // Text that cannot be parsed matches nothing, so a damaged record counts as a different intent.
  if (!sentDoc.ok() || !recordedDoc.ok()) return false;
  std::optional<memberMap> s = members(sentDoc->Root());
  std::optional<memberMap> r = members(recordedDoc->Root());
  if (!s || !r) return false;

  std::string kind;
  if (auto k = s->find("kind"); k != s->end() && k->second && k->second->IsString()) {
    k->second->AppendString(kind);
    for (std::string_view name : omittedWhenEmpty(kind)) {
      // Puts back as null what the encoding left out. A "new" body sent without "model" then
      // matches a record with "model": null, but not one with "model": "x", nor one that lacks the
      // member. A value that was sent is not overwritten.
      s->try_emplace(std::string(name), std::nullopt);
    }
  }
  if (kind == "new") {
    // Dropped on both sides, so null and absent count as the same here; a value on one side alone
    // still makes the intents differ.
    dropNullMember(*s, "cyber_access");
    dropNullMember(*r, "cyber_access");
  }
  return sameMembers(*s, *r);
}

// ---- resolving a creation ----------------------------------------------------------------------

Error creationConflict() {
  // Made on the client, and also used when the read itself succeeded but showed another intent.
  return MakeError<APIError>(409, CodeCreationConflict,
                             "the session ID belongs to another creation intent");
}

namespace {

// The first APIError in err's chain that carries a decision.
const APIError* decidedRefusal(const Error& err) {
  const APIError* found = nullptr;
  veltra::detail::walkChain(err, [&](const Error& e) {
    const auto* api = dynamic_cast<const APIError*>(e.node());
    // An APIError without a decision is passed over and the search goes on. The pointer found
    // refers into err's chain and is valid only while that error lives.
    if (api != nullptr && !api->Decision.empty()) found = api;
    return found != nullptr;
  });
  return found;
}

}  // namespace

Result<Session> ResolveCreation(const Context& ctx, Connection* conn,
                                const OperationHandle& handle) {
  const std::string* sent = handle.op ? handle.op->Body.RawBytes() : nullptr;
  if (!sent) return newResponseFieldError("creation request");
  Result<Session> read = GetSession(ctx, conn, handle.id);
  if (read.ok()) {
    const std::optional<protocol::Creation>& creation = read->Wire().Creation;
    // Without a creation record the intents cannot be compared, so this is reported as a bad
    // response and not as a conflict.
    if (!creation) return newResponseFieldError("creation");
    if (sameCreationIntent(*sent, creation->Submitted.text)) return read;
    return creationConflict();
  }
  const APIError* refused = decidedRefusal(read.error());
  // Without a decision the failed read says nothing about who owns the identifier, so its error
  // goes back unchanged.
  if (!refused) return read.error();
  protocol::CreationDecision decision;
  if (Error err = decodeRequired(refused->Decision.text, decision)) {
    return MakeError<ProtocolError>(std::move(err), CodeInvalidResponse, "read creation decision");
  }
  if (decision.Kind != "creation" || decision.SessionID != handle.id) {
    return newResponseFieldError("creation decision identity");
  }
  // The refusal concerns this very creation, or names no other, so the daemon's own error is the
  // answer. Only a recorded creation with a different intent becomes a conflict.
  if (!decision.Creation || sameCreationIntent(*sent, decision.Creation->Submitted.text)) {
    return read.error();
  }
  return creationConflict();
}

Result<Session> submitCreation(const Context& ctx, Connection* conn,
                               const std::shared_ptr<const OperationHandle>& handle) {
  static constexpr std::array<int, 1> kCreated = {201};
  return executeReceipt<Session>(
      ctx, conn, handle, kCreated,
      [&](std::string_view body, int) -> Result<Session> {
        Result<Session> session = decodeSession(body);
        // A well-formed session under another identifier is refused rather than taken for the one
        // requested.
        if (session.ok() && session->ID != handle->id) return newResponseFieldError("session ID");
        return session;
      },
      [&](const Context& c) -> receiptResolution<Session> {
        Result<Session> session = ResolveCreation(c, conn, *handle);
        // The flag is true only when a session with the same intent was read; conflicts and
        // refusals go back as false with their error. Braces evaluate from left to right, so ok()
        // is read before the session is moved.
        return {session.ok(), std::move(session)};
      });
}

}  // namespace veltra::daemon
