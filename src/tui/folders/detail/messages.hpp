// The replies of the picker's own commands; each carries the generation of
// the picker that asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/sessions/folders.hpp"
#include "platform/error.hpp"

namespace veltra::folders {

// Plain messages that bring back to the picker what a command read or how it ended, most of them
// with an Error beside the data; the tick and poll messages carry no result and only mark that
// something is due. Where a message concerns one folder or one host, its Path or Host names which,
// so the answer can be matched to its request.
struct folderSessionsMsg {
  Error Err;
  std::vector<daemon::Session> Sessions;
  int64_t Gen = 0;
};
struct hostsMsg {
  Error Err;
  std::vector<daemon::KnownHost> Hosts;
  int64_t Gen = 0;
};
struct folderListMsg {
  Error Err;
  std::string Path;
  daemon::FolderList List;
  int64_t Gen = 0;
};
struct folderRepoMsg {
  std::optional<daemon::Repo> Repo;
  std::string Path;
  int64_t Gen = 0;
};
struct folderPreviewTickMsg {
  std::string Path;
  int64_t Gen = 0;
};
struct folderPreviewMsg {
  Error Err;
  std::string Path;
  daemon::FolderPreview Preview;
  int64_t Gen = 0;
};
struct hostStatusMsg {
  Error Err;
  daemon::HostStatus Status;
  std::string Host;
  int64_t Gen = 0;
  bool Warmed = false;
};
struct hostPollMsg {
  std::string Host;
  int64_t Gen = 0;
};
struct connectTickMsg {
  int64_t Gen = 0;
};
struct hostSignedInMsg {
  Error Err;
  std::string Host;
  int64_t Gen = 0;
};

}  // namespace veltra::folders
