// storage maintain <home>: the maintenance side of the stand-in.
//
// Reads {"paths":[...]} from standard input, answers {"ready":true}, then
// waits for {"apply":true,"vacuum":...,"before":...,"free_pages":...}. On
// apply it removes exactly the announced paths, "vacuums" when asked and
// answers {"ready":false,"result":{...}}, then exits 0. When its input ends
// before the apply message it changes nothing and exits 1.
//
// While it runs it holds <home>/maintenance.lock (created, removed at the
// end), standing in for the real tool's lock-out of daemon starts.
//
// A vacuum is simulated on <home>/veltra.sqlite: with free_pages 0 it is
// skipped; otherwise the file is resized to VELTRA_TEST_STORAGE_VACUUM_AFTER
// bytes when that is set, else to half of "before".
//
// Environment:
//   VELTRA_TEST_STORAGE_LOG       a line of the arguments separated by tabs
//                                 ("storage\tmaintain\t<home>"), then every
//                                 message received verbatim, one per line
//   VELTRA_TEST_STORAGE_MAINTAIN  a misbehaviour:
//     result-first      answers the paths with a result instead of ready
//                       (and says why on standard error)
//     extra-key         the ready answer carries an unknown key
//     extra-result-key  the result carries an unknown key
//     fail-exit         removes and answers as usual, then exits 3 with a
//                       message on standard error
//     no-ready          closes its output without answering the paths
//     gone-after-ready  answers ready, then exits 0 at once (its input is
//                       closed under the caller's next write)
//     noisy-fail-exit   writes 1 MiB to standard error before it answers
//                       ready, then behaves as fail-exit
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/json/reader.hpp"
#include "tool.hpp"

namespace veltra::testsupport::storagetool {
namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void logLine(const std::string& line) {
  const std::string path = envOr("VELTRA_TEST_STORAGE_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

void answer(const std::string& line) {
  std::cout << line << "\n";
  std::cout.flush();
}

}  // namespace

int Maintain(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: storage maintain <home>\n");
    return 2;
  }
  const std::string home = args[2];
  const std::string fault = envOr("VELTRA_TEST_STORAGE_MAINTAIN");
  logLine("storage\tmaintain\t" + home);
  const std::string lock = home + "/maintenance.lock";
  std::ofstream(lock) << getpid() << "\n";
  struct unlockAtEnd {
    std::string path;
    ~unlockAtEnd() { ::unlink(path.c_str()); }
  } unlock{lock};

  std::string line;
  if (!std::getline(std::cin, line)) {
    std::fprintf(stderr, "input closed before the paths\n");
    return 1;
  }
  logLine(line);
  auto paths = json::ParseOwned(line);
  if (!paths.ok() || !paths->Root().IsObject() || !paths->Root().Find("paths") ||
      !paths->Root().Find("paths")->IsArray()) {
    std::fprintf(stderr, "bad paths message\n");
    return 2;
  }
  if (fault == "no-ready") return 0;
  if (fault == "result-first") {
    std::fprintf(stderr, "  maintenance lock is held by another process  \n");
    answer(
        R"({"ready":false,"result":{"VacuumSkipped":false,"Vacuumed":false,"Before":0,"After":0}})");
    return 0;
  }
  if (fault == "noisy-fail-exit") {
    const std::string noise(1 << 20, 'n');
    std::fwrite(noise.data(), 1, noise.size(), stderr);
    std::fflush(stderr);
  }
  answer(fault == "extra-key" ? R"({"ready":true,"lock":"held"})" : R"({"ready":true})");

  if (fault == "gone-after-ready") return 0;
  std::string applyLine;
  if (!std::getline(std::cin, applyLine)) {
    std::fprintf(stderr, "input closed before apply; nothing changed\n");
    return 1;
  }
  logLine(applyLine);
  auto apply = json::ParseOwned(applyLine);
  if (!apply.ok() || !apply->Root().Find("apply") || !apply->Root().Find("apply")->AsBool()) {
    std::fprintf(stderr, "bad apply message\n");
    return 2;
  }
  const json::Value root = apply->Root();
  const bool vacuum = root.Find("vacuum") && root.Find("vacuum")->AsBool();
  const int64_t before = root.Find("before") ? root.Find("before")->GetInt64().value() : 0;
  const int64_t freePages =
      root.Find("free_pages") ? root.Find("free_pages")->GetInt64().value() : 0;

  for (const json::Value p : paths->Root().Find("paths")->Elements()) {
    const std::string path = p.GetString().value();
    if (::unlink(path.c_str()) != 0) {
      std::perror(("remove " + path).c_str());
      return 1;
    }
  }
  bool skipped = false, vacuumed = false;
  int64_t after = before;
  if (vacuum && freePages == 0) {
    skipped = true;
  } else if (vacuum) {
    const std::string wanted = envOr("VELTRA_TEST_STORAGE_VACUUM_AFTER");
    after = wanted.empty() ? before / 2 : std::stoll(wanted);
    if (::truncate((home + "/veltra.sqlite").c_str(), after) != 0) {
      std::perror("vacuum");
      return 1;
    }
    vacuumed = true;
  }
  std::string result = "{\"VacuumSkipped\":" + std::string(skipped ? "true" : "false") +
                       ",\"Vacuumed\":" + (vacuumed ? "true" : "false") +
                       ",\"Before\":" + std::to_string(before) +
                       ",\"After\":" + std::to_string(after);
  if (fault == "extra-result-key") result += ",\"Pages\":1";
  result += "}";
  answer("{\"ready\":false,\"result\":" + result + "}");
  if (fault == "fail-exit" || fault == "noisy-fail-exit") {
    std::fprintf(stderr, "vacuum left the database locked\n");
    return 3;
  }
  return 0;
}

}  // namespace veltra::testsupport::storagetool
