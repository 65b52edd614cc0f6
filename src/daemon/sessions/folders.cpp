#include "daemon/sessions/folders.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/paged_read.hpp"
#include "daemon/core/rpc/pagination.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/core/settings.hpp"  // ErrObservedETagRequired
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_session.hpp"
#include "protocol/records_usage.hpp"

namespace veltra::daemon {

namespace {

constexpr int64_t kPageLimit = 200;
constexpr std::string_view kBrowse = "browse workspace";
constexpr std::string_view kListHosts = "list hosts";
constexpr std::string_view kProbeHost = "probe host";
constexpr std::chrono::seconds kWarmBudget{90};
constexpr std::chrono::milliseconds kWarmPoll{200};
constexpr size_t kProbeReplyLimit = 1 << 20;
constexpr size_t kProbeErrorLimit = 64 << 10;

std::string text(const std::optional<std::string>& v) { return v.value_or(std::string()); }

// ---- directories ------------------------------------------------------------------------------

// The directory as its first page describes it, and every page's items.
struct workspaceListing {
  protocol::WorkspaceDirectory first;
  std::vector<protocol::WorkspaceDirectoryItemsItem> items;
};

Result<workspaceListing> workspaceDirectory(const Context& ctx, Connection* conn,
                                            std::string_view location, bool preview) {
  workspaceListing out;
  bool firstPage = true;
  Error err = walkPages<protocol::WorkspaceDirectory>(
      [&](const pageCursor& cursor) -> Result<fetchedPage<protocol::WorkspaceDirectory>> {
        operation op =
            endpointOperation(std::string(kBrowse), retryIdempotent, protocol::kGetWorkspaces,
                              [location = std::string(location), preview, cursor](
                                  std::string_view base, std::string) {
                                protocol::GetWorkspacesParams params;
                                params.Location = location;
                                if (preview) params.Include = "preview";
                                params.Limit = kPageLimit;
                                params.Next = cursor;
                                return protocol::NewGetWorkspacesRequest(base, &params);
                              });
        op.Capability = "workspace_browsing";
        fetchedPage<protocol::WorkspaceDirectory> page;
        VELTRA_RETURN_IF_ERROR(executeRead(
            ctx, conn,
            [&](std::string_view body) -> Error {
              VELTRA_RETURN_IF_ERROR(decodeRequired(body, page.page));
              if (!firstPage && page.page.Directory != out.first.Directory) {
                return newResponseFieldError("workspace page");
              }
              return {};
            },
            op));
        page.next = page.page.Next;
        return page;
      },
      [&](protocol::WorkspaceDirectory& page) -> Error {
        for (auto& item : page.Items) out.items.push_back(std::move(item));
        page.Items.clear();
        if (firstPage) {
          out.first = std::move(page);
          firstPage = false;
        }
        return {};
      },
      "workspace page cursor");
  if (err) return pagedReadFailure(std::string(kBrowse), std::move(err));
  return out;
}

bool isNull(const json::RawValue& v) { return v.text.empty() || v.text == "null"; }

std::optional<int64_t> touched(const std::optional<std::string>& at) {
  if (!at) return std::nullopt;
  return timestampSeconds(*at);
}

Result<std::optional<Repo>> repoValue(const json::RawValue& raw) {
  if (isNull(raw)) return std::optional<Repo>();
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(raw.text));
  std::string kind;
  if (doc.Root().IsObject()) {
    if (auto k = doc.Root().Find("kind"); k && k->IsString()) k->AppendString(kind);
  }
  Repo repo;
  if (kind == "git") {
    protocol::GitFacts git;
    VELTRA_RETURN_IF_ERROR(decodeRequired(raw.text, git));
    repo.Kind = std::move(git.Kind);
    repo.Root = std::move(git.Root);
    repo.Branch = text(git.Branch);
    repo.Commit = text(git.Revision);
    repo.Changed = git.Changed;
    repo.Touched = touched(git.TouchedAt);
  } else if (kind == "jj") {
    protocol::JJFacts jj;
    VELTRA_RETURN_IF_ERROR(decodeRequired(raw.text, jj));
    repo.Kind = std::move(jj.Kind);
    repo.Root = std::move(jj.Root);
    repo.Change = text(jj.ChangeID);
    repo.Commit = text(jj.Revision);
    repo.Changed = jj.Changed;
    repo.Touched = touched(jj.TouchedAt);
    if (jj.Bookmark) repo.Bookmark = RepoBookmark{std::move(jj.Bookmark->Name), jj.Bookmark->Ahead};
  } else {
    return newResponseFieldError("repository kind");
  }
  return std::optional<Repo>(std::move(repo));
}

Result<FolderPreview> previewValue(std::string path, protocol::WorkspacePreview wire) {
  FolderPreview out;
  out.Path = std::move(path);
  VELTRA_ASSIGN_OR_RETURN(out.Repo, repoValue(wire.Repository));
  for (auto& l : wire.Languages) {
    out.Languages.push_back(LanguageShare{std::move(l.Color), std::move(l.Name), l.Share});
  }
  for (auto& entry : wire.Tree) {
    FolderNode node{std::move(entry.Name), text(entry.Language), entry.Kind == "directory",
                    entry.Changed,         entry.More,           {}};
    for (auto& child : entry.Children) {
      node.Children.push_back(FolderNode{std::move(child.Name),
                                         text(child.Language),
                                         child.Kind == "directory",
                                         child.Changed,
                                         0,
                                         {}});
    }
    out.Tree.push_back(std::move(node));
  }
  out.More = wire.More;
  return out;
}

// ---- hosts ----------------------------------------------------------------------------------

Result<std::vector<protocol::Host>> hosts(const Context& ctx, Connection* conn,
                                          std::optional<std::string> target) {
  std::vector<protocol::Host> out;
  Error err = walkPages<protocol::HostPage>(
      [&](const pageCursor& cursor) -> Result<fetchedPage<protocol::HostPage>> {
        operation op =
            endpointOperation(std::string(kListHosts), retryIdempotent, protocol::kListHosts,
                              [target, cursor](std::string_view base, std::string) {
                                protocol::ListHostsParams params;
                                params.Target = target;
                                params.Limit = kPageLimit;
                                params.Next = cursor;
                                return protocol::NewListHostsRequest(base, &params);
                              });
        op.Capability = "host_probes";
        fetchedPage<protocol::HostPage> page;
        VELTRA_RETURN_IF_ERROR(executeRead(
            ctx, conn, [&](std::string_view body) { return decodeRequired(body, page.page); }, op));
        page.next = page.page.Next;
        return page;
      },
      [&](protocol::HostPage& page) -> Error {
        for (auto& h : page.Items) out.push_back(std::move(h));
        return {};
      },
      "host page cursor");
  if (err) return pagedReadFailure(std::string(kListHosts), std::move(err));
  return out;
}

HostStatus hostValue(protocol::Host h) {
  HostStatus s;
  s.Host = std::move(h.Target);
  s.State = std::move(h.State);
  if (h.Detail) s.Detail = std::move(h.Detail->Detail);
  s.Step = text(h.Step);
  s.OS = text(h.Os);
  s.Arch = text(h.Architecture);
  s.Home = text(h.Home);
  if (h.Authentication) s.ControlPath = text(h.Authentication->ControlPath);
  return s;
}

bool settling(const HostStatus& s) { return s.State == "probing" || s.State == "unknown"; }

}  // namespace

