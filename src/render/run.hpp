// One run of veltra-render: options, the chosen mode's work, the files it
// writes and the report it prints.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace veltra::render {

// Runs with the arguments after the program name. The report on success;
// on failure the message (without the "veltra-render: " prefix). Files
// written before a failure stay in place.
Result<std::string> Run(const std::vector<std::string>& args);

// The program: the report on standard output and status 0, or one line on
// standard error and status 1.
int Main(int argc, char** argv);

}  // namespace veltra::render
