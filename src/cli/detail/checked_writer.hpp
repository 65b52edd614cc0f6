// A writer that remembers its first failure and writes nothing after it, so
// that a failed write to a closed pipe is never lost however the command
// treats it.
#pragma once

#include <mutex>
#include <string_view>

#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::cli::detail {

class checkedWriter final : public sys::Writer {
 public:
  explicit checkedWriter(sys::Writer& wrapped) : wrapped_(wrapped) {}

  // Under the lock: after a failure, (0, that failure) without writing;
  // otherwise the wrapped write, a short count without an error becoming
  // "short write", and its error remembered.
  Result<size_t> Write(std::string_view data) override;
  // The remembered failure, empty while every write succeeded.
  Error Err() const;

 private:
  sys::Writer& wrapped_;
  mutable std::mutex mu_;
  Error err_;
};

}  // namespace veltra::cli::detail
