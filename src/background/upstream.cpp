/*
 * Adapts a shared daemon connection to the Upstream interface by forwarding each call to it, and
 * keeps that connection alive for as long as the adapter exists.
 */
#include "background/upstream.hpp"

namespace veltra::background {

namespace {

class connectionUpstream final : public Upstream {
 public:
  explicit connectionUpstream(std::shared_ptr<daemon::Connection> c) : c_(std::move(c)) {}
  Error Follow(const Context& ctx) override { return c_->Follow(ctx); }
  daemon::ConnectionSnapshot Snapshot() const override { return c_->Snapshot(); }
  // Overridden to hand on the connection's shared endpoint; the inherited version copies a
  // Snapshot on each call.
  std::shared_ptr<const daemon::ConnectionSnapshot> Endpoint() const override {
    return c_->Endpoint();
  }

 private:
  std::shared_ptr<daemon::Connection> c_;
};

}  // namespace

std::shared_ptr<Upstream> FromConnection(std::shared_ptr<daemon::Connection> connection) {
  return std::make_shared<connectionUpstream>(std::move(connection));
}

}  // namespace veltra::background
