// The folder picker's view of the daemon's file system and hosts: a
// directory listing read whole, a folder's preview (repository state,
// languages, a shallow file tree), the hosts the daemon can run sessions on,
// one host's status, and warming a host by probing it and following the
// probe until it settles. The daemon does the file-system and SSH work; the
// client asks, checks and reshapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/sessions/session_family.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

struct FolderEntry {
  std::string Name;
  std::string VCS;       // empty when the entry is no repository
  int64_t Modified = 0;  // Unix seconds; 0 when unknown
  bool Hidden = false;
};

struct FolderList {
  std::string Path;  // the directory listed
  std::string Home;  // empty when the daemon sent none
  std::vector<FolderEntry> Entries;
  bool Truncated = false;  // never set: every page is read
};

struct RepoBookmark {
  std::string Name;
  int64_t Ahead = 0;
};

// The repository a folder belongs to.
struct Repo {
  std::string Kind;  // "git" or "jj"
  std::string Root;
  std::string Branch;  // git
  std::string Change;  // jj change identifier
  std::string Commit;
  std::optional<int64_t> Changed;
  std::optional<int64_t> Touched;        // Unix seconds
  std::optional<RepoBookmark> Bookmark;  // jj
};

struct LanguageShare {
  std::optional<std::string> Color;
  std::string Name;
  double Share = 0;
};

struct FolderNode {
  std::string Name;
  std::string Language;  // empty when unknown
  bool Dir = false;
  int64_t Changed = 0;
  int64_t More = 0;                  // entries not shown below it
  std::vector<FolderNode> Children;  // one level only
};

struct FolderPreview {
  std::string Path;
  std::optional<daemon::Repo> Repo;
  std::vector<LanguageShare> Languages;
  std::vector<FolderNode> Tree;
  int64_t More = 0;
};

struct KnownHost {
  std::string Host;
  std::string Label;
  std::string Source;  // always empty
  std::string State;
};

// A host as the daemon last observed it; texts are empty when absent.
struct HostStatus {
  std::string Host;
  std::string State;  // "unknown" for a host the daemon does not list
  std::string Detail;
  std::string Step;
  std::string OS;
  std::string Arch;
  std::string Home;
  std::string ControlPath;
};

// GET /workspaces ("browse workspace", capability workspace_browsing), every
// page of location. Later pages must list the same directory ("workspace
// page"); a repeated cursor fails ("workspace page cursor").
Result<FolderList> ListFolders(const Context& ctx, Connection* conn, std::string_view location);

// The same walk with the preview; a missing preview ("workspace preview") or
// a repository of another kind than git or jj ("repository kind") fails.
Result<FolderPreview> PreviewFolder(const Context& ctx, Connection* conn,
                                    std::string_view location);

// Moves the session to workspace ("move session workspace", sent once),
// guarded by the session's ETag (If-Match) and family revision; the session
// as the daemon returned it. Without an ETag nothing is sent ("this change
// requires the resource's observed ETag; refresh it first").
Result<Session> MoveSession(const Context& ctx, Connection* conn, std::string_view sessionID,
                            std::string_view workspace, const SessionCondition& condition);

// GET /hosts ("list hosts", capability host_probes), every page.
Result<std::vector<KnownHost>> ListHosts(const Context& ctx, Connection* conn);

// The daemon's status of host: the listed entry whose target is exactly
// host, or state "unknown" (not an error) when none is.
Result<HostStatus> GetHost(const Context& ctx, Connection* conn, std::string_view host);

// POST /hosts/{host}/probe ("probe host", 202 only, sent once), then reads
// the host every 200 ms while it is "probing" or "unknown"; 90 s for all of
// it. A probe that answers for another host fails with "host probe returned
// another host".
Result<HostStatus> WarmHost(const Context& ctx, Connection* conn, std::string_view host);

// WarmHost and GetHost on the chat client's connection.
Result<HostStatus> WarmHost(const Context& ctx, const ChatClient& chat, std::string_view host);
Result<HostStatus> Host(const Context& ctx, const ChatClient& chat, std::string_view host);
// Whether the chat client's daemon runs on this machine.
bool LocalDaemon(const ChatClient& chat);

}  // namespace veltra::daemon
