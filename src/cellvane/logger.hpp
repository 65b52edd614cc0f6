// The trace sink of the reader and the renderer. Traces are opt-in and carry
// counts, never the bytes typed or drawn.
#pragma once

#include <fmt/format.h>

namespace veltra::cellvane {

// Receives trace lines (a format in fmt syntax, and its arguments).
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Printf(fmt::string_view format, fmt::format_args args) = 0;
};

template <typename... Args>
void logf(Logger* logger, fmt::format_string<Args...> format, const Args&... args) {
  if (logger) logger->Printf(fmt::string_view(format), fmt::make_format_args(args...));
}

}  // namespace veltra::cellvane