Result<FolderList> ListFolders(const Context& ctx, Connection* conn, std::string_view location) {
  VELTRA_ASSIGN_OR_RETURN(workspaceListing listing,
                          workspaceDirectory(ctx, conn, location, /*preview=*/false));
  FolderList out;
  out.Path = std::move(listing.first.Directory);
  out.Home = text(listing.first.Home);
  out.Entries.reserve(listing.items.size());
  for (auto& item : listing.items) {
    std::optional<int64_t> modified;
    if (item.ModifiedAt) modified = timestampSeconds(*item.ModifiedAt);
    out.Entries.push_back(
        FolderEntry{std::move(item.Name), text(item.Vcs), modified.value_or(0), item.Hidden});
  }
  return out;
}

Result<FolderPreview> PreviewFolder(const Context& ctx, Connection* conn,
                                    std::string_view location) {
  VELTRA_ASSIGN_OR_RETURN(workspaceListing listing,
                          workspaceDirectory(ctx, conn, location, /*preview=*/true));
  if (!listing.first.Preview) {
    return pagedReadFailure(std::string(kBrowse), newResponseFieldError("workspace preview"));
  }
  Result<FolderPreview> preview =
      previewValue(std::move(listing.first.Directory), std::move(*listing.first.Preview));
  if (!preview.ok()) return pagedReadFailure(std::string(kBrowse), preview.error());
  return preview;
}

