// The client of the Dizivo service: one request with its rules (HTTPS, or
// plain HTTP on loopback only; 10 s; no redirects; 8 MiB), the reply
// envelope, and lists in replies. The two endpoints are named by
// PHOTON_DASHBOARD_HOST and PHOTON_SPECTRUM_HOST, read at every use.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/headers.hpp"

namespace veltra::integrations {

std::string photonDashboard();
std::string photonSpectrum();

struct photonReply {
  http::Headers headers;
  std::string value;  // the reply's JSON value; empty for none (or null)
  int status = 0;
};

// body absent: GET; present: POST with Content-Type application/json.
Result<photonReply> photonRequest(const Context& ctx, std::string_view origin,
                                  std::string_view path, std::string_view authorization,
                                  const std::optional<std::string>& body);
// The payload of an enveloped reply: "request to Dizivo failed (HTTP %d)"
// for a refusal.
Result<std::string> payload(const photonReply& reply);
Result<std::string> photonJSON(const Context& ctx, std::string_view origin, std::string_view path,
                               std::string_view authorization,
                               const std::optional<std::string>& body);
// Whether an envelope's error member (its raw JSON) reports a failure.
bool hasPhotonError(std::string_view error);
// The elements of a list payload (raw JSON each): the payload itself when
// it is an array, else the first of keys holding an array; none otherwise.
std::optional<std::vector<std::string>> photonItems(std::string_view payload,
                                                    std::initializer_list<std::string_view> keys);
// One path segment, percent-escaped.
std::string escapeSegment(std::string_view segment);

}  // namespace veltra::integrations
