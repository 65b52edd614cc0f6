// decodeRequired (parse, whole-tree presence check, ordinary decoding) on a
// ~1 MiB session reply and a ~1 MiB page of the sessions list, each beside
// the plain parse of the same bytes by the JSON reader alone and the codec's
// ordinary decoding without checks. At the end the ratios to the parse are
// printed, each the median over interleaved rounds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/core/rpc/decode.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "protocol/records_session.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace json = veltra::json;
namespace protocol = veltra::protocol;

// Two replies are built from seeded prose, encoded with the project's own codec and kept as
// strings, so the three kinds of benchmark read identical bytes. Prose, ID and Entry supply the
// parts, SessionBody and PageBody grow a value until its encoding reaches kTarget, and Session and
// Page hold the results for the whole run. main asks for both sizes first, which builds the bodies
// before anything is timed, then pairs the benchmarks by name for RunInterleaved. The target,
// 1,048,576 bytes, is a floor that a body may overshoot.
constexpr size_t kTarget = size_t{1} << 20;

// Varied prose with the escapes a transcript carries (quotes, line breaks, a
// tab), the same for the same seed.
std::string Prose(size_t n, size_t seed) {
  static constexpr std::string_view kWords[] = {
      "the",    "daemon", "answered", "with",   "a",       "\"quoted\"", "line\n",
      "while",  "tool",   "output",   "kept",   "flowing", "into\t",     "context",
      "parser", "reads",  "every",    "member", "once",    "and",        "moves on"};
  // The multiplication spreads neighbouring seeds far apart, and the added 1 keeps seed 0 from
  // starting at a zero state. Unsigned arithmetic wraps, so overflow here is well defined.
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  std::string out;
  // The last word may run past n: the longest has 8 characters plus a space, so a text of n - 1
  // ends at n + 8 at most, and the spare 16 avoids a reallocation.
  out.reserve(n + 16);
  while (out.size() < n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The index is taken from the high bits because the low bits of a linear congruential
    // generator repeat with short periods.
    out += kWords[(state >> 33) % std::size(kWords)];
    out += ' ';
  }
  return out;
}

// Pads the number with zeros to 12 digits, so IDs with the same prefix keep one length for any i
// below 10^12: entry 7 ends in 000000000007.
std::string ID(std::string_view prefix, size_t i) {
  return fmt::format("{}-0190a3b4-5c6d-7e8f-{:012}", prefix, i);
}

// Kinds cycle user, assistant, tool, and each such run of three shares one turn and one input.
// Entry 5 is a tool entry (5 % 3 = 2) of turn 1 (5 / 3 = 1).
protocol::HistoryEntry Entry(size_t i) {
  protocol::HistoryEntry e;
  e.ID = ID("entry", i);
  e.Kind = i % 3 == 0 ? "user" : (i % 3 == 1 ? "assistant" : "tool");
  e.Position = static_cast<int64_t>(i);
  e.ContentComplete = true;
  e.CreatedAt = "2024-05-01T12:00:00.123Z";
  e.TurnID = ID("turn", i / 3);
  e.InputID = ID("input", i / 3);
  // Encoding the prose escapes its quotes, line breaks and tabs and supplies the surrounding
  // quotes, which is why the literal below has none around the text. The prose aims at 300 to 499
  // characters, depending on i.
  auto text = json::Encode(Prose(300 + i % 200, i));
  e.Content.push_back({R"({"type":"text","text":)" + *text + "}"});
  if (e.Kind == "tool") {
    e.Tool = protocol::HistoryEntryTool{"shell", std::nullopt, "done", "Run tests", ID("call", i)};
    e.Content.push_back({R"({"type":"output","exit_code":0,"lines":[1,2,3]})"});
  }
  return e;
}

std::string SessionBody() {
  protocol::Session s;
  s.ID = ID("session", 1);
  s.RootID = s.ID;
  s.Name = "Benchmark session";
  s.Workspace = "/home/user/project";
  s.Role = "main";
  s.Revision = "r1";
  s.FamilyRevision = "f1";
  s.History.HighWater = 1;
  for (size_t i = 0; i < 40; ++i) {
    protocol::ShellCommand c;
    c.ID = ID("shell", i);
    c.Command = "make test";
    c.Delivery = "queued";
    c.Status = "done";
    c.ExitCode = 0;
    c.Output = Prose(4000, i);
    // Counts the output before JSON escaping, so it must be read after Output is filled and is
    // smaller than the bytes that the output takes in the body.
    c.OutputBytes = static_cast<int64_t>(c.Output.size());
    s.ShellCommands.push_back(std::move(c));
  }
  for (size_t i = 0; i < 50; ++i) {
    protocol::ToolProgress p;
    p.CallID = ID("call", i);
    p.Intent = "edit";
    p.Name = "apply_patch";
    p.Phase = "running";
    p.Preview = protocol::ProgressPreview{static_cast<int64_t>(i), Prose(200, i)};
    p.ToolCallID = ID("tool", i);
    s.CurrentProgress.push_back(std::move(p));
  }
  std::string body;
  for (size_t i = 0;; ++i) {
    s.History.Items.push_back(Entry(i));
    // Each size check encodes the whole session again, so it runs only at i = 0, 64, 128 and so
    // on, with 1, 65 or 129 entries in place. The body kept is the encoding that passed the
    // target, so no entry is added after it.
    if (i % 64 == 0) {
      body = *json::Encode(s);
      if (body.size() >= kTarget) break;
    }
  }
  return body;
}

