// The editor adapter's JSON-RPC line handling fed arbitrary input split at
// line feeds: each line is checked and dispatched as the read loop does it
// (the daemon is never reached), and every line written back must be one
// valid JSON-RPC answer: "jsonrpc" "2.0", an id that is a string, a number
// or null, and exactly one of "result" and an error object with an integer
// code, a message and a "reason" in its data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acp/detail/adapter.hpp"
#include "acp/detail/rpc.hpp"
#include "acp/detail/writer.hpp"
#include "platform/json/reader.hpp"
#include "platform/sys/stream.hpp"

namespace {

namespace acp = veltra::acp::detail;
namespace json = veltra::json;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkAnswer(std::string_view line) {
  auto doc = json::Parse(line);
  check(doc.ok());
  json::Value root = doc->Root();
  check(root.IsObject());
  auto version = root.Find("jsonrpc");
  check(version && version->StringEquals("2.0"));
  auto id = root.Find("id");
  check(id && (id->IsString() || id->IsNumber() || id->IsNull()));
  auto result = root.Find("result");
  auto error = root.Find("error");
  check(result.has_value() != error.has_value());
  if (error) {
    check(error->IsObject());
    auto code = error->Find("code");
    check(code && code->IsIntegerText());
    auto message = error->Find("message");
    check(message && message->IsString());
    auto data = error->Find("data");
    check(data && data->IsObject());
    auto reason = data->Find("reason");
    check(reason && reason->IsString());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  veltra::sys::StringWriter out;
  acp::writer w(out);
  auto [ctx, cancel] = veltra::WithCancel(veltra::Context::Background());
  {
    acp::adapter a(
        ctx, cancel, w,
        [](const veltra::Context&,
           std::string_view) -> veltra::Result<std::unique_ptr<veltra::acp::Backend>> {
          __builtin_trap();  // no line may reach the daemon here
        },
        "token", nullptr, acp::defaultMethods());
    size_t start = 0;
    while (start <= input.size()) {
      size_t nl = input.find('\n', start);
      if (nl == std::string_view::npos) nl = input.size();
      std::string line(input.substr(start, nl - start));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      acp::parsed p = acp::parse(std::move(line));
      if (p.err) {
        if (!p.errID.empty()) a.respond(p.errID, {}, p.err);
      } else {
        a.handle(p.req, "dev");
      }
      start = nl + 1;
    }
    // Every request task ends (release cancels the context), then the
    // writer drains what they queued and stops.
    a.release();
    w.run(ctx);
  }
  const std::string text = out.str();
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    checkAnswer(std::string_view(text).substr(start, nl - start));
  }
  check(start == text.size());
  return 0;
}
