// The "providers" settings groups the integration tests start from: profile
// "work" (the default, effort "high", the responses protocol) alone, and
// with profile "lab" (the chat protocol) beside it, each with its own key.
#pragma once

#include <string_view>

namespace veltra::testsupport {

inline constexpr std::string_view kWorkProvider = R"({"default_profile":"work","profiles":{
    "work":{"account_id":null,"account_ids":null,"effort":"high","endpoint":null,
            "extension":"openai","has_key":true,"image_edge":null,"location":null,
            "model":"m1","project":null,"protocol":"responses","rotation":"none"}}})";

inline constexpr std::string_view kProviders = R"({"default_profile":"work","profiles":{
    "work":{"account_id":null,"account_ids":null,"effort":"high","endpoint":null,
            "extension":"openai","has_key":true,"image_edge":null,"location":null,
            "model":"m1","project":null,"protocol":"responses","rotation":"none"},
    "lab":{"account_id":null,"account_ids":null,"effort":null,"endpoint":null,
            "extension":"openai","has_key":true,"image_edge":null,"location":null,
            "model":"m2","project":null,"protocol":"chat","rotation":"none"}}})";

}  // namespace veltra::testsupport
