// The test daemon's declared extension settings: the extension_settings
// group holds sections of declared fields, and a patch
// {"values": {section: {key: value}}} sets the "value" of each named field as
// it was sent (null clears it). Kinds are not checked, so a test can make the
// daemon store a value that its clients cannot read.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::testdaemon {

// The group's value after patch; an unknown section or setting key fails.
Result<std::string> ApplyDeclaredValues(std::string_view value, std::string_view patch);

}  // namespace veltra::testdaemon