std::string PageBody() {
  protocol::SessionPage page;
  page.Next = "cursor-next";
  std::string body;
  for (size_t i = 0;; ++i) {
    protocol::SessionSummary s;
    s.ID = ID("session", i);
    // Sessions come in families of four under the first one: session 6 has root 4, depth 2 and the
    // role child, while session 4 is its own root at depth 0. Since i % 4 never exceeds i, the
    // unsigned subtraction cannot wrap.
    s.RootID = ID("session", i - i % 4);
    s.Name = fmt::format("Session {}", i);
    s.AutomaticName = "Refactor the parser";
    s.Workspace = "/home/user/project";
    s.Role = i % 4 == 0 ? "main" : "child";
    s.Depth = static_cast<int64_t>(i % 4);
    s.CreatedAt = "2024-05-01T12:00:00Z";
    s.ActivityAt = "2024-05-01T12:30:00Z";
    s.Model = "model-large";
    s.Preview.Text = Prose(160, i);
    s.Preview.TranscriptCount = static_cast<int64_t>(i);
    s.Cursor = protocol::Cursor{"g1", static_cast<int64_t>(i * 10)};
    page.Items.push_back(std::move(s));
    if (i % 64 == 0) {
      body = *json::Encode(page);
      if (body.size() >= kTarget) break;
    }
  }
  return body;
}

// The static is built on the first call and then shared by reference, so the benchmarks neither
// rebuild nor copy the body.
const std::string& Session() {
  static const std::string body = SessionBody();
  return body;
}
const std::string& Page() {
  static const std::string body = PageBody();
  return body;
}

void Parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // The document lives for one iteration, so freeing its tree is timed along with building it.
    auto doc = json::Parse(body);
    if (!doc.ok()) state.SkipWithError(doc.error().Message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

template <typename T>
void DecodeRequired(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // A fresh value each time keeps an iteration from reusing strings and vectors that the
    // previous one allocated; its destruction is timed too.
    T out;
    veltra::Error err = veltra::daemon::decodeRequired(body, out);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The codec's ordinary decoding alone (parse, then decode without checks):
// what any typed reading of these bytes costs.
template <typename T>
void OrdinaryDecode(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    T out;
    veltra::Error err = json::Decode(body, out, {json::DecodeMode::Plain});
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_ParseSession(benchmark::State& state) { Parse(state, Session()); }
void BM_OrdinaryDecodeSession(benchmark::State& state) {
  OrdinaryDecode<protocol::Session>(state, Session());
}
void BM_DecodeRequiredSession(benchmark::State& state) {
  DecodeRequired<protocol::Session>(state, Session());
}
void BM_ParsePage(benchmark::State& state) { Parse(state, Page()); }
void BM_OrdinaryDecodePage(benchmark::State& state) {
  OrdinaryDecode<protocol::SessionPage>(state, Page());
}
void BM_DecodeRequiredPage(benchmark::State& state) {
  DecodeRequired<protocol::SessionPage>(state, Page());
}
BENCHMARK(BM_ParseSession);
BENCHMARK(BM_OrdinaryDecodeSession);
BENCHMARK(BM_DecodeRequiredSession);
BENCHMARK(BM_ParsePage);
BENCHMARK(BM_OrdinaryDecodePage);
BENCHMARK(BM_DecodeRequiredPage);

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  std::vector<Comparison> comparisons;
  // The second item completes the benchmark names, such as BM_Parse with Page, so it must match
  // the functions registered above.
  for (auto [what, name, bytes] : {std::tuple{"session reply", "Session", Session().size()},
                                   std::tuple{"session page", "Page", Page().size()}}) {
    const veltra::bench::Side parse{std::string("BM_Parse") + name,
                                    fmt::format("the reader's parse of the same {} bytes", bytes)};
    // Both comparisons of a body share the parse as their reference. A strict decoding of 6 ms
    // beside a parse of 3 ms would come out as 2.00x, just within the aim.
    comparisons.push_back({fmt::format("{}, strict", what),
                           {std::string("BM_DecodeRequired") + name, "decodeRequired"},
                           parse,
                           false,
                           "aim: 2.00x or less"});
    comparisons.push_back({fmt::format("{}, ordinary", what),
                           {std::string("BM_OrdinaryDecode") + name, "json::Decode, no checks"},
                           parse,
                           false,
                           ""});
  }
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
