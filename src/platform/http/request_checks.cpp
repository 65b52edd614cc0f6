#include "platform/http/detail/request_checks.hpp"

#include <fmt/format.h>

#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/detail/relay.hpp"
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

bool sameName(const HeaderField& a, const HeaderField& b) {
  return a.name.size() == b.name.size() && EqualFoldASCII(a.name, b.name);
}

// Puts the fields of one name together, as the library's own field list
// keeps them (each after the last before it of its name; names in the order
// of their first field), so that handlers and upstreams see the order they
// saw before. Most heads repeat no name and stay as they came.
void groupRepeatedNames(Headers& headers) {
  const size_t n = headers.size();
  std::vector<uint32_t> first;  // each field's first field of its name
  if (n <= 64) {
    bool repeated = false;
    for (size_t i = 1; i < n && !repeated; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (sameName(headers[i], headers[j])) {
          repeated = true;
          break;
        }
      }
    }
    if (!repeated) return;
    first.resize(n);
    for (size_t i = 0; i < n; ++i) {
      first[i] = static_cast<uint32_t>(i);
      for (size_t j = 0; j < i; ++j) {
        if (sameName(headers[i], headers[j])) {
          first[i] = first[j];
          break;
        }
      }
    }
  } else {
    // Many fields: grouped by their names folded to lower case, bounded by
    // a sort rather than a comparison of every pair.
    std::vector<std::pair<std::string, uint32_t>> by_name(n);
    for (size_t i = 0; i < n; ++i) {
      std::string folded = headers[i].name;
      for (char& ch : folded) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      by_name[i] = {std::move(folded), static_cast<uint32_t>(i)};
    }
    std::sort(by_name.begin(), by_name.end());
    first.resize(n);
    bool repeated = false;
    for (size_t k = 0; k < n; ++k) {
      const bool same = k > 0 && by_name[k].first == by_name[k - 1].first;
      repeated = repeated || same;
      first[by_name[k].second] = same ? first[by_name[k - 1].second] : by_name[k].second;
    }
    if (!repeated) return;
  }
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&first](uint32_t a, uint32_t b) { return first[a] < first[b]; });
  Headers grouped;
  grouped.reserve(n);
  for (const uint32_t i : order) grouped.push_back(std::move(headers[i]));
  headers.swap(grouped);
}

ServerResponse badRequest(std::string_view detail) {
  return ServerResponse::Problem(400, "bad_request", detail);
}

}  // namespace

void requestParser::limitChunkExtensions(uint64_t budget) {
  limit_extensions_ = true;
  extension_budget_ = budget;
}

void requestParser::on_request_impl(bhttp::verb, beast::string_view method,
                                    beast::string_view target, int version, beast::error_code& ec) {
  ec = {};
  into_.method.assign(method.data(), method.size());
  into_.target.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
}

void requestParser::on_field_impl(bhttp::field known, beast::string_view name,
                                  beast::string_view value, beast::error_code& ec) {
  // The library's own field list holds no name or value this long (and
  // threw); a head that carries one is refused as too large.
  constexpr size_t kLongest = 65533;
  if (name.size() > kLongest || value.size() > kLongest) {
    ec = bhttp::error::header_limit;
    return;
  }
  ec = {};
  // Trailer fields are dropped: they never join the head's.
  if (head_done_) return;
  const std::string_view trimmed = TrimOWS(std::string_view(value.data(), value.size()));
  if (known == bhttp::field::connection && connection_ == SIZE_MAX) connection_ = fields_;
  if (known == bhttp::field::expect && !expect_seen_) {
    expect_seen_ = true;
    expects_continue_ = EqualFoldASCII(trimmed, "100-continue");
  }
  setField(into_.headers, fields_++, std::string_view(name.data(), name.size()), trimmed);
}

void requestParser::on_header_impl(beast::error_code& ec) {
  ec = {};
  head_done_ = true;
  // The fields a request before this one left in the list go.
  into_.headers.erase(into_.headers.begin() + static_cast<std::ptrdiff_t>(fields_),
                      into_.headers.end());
  // As the library's message says it: HTTP/1.1 goes on unless the first
  // Connection field lists "close", HTTP/1.0 only if it lists "keep-alive".
  if (connection_ == SIZE_MAX) {
    keep_alive_ = version_ >= 11;
  } else {
    bhttp::token_list tokens{into_.headers[connection_].value};
    keep_alive_ = version_ < 11 ? tokens.exists("keep-alive") : !tokens.exists("close");
  }
  groupRepeatedNames(into_.headers);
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

void requestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                      beast::error_code& ec) {
  // As the library's string body: room for all of a stated length at once.
  ec = {};
  if (!length) return;
  if (*length > body_.max_size()) {
    ec = bhttp::error::buffer_overflow;
    return;
  }
  body_.reserve(static_cast<size_t>(*length));
}

size_t requestParser::on_body_impl(beast::string_view body, beast::error_code& ec) {
  return append(body, ec);
}

void requestParser::on_chunk_header_impl(std::uint64_t, beast::string_view extensions,
                                         beast::error_code& ec) {
  ec = {};
  if (!limit_extensions_) return;
  if (extensions.size() > extension_budget_) {
    ec = bhttp::error::bad_chunk_extension;
  } else {
    extension_budget_ -= extensions.size();
  }
}

size_t requestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                         beast::error_code& ec) {
  return append(body, ec);
}

size_t requestParser::append(beast::string_view body, beast::error_code& ec) {
  if (body.size() > body_.max_size() - body_.size()) {
    ec = bhttp::error::buffer_overflow;
    return 0;
  }
  ec = {};
  body_.append(body.data(), body.size());
  return body.size();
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
