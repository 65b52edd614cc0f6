// The body of a stream_body request (detail/body_reader.hpp): each read
// posted to the connection's strand, a "100 Continue" sent before the first
// when the client waits for one, and the watch for the client's leaving
// begun once the body has been read; and the reading of a body ahead of its
// handler on the strand (Server::Impl::readAhead).
#include "platform/http/detail/body_reader.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <utility>

#include "platform/http/detail/server_impl.hpp"

namespace veltra::http {

namespace detail {

bool bodyFramingFailed(const beast::error_code& ec) {
  return ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

Result<std::string> bodyReaderImpl::Read() {
  if (!ahead_.empty()) return std::exchange(ahead_, std::string());
  if (failure_) return failure_;
  if (done_) return std::string();
  {
    std::scoped_lock lock(conn_->mu);
    if (conn_->gone || conn_->dead) return clientGoneError();
    pending_ = true;
  }
  asio::post(conn_->socket.get_executor(), [this] { start(); });
  std::unique_lock lock(conn_->mu);
  conn_->cv.wait(lock, [&] { return !pending_ || conn_->dead; });
  if (pending_) {
    failure_ = clientGoneError();
    return failure_;
  }
  return outcome();
}

asio::awaitable<Result<std::string>> bodyReaderImpl::ReadOnStrand() {
  if (!ahead_.empty()) co_return std::exchange(ahead_, std::string());
  if (failure_) co_return failure_;
  if (done_) co_return std::string();
  {
    std::scoped_lock lock(conn_->mu);
    if (conn_->gone || conn_->dead) co_return clientGoneError();
    pending_ = true;
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto ex = asio::get_associated_executor(handler, conn_->socket.get_executor());
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        resume_ = [h, ex] { asio::post(ex, [h]() mutable { std::move (*h)(); }); };
        start();
      },
      asio::use_awaitable);
  co_return outcome();
}

std::string bodyReaderImpl::TakeBuffered() {
  if (!ahead_.empty()) return std::exchange(ahead_, std::string());
  if (failure_ || done_ || send_continue_ || conn_->buffer.size() == 0) return {};
  beast::error_code ec;
  while (conn_->buffer.size() > 0 && !parser_.is_done()) {
    const size_t used = parser_.put(conn_->buffer.data(), ec);
    conn_->buffer.consume(used);
    if (ec == bhttp::error::need_more) {
      ec = {};
      break;
    }
    if (ec || used == 0) break;
  }
  if (ec) {
    read_ec_ = ec;
    static_cast<void>(outcome());  // keeps the failure for the next read
    // A client whose body broke its framing is still there to be told.
    if (!bodyFramingFailed(ec)) conn_->markGone();
    return {};
  }
  std::string piece = std::move(parser_.body());
  parser_.body().clear();
  if (parser_.is_done()) {
    done_ = true;
    conn_->watch_stop = false;
    conn_->startWatch(conn_);
  }
  return piece;
}

void bodyReaderImpl::start() {
  if (send_continue_) {
    send_continue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    conn_->write_limit.arm(*conn_, std::chrono::steady_clock::now() + conn_->options.write_timeout);
    asio::async_write(conn_->socket, asio::buffer(kContinue.data(), kContinue.size()),
                      [this](beast::error_code ec, size_t) {
                        conn_->write_limit.disarm(ec);
                        if (ec) return finish(ec);
                        readSome();
                      });
    return;
  }
  readSome();
}

void bodyReaderImpl::readSome() {
  const auto limit = timeout_.value_or(conn_->options.read_timeout);
  if (deadline_) {
    conn_->read_limit.arm(*conn_, *deadline_);
  } else if (limit.count() > 0) {
    conn_->read_limit.arm(*conn_, std::chrono::steady_clock::now() + limit);
  }
  bhttp::async_read_some(conn_->socket, conn_->buffer, parser_,
                         [this](beast::error_code ec, size_t) { finish(ec); });
}

void bodyReaderImpl::finish(beast::error_code ec) {
  conn_->read_limit.disarm(ec);
  std::string piece;
  if (!ec) {
    piece = std::move(parser_.body());
    parser_.body().clear();
  }
  const bool done = !ec && parser_.is_done();
  // A read that gave only framing (a chunk's size line, its line end)
  // reads on: an empty piece means the end of the body.
  if (!ec && !done && piece.empty()) {
    readSome();
    return;
  }
  if (ec && !bodyFramingFailed(ec)) conn_->markGone();
  if (done) {
    // Now the connection may watch for the client going away.
    conn_->watch_stop = false;
    conn_->startWatch(conn_);
  }
  {
    std::scoped_lock lock(conn_->mu);
    read_ec_ = ec;
    piece_ = std::move(piece);
    done_ = done;
    pending_ = false;
  }
  conn_->cv.notify_all();
  if (auto resume = std::exchange(resume_, nullptr)) resume();
}

Result<std::string> bodyReaderImpl::outcome() {
  if (read_ec_) {
    if (bodyFramingFailed(read_ec_)) {
      failure_ = MakeError<MalformedBodyError>(read_ec_.message());
    } else {
      failure_ = Errorf("read the request body: {}", read_ec_.message());
    }
    return failure_;
  }
  return std::move(piece_);
}

}  // namespace detail

asio::awaitable<void> Server::Impl::readAhead(const std::shared_ptr<serverConn>& c,
                                              bodyReaderImpl& body, uint64_t want) {
  setGathering(*c, true);
  body.SetDeadline(std::chrono::steady_clock::now() + options.read_timeout);
  // What came with the head is taken with no read: a small body mostly
  // did, and then no read is started at all.
  std::string ahead = body.TakeBuffered();
  while (ahead.size() < want) {
    auto piece = co_await body.ReadOnStrand();
    if (!piece.ok() || piece->empty()) break;
    if (ahead.empty()) {
      ahead = std::move(*piece);
    } else {
      ahead.append(*piece);
    }
  }
  body.SetDeadline(std::nullopt);
  body.SetAhead(std::move(ahead));
  setGathering(*c, false);
}

ServerResponse Server::Impl::bodyProblem(serverConn& c, beast::error_code ec) {
  const auto data = c.buffer.cdata();
  const std::string_view unparsed(static_cast<const char*>(data.data()), data.size());
  if (auto problem = detail::readProblem(ec, false, unparsed, 0)) return std::move(*problem);
  return ServerResponse::Problem(400, "bad_request",
                                 "the request body ended before its framing did");
}

}  // namespace veltra::http
