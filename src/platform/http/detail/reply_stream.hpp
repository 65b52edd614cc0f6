// A streamed reply as its stream function writes it, on a stream thread:
// each piece framed and sent through the connection's strand while the
// thread waits. Only the server's own sources include it.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/http/detail/reply_framing.hpp"
#include "platform/http/detail/server_conn.hpp"
#include "platform/http/server.hpp"

namespace veltra::http::detail {

class streamImpl final : public ResponseStream {
 public:
  streamImpl(std::shared_ptr<serverConn> conn, const ServerResponse& response, const Context& ctx,
             const std::atomic<bool>& shutting_down, bool chunked, bool head_request)
      : conn_(std::move(conn)),
        frame_(response, chunked, head_request),
        ctx_(ctx),
        shutting_down_(shutting_down) {}

  Error WriteHead(int status, const Headers& headers) override;
  Error Write(std::string_view data) override;
  void DeferHead(int status, const Headers& headers) override;
  Error WriteLast(std::string_view data) override;
  void Abort() override;

  bool ClientGone() const override;
  bool ShuttingDown() const override { return shutting_down_.load(); }
  const Context& context() const override { return ctx_; }

  // Ends the body. True when the connection may carry another request.
  bool Finish();

 private:
  Error send();

  std::shared_ptr<serverConn> conn_;
  replyFramer frame_;
  const Context& ctx_;
  const std::atomic<bool>& shutting_down_;
  bool aborted_ = false;
  bool failed_ = false;
};

}  // namespace veltra::http::detail
