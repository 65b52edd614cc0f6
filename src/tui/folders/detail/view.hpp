// Drawing helpers shared by the picker's page and its preview pane.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/sessions/folders.hpp"
#include "terminalui/style.hpp"

namespace veltra::folders {

// A path split into crumbs: "/" alone, or "/" then the parts of an
// absolute path, or the parts of a relative one.
std::vector<std::string> crumbParts(std::string_view path);
// "─ text ───…" filling the width: the text bold between spaces.
std::string plainRule(std::string_view text, int width);
// The short tag of repository facts ("⚑ main", "@ kx", "⎇ dev").
std::string repoTag(const std::optional<daemon::Repo>& repo);
// The name cut to the width, with the characters at the matched byte
// offsets lit, padded to the width.
std::string litName(std::string_view name, const std::vector<size_t>& matched, int width,
                    const terminalui::Style& style);
// The text's end kept within the width, "…" in front when cut.
std::string tailFit(std::string_view text, int width);

}  // namespace veltra::folders
