// The active output of a running session, as a reset snapshot carries it,
// staged for replay: referenced output is fetched page by page into one
// private temporary file (never held whole in memory), then every output is
// replayed as "text" and "thinking" events of at most 64 KiB each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "platform/sys/fd.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

// Each replayed event carries at most this much text.
inline constexpr size_t kActiveOutputChunkBytes = 65536;
// The source is read through a buffer of this size.
inline constexpr size_t kActiveOutputReadBuffer = 4096;
// The temporary file's name in the temporary directory ($TMPDIR or /tmp),
// followed by a random suffix.
inline constexpr std::string_view kActiveOutputFilePrefix = "veltra-active-output-";

struct stagedActiveOutput {
  protocol::ActiveOutput output;
  int64_t offset = 0;  // where a referenced output's text begins in the file
};

// Receives each event as its own (it may move from it).
using streamEventConsumer = FunctionRef<Error(StreamEvent& event)>;

// The outputs of one reset batch and the file their referenced text is in.
// The file is closed and removed by close() and by the destructor, so no
// file outlives its stage, whichever way the stream ends.
class activeOutputStage {
 public:
  activeOutputStage() = default;
  ~activeOutputStage() { close(); }
  activeOutputStage(const activeOutputStage&) = delete;
  activeOutputStage& operator=(const activeOutputStage&) = delete;

  // Appends one referenced output's text to the file, page by page ("read
  // active output"). Field errors: "repeated active output page", "active
  // output content identity", "active output content offset", "active
  // output content cutoff", "active output content completeness"; the
  // pipeline's errors unchanged. The file must exist.
  Error readReference(const Context& ctx, Connection* conn, const protocol::ActiveOutput& output);

  // Hands every output to consume as events in order: Type the output's
  // kind, TurnID its run, MessageID its message, SnapshotOrigin set; the last
  // event of an output (possibly with empty text) alone carries its elapsed
  // time. A multi-byte character is never split. The context is checked
  // before each character; an invalid byte is the field error "active output
  // UTF-8"; the consumer's error is returned unchanged.
  Error deliver(const Context& ctx, streamEventConsumer consume);

  // Closes and removes the file; safe to call more than once.
  void close();

  const std::vector<stagedActiveOutput>& outputs() const { return outputs_; }
  // The temporary file's path; empty without one.
  const std::string& path() const { return path_; }

 private:
  friend Error stageActiveOutput(const Context& ctx, Connection* conn,
                                 const std::vector<protocol::ActiveOutput>& outputs,
                                 activeOutputStage& stage);
  Error createFile();

  std::vector<stagedActiveOutput> outputs_;
  sys::UniqueFd file_;
  std::string path_;
};

// Stages outputs into stage (which must be empty): the temporary file is made
// at the first referenced output, each referenced output is read into it;
// on any failure the stage is closed and the error returned. An empty list
// stages nothing and makes no file.
Error stageActiveOutput(const Context& ctx, Connection* conn,
                        const std::vector<protocol::ActiveOutput>& outputs,
                        activeOutputStage& stage);

}  // namespace veltra::daemon
