// The frame reader of the daemon's event streams (the session event stream
// and the sessions collection): it collects the "data" lines of each
// server-sent-event frame and hands the frame's data, checked to be UTF-8,
// to a frame handler. Lines come from the event-stream reading of the
// operation pipeline ("\n" ends a line, one "\r" before it dropped).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "daemon/core/rpc/operation.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "platform/http/sse.hpp"

namespace veltra::daemon {

// The data of one frame may hold as much as one line: 1 MiB and one byte,
// counting the "\n" after each data line.
inline constexpr size_t kMaxSSEFrameData = http::kMaxEventStreamLine;

// Receives the data of one frame (its data lines joined by "\n"); the view is
// valid only during the call. An error ends the scan unchanged.
using sseFrameHandler = FunctionRef<Error(std::string_view data)>;

// Whether a frame's data is checked to be UTF-8 before it is handed over.
// A handler whose own strict reading refuses any data that is not (a JSON
// parse) may take it unchecked, reading the bytes once instead of twice;
// it must then, where that reading fails, give sseDataError(data) when
// that is an error, as the check would have before it.
enum class sseData : bool { checked, unchecked };
// The error of data that is not UTF-8 (StreamMalformed "SSE data is not
// UTF-8"); none for data that is.
Error sseDataError(std::string_view data);

// Turns lines into frames. "data:" lines add their remainder (without one
// leading space) and a "\n"; other non-empty lines (comments, "event:",
// "id:", "retry:", anything else) are ignored; an empty line ends a frame
// that has data. The context is checked before each line.
//
// Failures: StreamMalformed "SSE frame exceeds the byte limit" when the
// data would pass kMaxSSEFrameData, StreamMalformed "SSE data is not UTF-8";
// at the end of input a frame begun but not ended gives ErrUnexpectedEOF,
// which the stream classification makes transient.
class sseFrameScanner final : public lineHandler {
 public:
  sseFrameScanner(const Context& ctx, sseFrameHandler onFrame, sseData data = sseData::checked)
      : ctx_(ctx), onFrame_(onFrame), check_(data == sseData::checked) {}

  Error Line(std::string_view line) override;
  // The end of the body: scanErr (a read failure) is returned as it is;
  // at the end of input a frame in progress is an unexpected end.
  Error End(const Error& scanErr) override;
  // Called once the stream has been accepted, before the first line.
  Error Open() override { return onOpen ? onOpen() : Error(); }
  // A frame of one data line is handed over as that line's own bytes while
  // they stay valid; only a frame whose lines outlive their chunk is copied.
  void ChunkBegin(std::string_view chunk) override { chunk_ = chunk; }
  void ChunkEnd() override;

  // Set before the stream opens: runs at Open.
  std::function<Error()> onOpen;

 private:
  // Copies the held line into data_, as any other data line would be.
  void keepHeld();

  const Context& ctx_;
  sseFrameHandler onFrame_;
  bool check_;
  std::string_view chunk_;  // the chunk whose lines are being handed over
  // The frame's only data line so far, its value inside chunk_, not copied.
  std::string_view held_;
  bool holding_ = false;
  std::string data_;    // the data lines copied, each with its "\n"
  bool begun_ = false;  // a data line was seen since the last frame ended
};

// Opens an event stream with op (scanEventStream with the event streams'
// line limit and the content type checked) and hands each frame to onFrame.
// errorLimit bounds the error body of a refusal (0 reads none); subscribed,
// when set, runs once the daemon has accepted the stream. Returns nothing
// when the daemon closed the stream at a frame boundary, else the error as
// it came (not yet classified: callers pass it through
// classifyStreamFailure).
Error scanSSEFrames(const Context& ctx, Connection* conn, const operation& op, size_t errorLimit,
                    sseFrameHandler onFrame, const std::function<void()>& subscribed = {},
                    sseData data = sseData::checked);

// The same reading over a body held in memory (tests, fuzzing, recorded
// streams): lines split as the stream's reader splits them, the last line
// finished when it has no line end.
Error scanSSEBody(const Context& ctx, std::string_view body, sseFrameHandler onFrame,
                  sseData data = sseData::checked);

}  // namespace veltra::daemon
