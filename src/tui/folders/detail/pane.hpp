// The preview pane's pieces, open to the package's tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/sessions/folders.hpp"
#include "tui/folders/folders.hpp"

namespace veltra::folders {

// Text builders for preview data: paneRule and repoLine each give one string, the two tree
// functions give rows. Only paneRule takes the picker, by const reference; repoLine gets the
// current time as an argument.
std::string paneRule(const FolderPicker& p, std::string_view path,
                     const std::vector<daemon::LanguageShare>& languages, int width);
std::string repoLine(const daemon::Repo& repo, int64_t now);
std::vector<std::string> folderTree(int childLimit, int topCount,
                                    const daemon::FolderPreview& preview);
std::vector<std::string> fitTree(int room, const daemon::FolderPreview& preview);

}  // namespace veltra::folders
