// Parse throughput of the JSON reader on a ~1 MiB record-shaped document,
// against nlohmann::json (a full DOM) and simdjson's DOM parser on the same
// bytes, plus the codec decoding into records and encoding them back.
// At the end the ratios to the two references are printed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <simdjson.h>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace json = veltra::json;

// A record set shaped like the daemon's session listings.
struct Tokens {
  int64_t Input = 0;
  int64_t Output = 0;
};
// The pointer argument is unnamed and never read; its type alone selects this overload, so no
// Tokens object is needed to get the field list.
constexpr auto JsonFields(const Tokens*) {
  return json::Fields("bench.Tokens", json::Field(&Tokens::Input, "input", json::Required),
                      json::Field(&Tokens::Output, "output", json::Required));
}

struct Status {
  std::string Phase;
  std::string Since;
  double Progress = 0;
};
constexpr auto JsonFields(const Status*) {
  return json::Fields("bench.Status", json::Field(&Status::Phase, "phase", json::Required),
                      json::Field(&Status::Since, "since", json::Required),
                      json::Field(&Status::Progress, "progress", json::Required));
}

struct Message {
  std::string Role;
  std::string Text;
  int64_t Sequence = 0;
};
constexpr auto JsonFields(const Message*) {
  return json::Fields("bench.Message", json::Field(&Message::Role, "role", json::Required),
                      json::Field(&Message::Text, "text", json::Required),
                      json::Field(&Message::Sequence, "sequence", json::Required));
}

// One listing entry, with the shapes a decoder has to handle side by side: nested records that
// have field lists of their own (State, Usage), arrays of strings and of records, a map, an
// optional and a raw value.
struct Session {
  std::string ID;
  std::string Name;
  Status State;
  std::string Model;
  Tokens Usage;
  double Cost = 0;
  std::vector<std::string> Tags;
  std::vector<Message> Messages;
  std::map<std::string, bool> Capabilities;
  bool Archived = false;
  std::optional<std::string> PinBefore;
  json::RawValue Metadata;
};
constexpr auto JsonFields(const Session*) {
  using namespace json;
  // Several keys differ from their members: State is "status", Usage is "tokens" and Cost is
  // "cost_usd". The keys have to stay in step with the text document() writes, since
  // BM_VeltraDecodeRecords and BM_VeltraEncodeRecords decode that text through this list.
  return Fields(
      "bench.Session", Field(&Session::ID, "id", Required), Field(&Session::Name, "name", Required),
      Field(&Session::State, "status", Required), Field(&Session::Model, "model", Required),
      Field(&Session::Usage, "tokens", Required), Field(&Session::Cost, "cost_usd", Required),
      Field(&Session::Tags, "tags", Required), Field(&Session::Messages, "messages", Required),
      Field(&Session::Capabilities, "capabilities", Required),
      Field(&Session::Archived, "archived", Required),
      Field(&Session::PinBefore, "pin_before", MayBeNull),
      Field(&Session::Metadata, "metadata", MayBeAbsent));
}

// Built once, on the first call, and shared by reference afterwards, so every benchmark parses the
// same bytes. main calls it before running anything, which keeps the building out of the timed
// loops.
const std::string& document() {
  static const std::string doc = [] {
    // These are already escaped for JSON, because they are pasted between quotes as they stand:
    // the C++ \\\" becomes \" in the document. The second text is split after \x9F because the e
    // that follows is a hex digit and would otherwise be taken into the escape.
    const char* texts[] = {
        "Refactor the \\\"parser\\\" module and keep the tests green",
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xE2\x80\x94 a short note\\nwith a second line",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
        "\xE3\x83\x88 and some ASCII after it",
        "Plain text without anything special in it, of a typical length for a chat turn.",
        "Path C:\\\\work\\\\repo\\tindented\\u00e9 \\ud83d\\ude00 emoji",
    };
    std::string out = "[";
    uint64_t seed = 12345;
    // A linear congruential step modulo 2^64 from a fixed seed. The shift drops the low 33 bits,
    // whose periods are short in such a generator, and leaves a value of 31 bits; the small moduli
    // below would show those patterns.
    auto next = [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return seed >> 33;
    };
    // The size is tested before a record is added, so the document ends past 1 MiB by less than
    // one record plus the closing bracket.
    for (int i = 0; out.size() < (1u << 20); ++i) {
      if (i > 0) out += ',';
      // Doubled braces are literal braces to fmt. This piece leaves the record open; the messages
      // and the last piece follow it. The day is 1 to 28, valid in any month. The order in which
      // the next() calls among the arguments run is up to the compiler, so another build may give
      // fields other values.
      out += fmt::format(
          R"({{"id":"sess_{:06d}","name":"{}","status":{{"phase":"{}","since":"2024-05-{:02d}T12:{:02d}:00Z","progress":{}}},)"
          R"("model":"model-{}","tokens":{{"input":{},"output":{}}},"cost_usd":{},"tags":["alpha","beta{}"],)",
          i, texts[next() % 5], (next() % 2) ? "running" : "idle", 1 + next() % 28, next() % 60,
          static_cast<double>(next() % 10000) / 10000.0, next() % 4, next() % 1000000,
          next() % 100000, static_cast<double>(next() % 100000) / 1e6, i % 7);
      out += R"("messages":[)";
      const int messages = 1 + static_cast<int>(next() % 3);
      for (int m = 0; m < messages; ++m) {
        if (m > 0) out += ',';
        // Sequence numbers do not repeat, since a record has at most three messages: record 12
        // with three of them gets 120, 121 and 122.
        out += fmt::format(R"({{"role":"{}","text":"{}","sequence":{}}})",
                           m % 2 ? "assistant" : "user", texts[next() % 5], i * 10 + m);
      }
      // Closes the messages array, then the metadata object and the record with the final braces.
      // The flags follow the index: record 0 has shell false, archived true and pin_before
      // "sess_000001", while record 1 has true, false and null.
      out += fmt::format(
          R"(],"capabilities":{{"edit":true,"shell":{},"web":false}},"archived":{},"pin_before":{},)"
          R"("metadata":{{"source":"bench","weights":[1.10,2.5e-3,-0]}}}})",
          (i % 3) ? "true" : "false", (i % 11) ? "false" : "true",
          (i % 5) ? "null" : "\"sess_000001\"");
    }
    out += "]";
    return out;
  }();
  return doc;
}

