// The daemon's endpoint table: for every operation its method, path template
// and query and header parameters, in the order in which requests carry them.
// The request builders are drawn from it; callers that only need an
// endpoint's method or path can read it here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veltra::protocol {

enum class ParamLocation : uint8_t { Query, Header };
enum class ParamType : uint8_t { String, Integer, Boolean };

// One query or header parameter. For a header, Name is its canonical name.
struct EndpointParam {
  std::string_view Name;
  ParamLocation In;
  ParamType Type;
  bool Required;
};

// What an endpoint's body is: none, JSON ("application/json"), a JSON merge
// patch ("application/merge-patch+json"), or raw bytes under the caller's
// MIME type.
enum class BodyKind : uint8_t { None, JSON, MergePatch, Raw };

struct Endpoint {
  std::string_view Operation;  // "GetSession"; the builder is NewGetSessionRequest
  std::string_view Method;     // upper case
  std::string_view Path;       // template, always beginning with "/": "/sessions/{session_id}"
  // Query parameters first, then header parameters, each in wire order.
  std::span<const EndpointParam> Params;
  BodyKind Body = BodyKind::None;

  bool HasBody() const { return Body != BodyKind::None; }
};

// Every endpoint, grouped by area (daemon-wide, sessions, extensions).
std::span<const Endpoint> Endpoints();

// The endpoint of an operation, or nullptr.
const Endpoint* FindEndpoint(std::string_view operation);

// The names of the path template's parameters, in path order.
std::vector<std::string_view> PathParameters(const Endpoint& endpoint);

// The content type that the endpoint's body kind names; empty for None and Raw.
std::string_view ContentTypeOf(BodyKind body);

}  // namespace veltra::protocol
