// What the named request builders share: the endpoint lookup made once per
// builder and the conversion of parameter record fields into ParamValues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::protocol::detail {

// The endpoint of an operation. For a name missing from the table this gives
// an endpoint without a method, which BuildRequest refuses with an error
// naming the operation.
inline Endpoint endpointOf(std::string_view operation) {
  const Endpoint* found = FindEndpoint(operation);
  if (found != nullptr) return *found;
  Endpoint unknown;
  unknown.Operation = operation;
  return unknown;
}

inline ParamValue paramOf(const std::string& v) { return {ParamValue::Kind::String, v, 0, false}; }
inline ParamValue paramOf(int64_t v) { return {ParamValue::Kind::Integer, {}, v, false}; }
inline ParamValue paramOf(bool v) { return {ParamValue::Kind::Boolean, {}, 0, v}; }
template <typename T>
ParamValue paramOf(const std::optional<T>& v) {
  return v ? paramOf(*v) : ParamValue{};
}

}  // namespace veltra::protocol::detail
