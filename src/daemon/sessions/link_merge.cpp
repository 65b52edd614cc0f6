#include "daemon/sessions/link_merge.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/sessions/detail/link_merge.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kConfigurationView = "configuration";
constexpr int64_t kMemberPageSize = 200;
// Any base will do: only the method and path of the merge request are kept.
constexpr std::string_view kPlaceholderBase = "http://127.0.0.1/";

// The path of a request's URL, without scheme, authority or query.
std::string_view urlPath(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const size_t slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  return url.substr(0, url.find_first_of("?#"));
}

// {"source":"literal","value":<text as a JSON string>}
struct literalBinding {
  std::string Source;
  std::string Value;
};
constexpr auto JsonFields(const literalBinding*) {
  using namespace json;
  return Fields("daemon.literalBinding", Field(&literalBinding::Source, "source", Required),
                Field(&literalBinding::Value, "value", Required));
}

Result<json::RawValue> literal(std::string_view text) {
  VELTRA_ASSIGN_OR_RETURN(std::string encoded,
                          json::Encode(literalBinding{"literal", std::string(text)}));
  return json::RawValue{std::move(encoded)};
}

PageRow groupRow(const linkConfiguration& group) {
  protocol::PageRow wire;
  wire.ID = group.Value.GroupID;
  wire.Text = group.Value.Workspace;
  wire.Badge = fmt::format("{} shown", group.Value.Members.size());
  std::string detail = fmt::format("{}", fmt::join(group.Value.Members, "\n"));
  if (group.Value.Next) detail += "\nAdditional members are omitted from this preview.";
  wire.Detail = std::move(detail);
  wire.Tone = "plain";
  return PageRow(std::move(wire));
}

}  // namespace

Result<linkConfiguration> getLinkConfiguration(const Context& ctx, Connection* conn,
                                               std::string_view workspace) {
  protocol::GetLinkGroupParams params;
  params.Workspace = std::string(workspace);
  params.View = std::string(kConfigurationView);
  params.Limit = kMemberPageSize;
  linkConfiguration out;
  operation op =
      endpointOperation("read linked workspace membership", retryIdempotent,
                        protocol::kGetLinkGroup, [params](std::string_view base, std::string) {
                          return protocol::NewGetLinkGroupRequest(base, &params);
                        });
  op.Validator = &out.ETag;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&out](std::string_view body) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, out.Value));
        // The executor has stored the ETag header before decoding.
        if (out.Value.Workspace.empty() || out.Value.GroupID.empty() || out.ETag.empty()) {
          return newResponseFieldError("link configuration");
        }
        return {};
      },
      op));
  return out;
}

Result<PageDocument> PrepareLinkMerge(const Context& ctx, Connection* conn,
                                      std::string_view otherWorkspace, const Session& session) {
  VELTRA_ASSIGN_OR_RETURN(linkConfiguration current,
                          getLinkConfiguration(ctx, conn, session.Workspace));
  VELTRA_ASSIGN_OR_RETURN(linkConfiguration other, getLinkConfiguration(ctx, conn, otherWorkspace));
  if (current.Value.GroupID == other.Value.GroupID) {
    return New("these workspaces already share a linked group");
  }

  // The merge's method and path are the binding's, so the page runs exactly
  // the request the API declares.
  protocol::MergeLinkGroupsParams params;
  params.Workspace = current.Value.Workspace;
  params.View = std::string(kConfigurationView);
  params.IfMatch = current.ETag;
  VELTRA_ASSIGN_OR_RETURN(http::Request merge,
                          protocol::NewMergeLinkGroupsRequestWithBody(kPlaceholderBase, &params,
                                                                      "application/json", "{}"));

  protocol::ActionOperation op;
  op.OperationID = "mergeLinkGroups";
  op.Method = merge.method;
  op.PathTemplate = std::string(urlPath(merge.url));
  VELTRA_ASSIGN_OR_RETURN(op.Query["workspace"], literal(current.Value.Workspace));
  VELTRA_ASSIGN_OR_RETURN(op.Query["view"], literal(kConfigurationView));
  VELTRA_ASSIGN_OR_RETURN(op.Headers["If-Match"], literal(current.ETag));
  VELTRA_ASSIGN_OR_RETURN(op.Body["/other_workspace"], literal(other.Value.Workspace));
  VELTRA_ASSIGN_OR_RETURN(op.Body["/other_etag"], literal(other.ETag));
  op.ResultSchema = json::RawValue{"{}"};

  PageDocument page;
  page.Title = "Link workspace groups";
  page.Summary = "The complete groups will share memory and work after you confirm.";
  page.Session = std::make_shared<const Session>(session);
  page.Rows = {groupRow(current), groupRow(other)};

  PageAction action;
  action.ID = "merge";
  action.Key = "enter";
  action.Label = "link these groups";
  action.Confirmation = "Link both displayed workspace groups?";
  action.Confirm = true;
  action.Row = false;
  action.Operation = std::move(op);
  page.Actions = {std::move(action)};
  return page;
}

}  // namespace veltra::daemon
