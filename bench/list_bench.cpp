// Reading a collection of 10,000 sessions in 50 pages of 200 through
// ListSessions (the operation pipeline per page, strict decoding, the row
// checks and the conversion of every row into a Session) against the
// in-process test daemon, and the same 50 pages fetched by a bare libcurl
// loop on one kept-alive connection, as the client's reads are. The test
// daemon builds the same pages for both, so the ratio shows what the client
// adds, in wall clock, in the calling thread's CPU and in the client's (every
// thread's but the in-process test daemon's, which the client's decoding
// thread is not: its work is off the calling thread). Beside them, for
// comparison, the floors of a client that does part of the listing's work
// on the same pages in a bare libcurl loop: reading each page's bytes once
// at memchr's speed, parsing each page into a document, decoding it
// strictly into its wire rows, and also making those rows the same Sessions
// in a list of known size, or only the texts those Sessions take over from
// the rows moved into a list of their own. Before the timings, the
// memory a listing holds is measured for 5,000 and for 10,000 sessions: it
// should grow with the sessions read, not faster.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_daemon.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/sessions/session_list.hpp"
#include "platform/json/reader.hpp"
#include "protocol/records_session.hpp"
#include "ratio_reporter.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/test_daemon.hpp"

namespace {

using namespace veltra;

constexpr int kSessions = 10000;
constexpr int kPageSize = 200;

struct Daemon : bench::BenchDaemon {
  int seeded = 0;

  Daemon() : BenchDaemon("veltra-list-bench-") {}

  // Root sessions until there are n.
  bool seedTo(int n) {
    for (; seeded < n; ++seeded) {
      Error err = daemon->sessions().Seed(fmt::format("bench-{:05}", seeded),
                                          R"({"kind":"new","workspace":"/srv/bench/workspace",)"
                                          R"("name":"a benchmark session","model":"m-large"})");
      if (err) {
        std::fprintf(stderr, "seed: %s\n", err.Message().c_str());
        return false;
      }
    }
    return true;
  }
};

Daemon& theDaemon() {
  static Daemon d;
  return d;
}

// CPU time of every thread of the process but those alive when it stops,
// other than the calling thread: the test daemon's threads live all along
// (its handler pool grows but never shrinks), while the client's decoding
// thread is joined at the end of each listing, so its time stays in the
// process's total and counts.
class clientCPU {
 public:
  clientCPU() : self_(static_cast<pid_t>(::gettid())), process_(processNow()) {
    others_ = threadsNow();
  }
  // Seconds since construction.
  double Seconds() const {
    double spent = processNow() - process_;
    for (const auto& [tid, now] : threadsNow()) {
      auto was = others_.find(tid);
      spent -= now - (was == others_.end() ? 0 : was->second);
    }
    return spent;
  }

 private:
  static double seconds(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  static double processNow() { return seconds(CLOCK_PROCESS_CPUTIME_ID); }
  // The CPU clock of a thread of this process, named by its thread id.
  static clockid_t threadClock(pid_t tid) {
    return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);  // per thread, sched
  }
  std::map<pid_t, double> threadsNow() const {
    std::map<pid_t, double> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
      if (tid > 0 && tid != self_) out[tid] = seconds(threadClock(tid));
    }
    ::closedir(dir);
    return out;
  }

  pid_t self_;
  double process_;
  std::map<pid_t, double> others_;
};

