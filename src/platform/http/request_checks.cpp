#include "platform/http/detail/request_checks.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/strings.hpp"

namespace veltra::http::detail {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// Whether a read buffer that filled up while a chunked body was read holds
// the trailer section (rather than one overlong chunk-size line): what is
// left unparsed is then the last chunk's complete line and trailer fields.
bool trailerFilledBuffer(std::string_view unparsed) {
  if (unparsed.substr(0, 2) == "\r\n") unparsed.remove_prefix(2);
  size_t zeros = 0;
  while (zeros < unparsed.size() && unparsed[zeros] == '0') ++zeros;
  if (zeros == 0) return false;
  size_t eol = unparsed.find("\r\n", zeros);
  if (eol == std::string_view::npos) return false;
  std::string_view rest = unparsed.substr(zeros, eol - zeros);  // the last chunk's extensions
  return rest.empty() || rest.front() == ';' || rest.front() == ' ' || rest.front() == '\t';
}

ServerResponse badRequest(std::string_view detail) {
  return ServerResponse::Problem(400, "bad_request", detail);
}

}  // namespace

void requestParser::limitChunkExtensions(uint64_t budget) {
  extension_budget_ = budget;
  on_chunk_ = [this](uint64_t, beast::string_view extensions, beast::error_code& ec) {
    if (extensions.size() > extension_budget_) {
      ec = bhttp::error::bad_chunk_extension;
    } else {
      extension_budget_ -= extensions.size();
    }
  };
  on_chunk_header(on_chunk_);
}

void requestParser::on_header_impl(beast::error_code& ec) {
  ec = {};
  // The library parses a head only once all of it is in the read buffer,
  // at its front; the head ends at its first empty line.
  const auto data = buffer_.cdata();
  std::string_view head(static_cast<const char*>(data.data()), data.size());
  head = head.substr(0, head.find("\r\n\r\n"));
  for (size_t eol = head.find("\r\n"); eol != std::string_view::npos;
       eol = head.find("\r\n", eol + 2)) {
    if (eol + 2 < head.size() && (head[eol + 2] == ' ' || head[eol + 2] == '\t')) {
      folded_ = true;
      ec = bhttp::error::bad_value;
      return;
    }
  }
}

std::optional<ServerResponse> framingProblem(const Headers& headers, unsigned version) {
  bool present = false;
  std::vector<std::string_view> codings;
  for (const auto& [name, value] : headers) {
    if (!EqualFoldASCII(name, "transfer-encoding")) continue;
    present = true;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = TrimOWS(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!item.empty()) codings.push_back(item);
    }
  }
  if (!present) return std::nullopt;
  if (version < 11) return badRequest("HTTP/1.0 has no transfer codings");
  if (codings.empty() || !EqualFoldASCII(codings.back(), "chunked")) {
    return badRequest("the body's length is unknown: chunked is not its last transfer coding");
  }
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (EqualFoldASCII(codings[i], "chunked")) {
      return badRequest("chunked is applied more than once");
    }
  }
  if (codings.size() > 1) {
    return ServerResponse::Problem(501, "not_implemented",
                                   "no transfer coding but chunked is supported");
  }
  return std::nullopt;
}

std::optional<ServerResponse> fieldProblem(const Headers& headers, unsigned version) {
  size_t hosts = 0, authorizations = 0;
  for (const auto& field : headers) {
    if (EqualFoldASCII(field.name, "host")) ++hosts;
    if (EqualFoldASCII(field.name, "authorization")) ++authorizations;
  }
  if (hosts > 1) return badRequest("the request has more than one Host header field");
  if (hosts == 0 && version >= 11) return badRequest("the request has no Host header field");
  if (authorizations > 1) {
    return badRequest("the request has more than one Authorization header field");
  }
  return std::nullopt;
}

bool framingError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

std::optional<ServerResponse> readProblem(const beast::error_code& ec, bool folded,
                                          std::string_view unparsed, uint64_t bodyLimit) {
  if (folded) return badRequest("the request's header fields use obsolete line folding");
  if (ec == bhttp::error::header_limit) {
    return ServerResponse::Problem(431, "request_header_too_large",
                                   "the request's header fields are too large");
  }
  if (ec == bhttp::error::body_limit) {
    return ServerResponse::Problem(413, "request_too_large",
                                   fmt::format("the request body exceeds {} bytes", bodyLimit));
  }
  if (ec == bhttp::error::buffer_overflow) {
    // Only a body's framing can fill the buffer: a head is refused by its
    // own limit first.
    if (trailerFilledBuffer(unparsed)) {
      return ServerResponse::Problem(431, "request_header_too_large",
                                     "the request's trailer fields are too large");
    }
    return badRequest("a chunk-size line is too long");
  }
  if (ec == bhttp::error::bad_chunk_extension) {
    return badRequest("the request's chunk extensions are too long or malformed");
  }
  if (framingError(ec)) return badRequest("the request is not valid HTTP");
  return std::nullopt;
}

}  // namespace veltra::http::detail
