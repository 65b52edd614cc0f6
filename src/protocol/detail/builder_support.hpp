// What the named request builders share: the conversion of parameter record
// fields into ParamValues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::protocol::detail {

inline ParamValue paramOf(const std::string& v) { return {ParamValue::Kind::String, v, 0, false}; }
inline ParamValue paramOf(int64_t v) { return {ParamValue::Kind::Integer, {}, v, false}; }
inline ParamValue paramOf(bool v) { return {ParamValue::Kind::Boolean, {}, 0, v}; }
template <typename T>
ParamValue paramOf(const std::optional<T>& v) {
  return v ? paramOf(*v) : ParamValue{};
}

}  // namespace veltra::protocol::detail
