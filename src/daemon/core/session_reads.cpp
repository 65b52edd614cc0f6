// The reads of a session's own resources that a ChatClient offers.
#include <string>
#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

namespace {

// A plan of exactly 100 items is accepted; one of 101 fails the whole read instead of being cut
// short.
constexpr size_t kMaxPlanItems = 100;

}  // namespace

Result<Session> ChatClient::SessionInfo(const Context& ctx) const { return GetSession(ctx); }

Result<std::vector<SessionCommand>> ChatClient::SessionCommands(const Context& ctx) const {
  return ListSessionCommands(ctx, conn.get(), agentID);
}

Result<std::vector<protocol::ACPPlanItemsItem>> ChatClient::ACPPlan(const Context& ctx) const {
  // The builder captures its own copy of the session id and ignores the body argument, since this
  // read sends none.
  operation op = endpointOperation("read ACP plan", retryIdempotent, protocol::kGetACPPlan,
                                   [session = agentID](std::string_view base, std::string) {
                                     return protocol::NewGetACPPlanRequest(base, session);
                                   });
  protocol::ACPPlan plan;
  Error err = executeRead(
      ctx, conn.get(),
      [&](std::string_view body) -> Error {
        // Read with the ordinary rules, but the list itself must be there.
        VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
        json::Value root = doc.Root();
        // A root that is not an object gives nullopt here, so it ends in the same field error as a
        // missing, null or overlong list.
        std::optional<json::Value> items = root.IsObject() ? root.Find("items") : std::nullopt;
        if (!items || !items->IsArray() || items->size() > kMaxPlanItems) {
          return newResponseFieldError("ACP plan items");
        }
        // Decodes the document parsed above, so the body is parsed only once.
        return json::DecodeValue(root, plan, {json::DecodeMode::Plain});
      },
      op);
  if (err) return err;
  // Filled by the callback during executeRead, so it is touched only after the error test.
  return std::move(plan.Items);
}

}  // namespace veltra::daemon
