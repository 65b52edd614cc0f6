// How a model and its reasoning level are named on screen, after the user's
// model-name style (tui.json): by identifier, by label in lower case, or by
// label as written. The chat header and the model picker name models the
// same way through these two.
#pragma once

#include <string>
#include <string_view>

#include "daemon/sessions/models.hpp"

namespace veltra::tuishared {

// The model's label trimmed of white space, lower-cased under the
// lower-case style and unchanged under the names style; the identifier under
// the identifiers style or when the label is empty.
std::string modelLabel(const daemon::Model& model);
// What stands between a model's name and its reasoning level: ":" when
// models are shown by identifier, " · " otherwise.
std::string_view levelJoin();

}  // namespace veltra::tuishared
