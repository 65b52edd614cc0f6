// URI references as schemas use them: resolving a reference against a base
// (RFC 3986 section 5.2) and splitting off the fragment.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace veltra::jsonschema::detail {

// The target of ref resolved against base. An empty or relative base gives
// a result as relative as the inputs.
std::string resolveURI(std::string_view base, std::string_view ref);

// {uri without fragment, fragment (percent-decoded, without "#")}.
std::pair<std::string, std::string> splitFragment(std::string_view uri);

// The URI begins with a scheme.
bool hasScheme(std::string_view uri);

}  // namespace veltra::jsonschema::detail
