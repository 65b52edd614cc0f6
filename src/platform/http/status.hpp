// The reason phrases of HTTP statuses: one table for the texts of the
// client's errors ("HTTP 404: Not Found") and the server's status lines and
// problem titles.
#pragma once

#include <string_view>

namespace veltra::http {

// The standard text of a status ("Not Found", "Request Entity Too Large"), or
// "" when the status has none.
std::string_view StatusText(int status);

}  // namespace veltra::http