void BM_ListSessions(benchmark::State& state) {
  Daemon& d = theDaemon();
  if (!d.daemon || d.seeded != kSessions) {
    state.SkipWithError("no test daemon");
    return;
  }
  const clientCPU cpu;
  for (auto _ : state) {
    auto listed = daemon::ListSessions(Context::Background(), d.conn.get());
    if (!listed.ok() || listed->size() != static_cast<size_t>(kSessions)) {
      state.SkipWithError(listed.ok() ? "short listing" : listed.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(listed->back().ID.data());
  }
  state.counters["sessions"] = kSessions;
  state.counters[bench::kClientCPU] =
      benchmark::Counter(cpu.Seconds(), benchmark::Counter::kAvgIterations);
}

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// What a bare libcurl loop does with each reply: nothing; read each of its
// bytes once at memchr's speed (looking for a byte it does not hold), the
// least any parse of it costs; parse it with the JSON reader (a document, no
// records), the least a client that decodes the pages does; decode it strictly into its wire rows
// through the field tables, as the listing does, and no more; or also make each row the same
// Session the listing makes, into a list given its whole room at the start
// (which no listing can know), so with no moves and no checks: the cheapest
// client that builds the same records; or, of those Sessions, only the texts
// they take over from the rows, moved into a list of known size and freed
// as the Sessions are: what keeping the rows' texts as one's own costs
// (every page decoded anew into the rows' texts' room), whatever holds them.
enum class pageWork { none, scan, parse, rows, sessions, texts };

// The texts a Session takes over from its row, as sessionFrom moves them.
constexpr int kTextsOfARow = 13;
void keepTexts(protocol::SessionSummary& row, std::vector<std::string>& out) {
  auto keep = [&](std::string& text) { out.push_back(std::move(text)); };
  auto keepSet = [&](std::optional<std::string>& text) {
    if (text) keep(*text);
  };
  keep(row.ID);
  keep(row.Name);
  keep(row.AutomaticName);
  keep(row.Workspace);
  keep(row.Location.Path);
  if (row.Cursor) keep(row.Cursor->Generation);
  keepSet(row.Model);
  keepSet(row.AssistantName);
  keepSet(row.CyberAccess);
  keepSet(row.Effort);
  keepSet(row.ProviderProfile);
  keep(row.RootID);
  keepSet(row.ConfigurationEtag);
}

// The 50 pages as the client asks for them, each handled as work says.
template <pageWork work>
void bareCurlPages(benchmark::State& state) {
  Daemon& d = theDaemon();
  if (!d.daemon || d.seeded != kSessions) {
    state.SkipWithError("no test daemon");
    return;
  }
  std::vector<std::string> urls;
  for (int offset = 0; offset < kSessions; offset += kPageSize) {
    std::string url = fmt::format("http://127.0.0.1:{}/sessions?scope=roots&limit={}",
                                  d.daemon->Port(), kPageSize);
    if (offset > 0) url += fmt::format("&next=after-bench-{:05}", offset - 1);
    urls.push_back(std::move(url));
  }
  const std::string auth = "Authorization: Bearer " + d.daemon->Token();
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  std::string reply;
  std::vector<daemon::Session> sessions;
  std::vector<std::string> texts;
  // Each page decoded into the rows the last one left, as the listing does.
  std::vector<protocol::SessionSummary> rows;
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  const clientCPU cpu;
  for (auto _ : state) {
    if constexpr (work == pageWork::sessions) {
      std::vector<daemon::Session>().swap(sessions);
      sessions.reserve(kSessions);
    } else if constexpr (work == pageWork::texts) {
      std::vector<std::string>().swap(texts);
      texts.reserve(kSessions * kTextsOfARow);
    }
    for (const std::string& url : urls) {
      reply.clear();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK ||
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("bare request failed");
        break;
      }
      if constexpr (work == pageWork::scan) {
        benchmark::DoNotOptimize(std::memchr(reply.data(), '\0', reply.size()));
      } else if constexpr (work == pageWork::parse) {
        auto doc = json::Parse(reply);
        if (!doc.ok()) {
          state.SkipWithError("a page did not parse");
          break;
        }
        benchmark::DoNotOptimize(doc->Root().IsObject());
      } else if constexpr (work != pageWork::none) {
        protocol::SessionPage page;
        page.Items = std::move(rows);
        if (daemon::decodeRequired(reply, page)) {
          state.SkipWithError("a page did not decode");
          break;
        }
        if constexpr (work == pageWork::sessions) {
          // As the listing builds them: in place, their texts moved in,
          // sharing the page's bytes.
          const size_t n = page.Items.size();
          auto kept = std::make_shared<const daemon::listedPage>(std::move(reply), n);
          reply = std::string();
          for (size_t i = 0; i < n; ++i) {
            sessions.emplace_back(daemon::summaryMaker{page.Items[i], kept, i});
          }
        }
        if constexpr (work == pageWork::texts) {
          for (protocol::SessionSummary& row : page.Items) keepTexts(row, texts);
        }
        benchmark::DoNotOptimize(page.Items.data());
        rows = std::move(page.Items);
      }
      benchmark::DoNotOptimize(reply.data());
    }
  }
  state.counters[bench::kClientCPU] =
      benchmark::Counter(cpu.Seconds(), benchmark::Counter::kAvgIterations);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

void BM_BareCurlPages(benchmark::State& state) { bareCurlPages<pageWork::none>(state); }
void BM_BareCurlScannedPages(benchmark::State& state) { bareCurlPages<pageWork::scan>(state); }
void BM_BareCurlParsedPages(benchmark::State& state) { bareCurlPages<pageWork::parse>(state); }
void BM_BareCurlDecodedPages(benchmark::State& state) { bareCurlPages<pageWork::rows>(state); }
void BM_BareCurlSessionPages(benchmark::State& state) { bareCurlPages<pageWork::sessions>(state); }
void BM_BareCurlTextPages(benchmark::State& state) { bareCurlPages<pageWork::texts>(state); }

BENCHMARK(BM_BareCurlPages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlScannedPages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlParsedPages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlDecodedPages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlSessionPages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlTextPages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSessions)->UseRealTime()->Unit(benchmark::kMillisecond);

// Bytes in use on the heap while a listing of the whole collection is held,
// beyond those in use before it; 0 when the listing failed.
size_t heldByListing(Daemon& d) {
  auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // small blocks and those mapped on their own
  };
  malloc_trim(0);
  const size_t before = inUse();
  auto listed = daemon::ListSessions(Context::Background(), d.conn.get());
  if (!listed.ok() || listed->size() != static_cast<size_t>(d.seeded)) return 0;
  const size_t during = inUse();
  return during > before ? during - before : 0;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Daemon& d = theDaemon();
  size_t half = 0, whole = 0;
  if (d.daemon && d.seedTo(kSessions / 2)) {
    half = heldByListing(d);
    if (d.seedTo(kSessions)) whole = heldByListing(d);
  }

  const std::vector<veltra::bench::Comparison> comparisons = {
      {fmt::format("listing {} sessions in {} pages", kSessions, kSessions / kPageSize),
       {"BM_ListSessions", "ListSessions", true},
       {"BM_BareCurlPages", "bare libcurl, the same pages on one connection", true},
       false,
       "aim: 1.50x or less"},
      {"the same listing's CPU, every thread of the client",
       {"BM_ListSessions", "ListSessions", true},
       {"BM_BareCurlPages", "bare libcurl, the same pages on one connection", true},
       false,
       "aim: 3.00x or less",
       "calling thread's CPU",
       veltra::bench::kClientCPU},
      {"for comparison, the floor of any parse: each page's bytes read once at memchr's speed: "
       "its CPU",
       {"BM_BareCurlScannedPages", "bare libcurl, each page's bytes read once by memchr", true},
       {"BM_BareCurlPages", "bare libcurl, the same pages on one connection", true},
       false,
       "",
       "calling thread's CPU"},
      {"the floor of a decoding client: its CPU",
       {"BM_BareCurlParsedPages", "bare libcurl, each page parsed by the JSON reader", true},
       {"BM_BareCurlPages", "bare libcurl, the same pages on one connection", true},
       false,
       "",
       "calling thread's CPU"},
      {"the listing against that floor",
       {"BM_ListSessions", "ListSessions", true},
       {"BM_BareCurlParsedPages", "bare libcurl, each page parsed by the JSON reader", true},
       false,
       "",
       "calling thread's CPU"},
      {"for comparison, the floor of a client that decodes the rows as the listing does: its CPU",
       {"BM_BareCurlDecodedPages", "bare libcurl, each page decoded strictly into its wire rows",
        true},
       {"BM_BareCurlPages", "bare libcurl, the same pages on one connection", true},
       false,
       "",
       "calling thread's CPU"},
      {"for comparison, the floor of a client that builds the same 10,000 Sessions: its CPU",
       {"BM_BareCurlSessionPages",
        "bare libcurl, each page decoded strictly and its rows made Sessions in a list of known "
        "size",
        true},
       {"BM_BareCurlPages", "bare libcurl, the same pages on one connection", true},
       false,
       "",
       "calling thread's CPU"},
      {"for comparison, the floor of a client that keeps the rows' texts as those Sessions do: "
       "its CPU",
       {"BM_BareCurlTextPages",
        "bare libcurl, each page decoded strictly and the texts its rows' Sessions take moved "
        "into a list of known size",
        true},
       {"BM_BareCurlPages", "bare libcurl, the same pages on one connection", true},
       false,
       "",
       "calling thread's CPU"},
      {"the listing against the floor of a client that builds the same Sessions",
       {"BM_ListSessions", "ListSessions", true},
       {"BM_BareCurlSessionPages",
        "bare libcurl, each page decoded strictly and its rows made Sessions in a list of known "
        "size",
        true},
       false,
       "",
       "calling thread's CPU"},
  };
  if (!veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})) {
    return 1;
  }
  if (half > 0 && whole > 0) {
    fmt::print(
        "memory held by a listing: {} sessions {} KiB ({} B each), {} sessions {} KiB ({} B each); "
        "{:.2f}x for twice the sessions\n",
        kSessions / 2, half / 1024, half / (kSessions / 2), kSessions, whole / 1024,
        whole / kSessions, static_cast<double>(whole) / static_cast<double>(half));
  }
  return 0;
}
