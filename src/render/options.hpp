// The rasteriser's command line: the option set, its parsing and validation
// with the exact messages, and the choice of one of the four modes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace veltra::render {

struct Options {
  std::optional<std::string> out;
  std::optional<std::string> input;
  std::optional<uint64_t> start;
  std::optional<uint64_t> end;
  uint64_t startRow = 1;
  uint64_t columns = 79;
  uint64_t tabWidth = 4;
  uint64_t maxRows = 80;
  uint64_t maxImages = 4;
  std::optional<std::string> language;
  bool lineNumbers = true;
  bool compact = false;
  bool compactDir = false;
  uint64_t advance = 11;
  uint64_t pitch = 16;
  uint64_t width = 1568;
  std::optional<uint32_t> fit;
  bool webp = false;
};

enum class Mode { Fit, ChunkDirectory, Compact, TextPage };

// Reads the arguments after the program name; the first failure is the
// error, its message without the program's prefix.
Result<Options> ParseArguments(const std::vector<std::string>& args);

// The checks after parsing, in their order, including the regular-file check
// of fit and compact mode.
Error ValidateOptions(const Options& options);

Mode ChooseMode(const Options& options);

}  // namespace veltra::render
