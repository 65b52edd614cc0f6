// The client's HTTP/1.1 reply reader fed arbitrary bytes: once whole and
// once cut in two at a place the first byte picks. However the input is cut,
// the reader must reach the same end with the same head and body, and a
// body it hands over never holds more than the input did.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/detail/reply_parser.hpp"

namespace {

using namespace veltra;
using http::detail::replyParser;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

class keepSink final : public http::detail::Sink {
 public:
  Error OnHeaders(const http::Response&) override { return Error(); }
  Error OnData(std::string_view chunk) override {
    body.append(chunk);
    return Error();
  }
  std::string body;
};

struct outcome {
  replyParser::Step step;
  int status;
  size_t fields;
  std::string body;
  size_t consumed;  // of all the input, when done
};

outcome run(std::string_view input, size_t cut, bool head) {
  keepSink sink;
  replyParser parser(sink, head);
  replyParser::Step step = parser.Feed(input.substr(0, cut));
  size_t consumed = 0;
  if (step == replyParser::Step::kDone) {
    consumed = parser.Consumed();
  } else if (step == replyParser::Step::kMore && cut < input.size()) {
    step = parser.Feed(input.substr(cut));
    if (step == replyParser::Step::kDone) consumed = cut + parser.Consumed();
  }
  if (step == replyParser::Step::kMore) {
    step = parser.Finish();
    if (step == replyParser::Step::kDone) consumed = input.size();
  }
  return {step, parser.Status(), parser.Head().headers.size(), std::move(sink.body), consumed};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool head = (data[0] & 0x80) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = input.empty() ? 0 : (data[0] & 0x7f) % (input.size() + 1);
  outcome whole = run(input, input.size(), head);
  outcome split = run(input, cut, head);
  check(whole.step == split.step);
  check(whole.body.size() <= input.size());
  if (whole.step == replyParser::Step::kDone || whole.step == replyParser::Step::kMore) {
    check(whole.status == split.status);
    check(whole.fields == split.fields);
    check(whole.body == split.body);
    check(whole.consumed == split.consumed);
  }
  return 0;
}
