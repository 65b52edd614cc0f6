// The shared HTTP/1.1 server's reading of requests (the gateway, the model
// proxy and the test daemon stand behind it), fed an arbitrary byte stream
// as a client would send it, in pieces of a size the input chooses: Beast's
// request parser under our head limit and our checks (no folded lines, one
// Host and Authorization, chunked alone and last, a bounded total of chunk
// extensions), then the body under the route's limit, request after request
// while the connection stays open, and the target split and routed as the
// server routes it. Checks what must hold of any stream: a refusal is one
// of the server's statuses, a body read whole has the length its head
// declared and never passes its limit, and a routed parameter is one plain
// segment.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/detail/request_checks.hpp"
#include "platform/http/detail/server_routing.hpp"

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace veltra;

constexpr uint32_t kHeadLimit = 2048;
constexpr uint64_t kBodyLimit = 4096;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The client's side of the connection: the input, handed over step bytes
// per read, then the end of the stream.
struct clientStream {
  std::string_view data;
  size_t step = 1;

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (data.empty()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    ec = {};
    const size_t n = boost::asio::buffer_copy(
        buffers, boost::asio::const_buffer(data.data(), std::min(step, data.size())));
    data.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

std::string_view unparsed(const beast::flat_buffer& buffer) {
  const auto data = buffer.cdata();
  return {static_cast<const char*>(data.data()), data.size()};
}

void refused(const std::optional<http::ServerResponse>& r) {
  if (!r) return;
  check(r->status == 400 || r->status == 413 || r->status == 431 || r->status == 501);
}

const http::detail::routeTable& routes() {
  static const http::detail::routeTable* table = [] {
    auto* t = new http::detail::routeTable();
    auto none = [](http::ServerRequest&) { return http::ServerResponse(); };
    t->Add("GET", "/health", none, {});
    t->Add("PUT", "/sessions/{id}/inputs/{input}", none, {});
    t->Add("GET", "/sessions/{id}", none, {});
    return t;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  clientStream stream{std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                      static_cast<size_t>(data[0] % 64) + 1};
  // As the server's: never larger than a head may be.
  beast::flat_buffer buffer(kHeadLimit);
  for (int requests = 0; requests < 8; ++requests) {
    http::ServerRequest req;
    http::detail::requestParser parser(buffer, req);
    parser.header_limit(kHeadLimit);
    parser.body_limit(boost::none);
    beast::error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    if (ec) {
      refused(http::detail::readProblem(ec, parser.folded(), unparsed(buffer), kBodyLimit));
      return 0;
    }
    http::detail::splitTarget(req);
    if (auto r = http::detail::fieldProblem(req.headers, parser.version())) {
      refused(r);
      return 0;
    }
    if (auto r = http::detail::framingProblem(req.headers, parser.version())) {
      refused(r);
      return 0;
    }
    if (req.path.empty() || req.path[0] != '/') return 0;
    http::ServerResponse problem;
    if (const auto* route = routes().Resolve(req, problem)) {
      check(route->segments.size() >= 1);
      for (const auto& [name, value] : req.path_params) {
        check(value.find('/') == std::string::npos && value.find('\0') == std::string::npos);
        check(value != "." && value != "..");
      }
    } else {
      check(problem.status == 400 || problem.status == 404 || problem.status == 405);
    }

    const bool chunked = parser.chunked();
    const auto declared = parser.content_length();
    if (!parser.is_done()) {
      if (declared && *declared > kBodyLimit) return 0;  // 413 before any body byte
      parser.body_limit(kBodyLimit);
      parser.limitChunkExtensions(kHeadLimit);
      bhttp::read(stream, buffer, parser, ec);
      if (ec) {
        refused(http::detail::readProblem(ec, false, unparsed(buffer), kBodyLimit));
        return 0;
      }
    }
    const std::string& body = parser.body();
    check(body.size() <= kBodyLimit);
    if (!chunked && declared) check(body.size() == *declared);
    if (!chunked && !declared) check(body.empty());
    if (!parser.keep_alive()) return 0;
  }
  return 0;
}
