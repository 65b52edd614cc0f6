// A reply relayed on the connection's own I/O thread (the reverse proxy's
// upstream leg): the server lends the relay its connection's strand, the
// request body's reader, the reply's framing and its idle upstream
// connections. Only the server's sources and reverse_proxy.cpp include it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/reverse_proxy.hpp"
#include "platform/http/server.hpp"

namespace veltra::http::detail {

// A field of a reply head being relayed: the parser's name for it
// (unknown where it has none), and where its name and then its value lie in
// the text that holds the head's fields.
struct parsedField {
  boost::beast::http::field known;
  uint32_t at;
  uint32_t name_size;
  uint32_t value_size;
};

// What a relay builds its upstream request in and reads the reply into,
// kept by the client connection from one relay to the next (a relay at a
// time uses it): the next request's texts take the room the last one's
// left, so that a small exchange allocates next to nothing of its own.
struct relayScratch {
  ProxyRequest request;
  std::string head;  // the request's head for upstream
  std::string key;   // its idle connections' key
  // What key was made of: the proxy, its generation and the upstream.
  struct keyParts {
    uint64_t proxy = 0;
    uint64_t generation = 0;
    uint16_t port = 0;
    std::string host;
  } key_parts;
  boost::beast::flat_buffer buffer;
  std::unique_ptr<char[]> piece;
  size_t piece_size = 0;
  Headers reply_headers;
  // The fields of the reply head parsed last, and their texts.
  std::vector<parsedField> reply_fields;
  std::string reply_text;
  std::vector<uint32_t> reply_order;  // the order its fields pass on in
  // The names listed in the Connection fields of the head being relayed,
  // as views of the head's own texts.
  std::vector<std::string_view> listed;
  // The holder of the last relay's upstream socket (closed, or moved to
  // the idle ones), for the next relay's when nothing else holds it.
  std::shared_ptr<boost::asio::ip::tcp::socket> socket;
  // The room of the reply's bytes to the client (the head, framing and
  // pieces of a relayed reply), lent to the relay's framer.
  std::string reply_out;

  // Once a relay is over: what a large exchange grew is given back, and
  // what was left unread is dropped.
  void settle() {
    buffer.clear();
    listed.clear();  // views of texts that the relay's end lets go
    if (buffer.capacity() > kKept) buffer.shrink_to_fit();
    if (piece_size > kKept) {
      piece.reset();
      piece_size = 0;
    }
    // Swapped, not assigned: an empty text moved in keeps the room.
    if (head.capacity() > kKept) std::string().swap(head);
    if (reply_text.capacity() > kKept) std::string().swap(reply_text);
    if (reply_fields.capacity() * sizeof(parsedField) > kKept) {
      std::vector<parsedField>().swap(reply_fields);
      std::vector<uint32_t>().swap(reply_order);
    }
    if (fieldsRoom(request.headers) > kKept) request.headers = Headers();
    if (fieldsRoom(reply_headers) > kKept) reply_headers = Headers();
  }
  static constexpr size_t kKept = 8 << 10;

 private:
  static size_t fieldsRoom(const Headers& fields) {
    size_t room = fields.capacity() * sizeof(HeaderField);
    for (const auto& f : fields) room += f.name.capacity() + f.value.capacity();
    return room;
  }
};

// Sets field n of fields (the next after those set) to name and value,
// reusing the texts an earlier exchange left there.
inline void setField(Headers& fields, size_t n, std::string_view name, std::string_view value) {
  if (n < fields.size()) {
    fields[n].name.assign(name);
    fields[n].value.assign(value);
  } else {
    fields.push_back(HeaderField{std::string(name), std::string(value)});
  }
}

// What the connection offers a relay. Every call is made on the connection's
// strand, one at a time; the awaitable ones resume there.
class relayConn {
 public:
  virtual ~relayConn() = default;

  // Counts the relay against the server's budget of streamed replies
  // (ServerOptions::max_streams) until it ends. Asked before anything goes
  // upstream: a refusal is the answer to send instead, and nothing of the
  // request may be forwarded.
  virtual std::optional<ServerResponse> holdStream() = 0;

  // The connection's strand.
  virtual boost::asio::any_io_executor executor() = 0;
  // A socket of the server's I/O context, for an upstream connection.
  virtual boost::asio::ip::tcp::socket newSocket() = 0;

  // The next piece of a stream_body request's body; empty once all of it
  // has been read (as BodyReader::Read).
  virtual boost::asio::awaitable<Result<std::string>> readBody() = 0;
  virtual bool bodyDone() const = 0;
  // What of the body the connection has already received, taken at once
  // with no read (so that it can leave with the request's head); empty when
  // nothing is there yet. A malformed body fails the next readBody.
  virtual std::string bufferedBody() = 0;

  // The reply, as ResponseStream says, each write sent before it resumes.
  virtual boost::asio::awaitable<Error> writeHead(int status, const Headers& headers) = 0;
  virtual void deferHead(int status, const Headers& headers) = 0;
  // Sends a deferred head now (nothing when none waits).
  virtual boost::asio::awaitable<Error> flush() = 0;
  virtual boost::asio::awaitable<Error> write(std::string_view data) = 0;
  virtual boost::asio::awaitable<Error> writeLast(std::string_view data) = 0;
  virtual void abort() = 0;

  // The same as flush (no data), write or writeLast (last), with no wait
  // and no coroutine of its own, for a relay that passes many pieces: the
  // bytes are framed and sent as far as the client's socket takes them at
  // once. The result when that is all (sent whole, or failed); none when
  // some is left, which flush() then sends. Only where writesAtOnce says
  // so (a connection that must do more first, as tell a hook, does not).
  virtual bool writesAtOnce(bool last) const = 0;
  virtual std::optional<Error> flushAtOnce() = 0;
  virtual std::optional<Error> writeAtOnce(std::string_view data, bool last) = 0;

  // Begins watching for the client going away (which ends the request's
  // context), once the request has gone upstream or the relay is about to
  // wait for anything else: a reply that leaves at once needs no watch.
  // Nothing while the client's body is still being read.
  virtual void watchClient() = 0;

  // Runs fn on a handler thread, where it may block, and resumes on the
  // strand once it has returned.
  virtual boost::asio::awaitable<void> offload(std::function<void()> fn) = 0;

  // The connection's read buffer and body piece for the upstream reply.
  virtual relayScratch& scratch() = 0;

  // Idle upstream connections kept by the server for reuse, by key.
  virtual std::optional<boost::asio::ip::tcp::socket> takeIdle(const std::string& key) = 0;
  virtual void putIdle(const std::string& key, boost::asio::ip::tcp::socket socket) = 0;
};

class relay {
 public:
  virtual ~relay() = default;
  // Answers in through conn; the request and conn outlive the call.
  virtual boost::asio::awaitable<void> run(const ServerRequest& in, relayConn& conn) = 0;
};

}  // namespace veltra::http::detail