void BM_VeltraParse(benchmark::State& state) {
  const std::string& doc = document();
  // One Document serves all iterations, whereas BM_VeltraParseFresh makes and destroys a result in
  // each.
  json::Document parsed;
  for (auto _ : state) {
    veltra::Error err = json::ParseInto(parsed, doc);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(parsed.Root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_VeltraParse);

void BM_VeltraParseFresh(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto parsed = json::Parse(doc);
    if (!parsed.ok()) state.SkipWithError(parsed.error().Message().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_VeltraParseFresh);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // The nullptr means no parser callback. With exceptions off, a syntax error comes back as a
    // discarded value, which the next line tests.
    auto parsed = nlohmann::json::parse(doc, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) state.SkipWithError("nlohmann parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& doc = document();
  // Kept across iterations so that its buffers are reused, as the Document is in BM_VeltraParse,
  // the benchmark it is compared with.
  simdjson::dom::parser parser;
  // simdjson reads past the end of its input, so it needs a padded copy; making it here keeps the
  // copy out of the timing.
  const simdjson::padded_string padded(doc);
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson parse failed");
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SimdjsonParse);

void BM_VeltraDecodeRecords(benchmark::State& state) {
  const std::string& doc = document();
  json::Document parsed;
  for (auto _ : state) {
    // Starts empty in each iteration, so allocating and freeing the records counts towards the
    // time along with parsing and decoding.
    std::vector<Session> sessions;
    veltra::Error err = json::ParseInto(parsed, doc);
    if (!err) err = json::DecodeValue(parsed.Root(), sessions);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(sessions);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_VeltraDecodeRecords);

void BM_VeltraEncodeRecords(benchmark::State& state) {
  std::vector<Session> sessions;
  // Decoding is preparation only and stays outside the loop.
  if (veltra::Error err = json::Decode(document(), sessions); err) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = json::Encode(sessions);
    if (!out.ok()) state.SkipWithError(out.error().Message().c_str());
    bytes += out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_VeltraEncodeRecords);

}  // namespace

int main(int argc, char** argv) {
  // The names here must match the functions registered with BENCHMARK, which uses the function's
  // name as the benchmark's.
  const veltra::bench::Side ours{"BM_VeltraParse", "the veltra reader"};
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"veltra reader vs nlohmann::json, times faster",
       ours,
       {"BM_NlohmannParse", "nlohmann::json"},
       true,
       ""},
      {"veltra reader vs simdjson dom, times slower",
       ours,
       {"BM_SimdjsonParse", "simdjson's DOM parser"},
       false,
       ""},
  };
  // simdjson picks its kernel for the CPU at run time, so its figures can only be read together
  // with this name.
  fmt::print("document: {} bytes; simdjson kernel: {}\n", document().size(),
             simdjson::get_active_implementation()->name());
  return veltra::bench::RunInterleaved(
             argc, argv, comparisons,
             {"BM_VeltraParseFresh", "BM_VeltraDecodeRecords", "BM_VeltraEncodeRecords"},
             {.warmups = 1, .rounds = 3})
             ? 0
             : 1;
}