Result<Session> MoveSession(const Context& ctx, Connection* conn, std::string_view sessionID,
                            std::string_view workspace, const SessionCondition& condition) {
  if (condition.ETag.empty()) return ErrObservedETagRequired();
  protocol::WorkspaceMoveRequest request;
  request.Workspace = std::string(workspace);
  request.FamilyRevision = condition.FamilyRevision;
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));
  operation op =
      endpointOperation("move session workspace", retryNone, protocol::kMoveSessionWorkspace,
                        [session = std::string(sessionID), etag = condition.ETag](
                            std::string_view base, std::string encoded) {
                          protocol::MoveSessionWorkspaceParams params;
                          params.IfMatch = etag;
                          return protocol::NewMoveSessionWorkspaceRequestWithBody(
                              base, session, &params, "application/json", std::move(encoded));
                        });
  op.Body = operationBody::Raw(std::move(body));
  op.Timeout = kDefaultOperationTimeout;
  std::optional<Session> moved;
  static constexpr std::array<int, 1> kOK = {200};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kOK,
      [&](std::string_view reply, int) -> Error {
        protocol::SessionChange change;
        VELTRA_RETURN_IF_ERROR(decodeRequired(reply, change));
        VELTRA_RETURN_IF_ERROR(validateSession(change.Session));
        moved = sessionValue(std::move(change.Session));
        return {};
      },
      op));
  return std::move(*moved);
}

Result<std::vector<KnownHost>> ListHosts(const Context& ctx, Connection* conn) {
  VELTRA_ASSIGN_OR_RETURN(std::vector<protocol::Host> all, hosts(ctx, conn, std::nullopt));
  std::vector<KnownHost> out;
  out.reserve(all.size());
  for (protocol::Host& h : all)
    out.push_back(KnownHost{h.Target, h.Target, "", std::move(h.State)});
  return out;
}

Result<HostStatus> GetHost(const Context& ctx, Connection* conn, std::string_view host) {
  VELTRA_ASSIGN_OR_RETURN(std::vector<protocol::Host> all, hosts(ctx, conn, std::string(host)));
  for (protocol::Host& h : all) {
    if (h.Target == host) return hostValue(std::move(h));
  }
  HostStatus unknown;
  unknown.Host = std::string(host);
  unknown.State = "unknown";
  return unknown;
}

Result<HostStatus> WarmHost(const Context& ctx, Connection* conn, std::string_view host) {
  auto [warmCtx, cancel] = WithTimeout(ctx, kWarmBudget);
  struct cancelOnExit {
    std::function<void()> f;
    ~cancelOnExit() { f(); }
  } release{std::move(cancel)};

  operation op =
      endpointOperation(std::string(kProbeHost), retryNone, protocol::kProbeHost,
                        [host = std::string(host)](std::string_view base, std::string body) {
                          return protocol::NewProbeHostRequestWithBody(
                              base, host, "application/json", std::move(body));
                        });
  op.Body = operationBody::Raw("{}");
  op.Capability = "host_probes";
  op.Timeout = kWarmBudget;
  responseExpectation expect;
  expect.expected = 202;
  expect.replyLimit = kProbeReplyLimit;
  expect.errorLimit = kProbeErrorLimit;
  VELTRA_ASSIGN_OR_RETURN(std::string body, requestBytes(warmCtx, conn, op, expect));

  protocol::Host probed;
  if (Error err = decodeRequired(body, probed)) {
    std::string field;
    if (const auto* f = As<responseFieldError>(err)) field = f->field;
    return MakeError<UncertainOutcomeError>(
        MakeError<ProtocolError>(std::move(err), CodeInvalidResponse, std::string(kProbeHost),
                                 std::move(field)),
        std::string(kProbeHost));
  }
  if (probed.Target != host) return New("host probe returned another host");

  HostStatus status = hostValue(std::move(probed));
  while (settling(status)) {
    VELTRA_RETURN_IF_ERROR(warmCtx.SleepFor(kWarmPoll));
    VELTRA_ASSIGN_OR_RETURN(status, GetHost(warmCtx, conn, host));
  }
  return status;
}

Result<HostStatus> WarmHost(const Context& ctx, const ChatClient& chat, std::string_view host) {
  return daemon::WarmHost(ctx, chat.Conn(), host);
}

Result<HostStatus> Host(const Context& ctx, const ChatClient& chat, std::string_view host) {
  return GetHost(ctx, chat.Conn(), host);
}

bool LocalDaemon(const ChatClient& chat) { return chat.Conn()->Local(); }

}  // namespace veltra::daemon
