// The job-note line reader behind compactJobNote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltra::transcript {

// One line of a job note: "job finished[ on HOST] (PARTS): COMMAND" or
// "cell finished (PARTS): COMMAND".
struct jobLine {
  bool cell = false;
  std::string host;
  std::string outcome;  // notable parts joined by " · ", the duration last
  std::string command;  // shortened to 48 code points
  bool failed = false;
};

std::optional<jobLine> parseJobLine(std::string_view line);

}  // namespace veltra::transcript
