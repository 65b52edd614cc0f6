// The "providers" settings group the terminal client's integration tests start
// from: profile "work" (the default, effort "high", the responses protocol)
// and profile "lab" (the chat protocol), both with their own key.
#pragma once

#include <string_view>

namespace veltra::testsupport {

inline constexpr std::string_view kProviders = R"({"default_profile":"work","profiles":{
    "work":{"account_id":null,"account_ids":null,"effort":"high","endpoint":null,
            "extension":"openai","has_key":true,"image_edge":null,"location":null,
            "model":"m1","project":null,"protocol":"responses","rotation":"none"},
    "lab":{"account_id":null,"account_ids":null,"effort":null,"endpoint":null,
            "extension":"openai","has_key":true,"image_edge":null,"location":null,
            "model":"m2","project":null,"protocol":"chat","rotation":"none"}}})";

}  // namespace veltra::testsupport
