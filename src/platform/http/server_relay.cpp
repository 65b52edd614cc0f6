// The server's side of a relayed reply (detail/relay.hpp): the
// connection's strand, its body reader, the reply's framing and the stream
// budget lent to the reverse proxy's upstream leg. Its idle upstream
// connections are kept in reverse_proxy_pool.cpp.
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "platform/http/detail/server_impl.hpp"

namespace veltra::http {

using detail::busyReply;
using detail::clientGoneError;

// A stream slot taken by holdStream() is given back here, so it is held until this object goes,
// whichever way the relay ended.
Server::Impl::relayConnImpl::~relayConnImpl() {
  if (holds_stream_) server_.releaseStream();
  // The framer's room goes back to the connection for its next relay,
  // unless a large reply grew it.
  frame_.out.clear();
  // clear() leaves the capacity as it was, so this test still sees how far the reply grew the
  // buffer.
  if (frame_.out.capacity() <= detail::relayScratch::kKept) {
    frame_.out.swap(c_->relay_scratch.reply_out);
  }
}

// Returns nothing on success and a ready busy reply when the budget is spent. Calling it again is
// harmless: one relay takes at most one slot, matching the single release in the destructor.
std::optional<ServerResponse> Server::Impl::relayConnImpl::holdStream() {
  if (holds_stream_) return std::nullopt;
  if (!server_.holdStream()) return busyReply("the server has no room for another stream");
  holds_stream_ = true;
  return std::nullopt;
}

asio::any_io_executor Server::Impl::relayConnImpl::executor() { return c_->socket.get_executor(); }

tcp::socket Server::Impl::relayConnImpl::newSocket() {
  // Every context of this server is an io_context.
  return tcp::socket(static_cast<asio::io_context&>(
      asio::query(c_->socket.get_executor(), asio::execution::context)));
}

asio::awaitable<Result<std::string>> Server::Impl::relayConnImpl::readBody() {
  if (!body_) co_return std::string();
  co_return co_await body_->ReadOnStrand();
}

// A request without a body reader counts as done, so it neither holds back the watch nor forces a
// close.
bool Server::Impl::relayConnImpl::bodyDone() const { return !body_ || body_->Done(); }

std::string Server::Impl::relayConnImpl::bufferedBody() {
  return body_ ? body_->TakeBuffered() : std::string();
}

asio::awaitable<Error> Server::Impl::relayConnImpl::writeHead(int status, const Headers& headers) {
  if (frame_.headBuilt()) co_return Error();
  // Must come before the head is built, since closeIfBodyUnread() does nothing afterwards.
  closeIfBodyUnread();
  frame_.head(status, headers);
  co_return co_await send();
}

// Builds the head without sending it, so that a later send can carry it together with body bytes.
void Server::Impl::relayConnImpl::deferHead(int status, const Headers& headers) {
  closeIfBodyUnread();
  frame_.head(status, headers);
}

asio::awaitable<Error> Server::Impl::relayConnImpl::flush() { co_return co_await send(); }

asio::awaitable<Error> Server::Impl::relayConnImpl::write(std::string_view data) {
  if (aborted_) co_return clientGoneError();
  // False from the framer means that nothing has to go out now, which the caller sees as success.
  if (!frame_.body(data)) co_return Error();
  co_return co_await send();
}

asio::awaitable<Error> Server::Impl::relayConnImpl::writeLast(std::string_view data) {
  if (aborted_) co_return clientGoneError();
  if (!frame_.last(data)) co_return Error();
  co_return co_await send();
}

// An empty optional means that bytes are left over: the framer has already taken the data, so the
// caller awaits flush() and must not write it again. An Error, empty or not, is the final result.
std::optional<Error> Server::Impl::relayConnImpl::writeAtOnce(std::string_view data, bool last) {
  if (aborted_) return clientGoneError();
  if (!(last ? frame_.last(data) : frame_.body(data))) return Error();
  return flushAtOnce();
}

// send() without its wait: what the socket does not take at once stays in
// the framer's room for flush().
std::optional<Error> Server::Impl::relayConnImpl::flushAtOnce() {
  if (aborted_ || failed_) return clientGoneError();
  if (frame_.out.empty()) return Error();
  if (c_->isGone()) {
    failed_ = true;
    return clientGoneError();
  }
  auto& socket = c_->socket;
  // On a blocking socket write_some could stall the I/O thread, so everything is left to flush().
  if (!socket.non_blocking()) return std::nullopt;
  beast::error_code ec;
  const size_t sent = socket.write_some(asio::buffer(frame_.out), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return std::nullopt;
  if (ec) {
    frame_.out.clear();
    failed_ = true;
    c_->markGone();
    return clientGoneError();
  }
  // With 1000 bytes queued and 600 taken, the first 600 are erased and flush() sends the other
  // 400; without the erase the client would get the 600 twice.
  if (sent < frame_.out.size()) {
    frame_.out.erase(0, sent);
    return std::nullopt;
  }
  frame_.out.clear();
  return Error();
}

void Server::Impl::relayConnImpl::abort() {
  if (aborted_) return;
  aborted_ = true;
  closeSocket(*c_);
  c_->markGone();
}

void Server::Impl::relayConnImpl::watchClient() {
  // The watch reads from the same socket and buffer as the body reader, so it waits until the body
  // is done, and a second one is never started.
  if (c_->watch_pending || (body_ && !body_->Done())) return;
  c_->watch_stop = false;
  c_->startWatch(c_);
}

asio::awaitable<void> Server::Impl::relayConnImpl::offload(std::function<void()> fn) {
  std::exception_ptr failure;
  // fn and failure are captured by reference: they live in this coroutine's frame, which stays
  // suspended until the posted handler resumes it.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        auto ex = asio::get_associated_executor(handler, c_->socket.get_executor());
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        server_.pool.Submit([&fn, &failure, h, ex] {
          try {
            fn();
          } catch (...) {
            failure = std::current_exception();
          }
          // Resumes on the connection's own context, not on the pool thread, so the code after the
          // await may touch connection state again.
          asio::post(ex, [h]() mutable { std::move (*h)(); });
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

// False keeps the request loop from taking another request on this connection.
asio::awaitable<bool> Server::Impl::relayConnImpl::finish() {
  if (aborted_ || failed_) co_return false;
  bool must_send = false;
  const bool reusable = frame_.finish(must_send);
  if (must_send) {
    if (co_await send()) co_return false;
  }
  co_return reusable;
}

void Server::Impl::relayConnImpl::closeIfBodyUnread() {
  if (!frame_.headBuilt() && body_ && !body_->Done()) frame_.closeAfter();
}

asio::awaitable<Error> Server::Impl::relayConnImpl::send() {
  if (aborted_ || failed_) co_return clientGoneError();
  if (frame_.out.empty()) co_return Error();
  if (c_->isGone()) {
    failed_ = true;
    co_return clientGoneError();
  }
  const auto ec = co_await server_.writeAll(*c_, frame_.out);
  // Anything added to the buffer while the write was suspended would be lost here, so sends and
  // writes must not overlap.
  frame_.out.clear();
  if (ec) {
    failed_ = true;
    c_->markGone();
    co_return clientGoneError();
  }
  co_return Error();
}

}  // namespace veltra::http
