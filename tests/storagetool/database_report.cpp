// The stand-in's inspect mode: storage inspect|inspect-owned <db> <tmpdir>.
// It never opens the database; the test chooses the answer:
//
//   VELTRA_TEST_STORAGE_INSPECT       the JSON text to print on standard output
//   VELTRA_TEST_STORAGE_INSPECT_FILE  else a file whose contents are printed;
//                                     with neither, an empty database is
//                                     reported (no sessions, page size 4096)
//   VELTRA_TEST_STORAGE_FAIL          prints this text on standard error and
//                                     exits 1 instead of answering
//   VELTRA_TEST_STORAGE_SLEEP         seconds to wait before answering (a tool
//                                     that hangs until it is killed)
//   VELTRA_TEST_STORAGE_NOISE         this many bytes of filler on standard
//                                     error before answering
//   VELTRA_TEST_STORAGE_FLOOD         this many spaces on standard output
//                                     before the answer (still valid JSON)
//   VELTRA_TEST_STORAGE_LOG           a file to which every run appends one
//                                     line, fields separated by tabs: the
//                                     arguments, then "tmpdir=private" (the
//                                     directory existed as a real 0700
//                                     directory of this user) or
//                                     "tmpdir=bad", "home=<VELTRA_HOME>" and
//                                     "pid=<process id>"
//
// Each run leaves a snapshot in the temporary directory, with a link back to
// the database's directory, so that tests see the caller's clean-up remove
// it without following links.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tool.hpp"

namespace veltra::testsupport::storagetool {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool privateDir(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         (info.st_mode & 0777) == 0700 && info.st_uid == ::getuid();
}

void logRun(const std::vector<std::string>& args, bool tmpdirOK) {
  const std::string path = env("VELTRA_TEST_STORAGE_LOG");
  if (path.empty()) return;
  std::string line;
  for (const std::string& arg : args) line += arg + "\t";
  line += tmpdirOK ? "tmpdir=private" : "tmpdir=bad";
  line += "\thome=" + env("VELTRA_HOME");
  line += "\tpid=" + std::to_string(::getpid()) + "\n";
  std::ofstream(path, std::ios::app) << line << std::flush;
}

void leaveSnapshot(const std::string& database, const std::string& tmpdir) {
  const std::string snapshot = tmpdir + "/snapshot";
  if (::mkdir(snapshot.c_str(), 0700) != 0) return;
  std::ofstream(snapshot + "/copy.sqlite") << "snapshot";
  const size_t slash = database.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : database.substr(0, slash);
  (void)!::symlink(parent.c_str(), (snapshot + "/home").c_str());
}

std::string answer() {
  const std::string inline_ = env("VELTRA_TEST_STORAGE_INSPECT");
  if (!inline_.empty()) return inline_;
  const std::string file = env("VELTRA_TEST_STORAGE_INSPECT_FILE");
  if (!file.empty()) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return R"({"sessions":[],"images":0,"free_pages":0,"page_size":4096})";
}

void filler(FILE* to, char c, const std::string& count) {
  if (count.empty()) return;
  const std::string chunk(65536, c);
  for (long long left = std::atoll(count.c_str()); left > 0;) {
    const size_t n = left < 65536 ? static_cast<size_t>(left) : chunk.size();
    std::fwrite(chunk.data(), 1, n, to);
    left -= static_cast<long long>(n);
  }
}

}  // namespace

int Inspect(const std::vector<std::string>& args) {
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: storage inspect|inspect-owned <db> <tmpdir>\n");
    return 2;
  }
  const bool tmpdirOK = privateDir(args[3]);
  logRun(args, tmpdirOK);
  if (tmpdirOK) leaveSnapshot(args[2], args[3]);
  const std::string sleep = env("VELTRA_TEST_STORAGE_SLEEP");
  if (!sleep.empty()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(sleep.c_str())));
  }
  filler(stderr, 'x', env("VELTRA_TEST_STORAGE_NOISE"));
  const std::string fail = env("VELTRA_TEST_STORAGE_FAIL");
  if (!fail.empty()) {
    std::fprintf(stderr, "%s", fail.c_str());
    return 1;
  }
  filler(stdout, ' ', env("VELTRA_TEST_STORAGE_FLOOD"));
  const std::string text = answer();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace veltra::testsupport::storagetool
