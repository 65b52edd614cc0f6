// What the benchmarks that run our programs as child processes share: the
// argument and environment vectors for posix_spawn, a quiet run to its end
// with the child's CPU, and the answer a terminal gives to the colour query.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace benchchild {

// Null-terminated pointers into owned strings, which must outlive them.
inline std::vector<char*> pointers(std::vector<std::string>& owned) {
  std::vector<char*> p;
  for (std::string& s : owned) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The CPU seconds, user and system, of a reaped child's rusage.
inline double cpuSeconds(const rusage& use) {
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Runs argv in the work folder with env and no terminal, output to
// /dev/null; true when it exits 0. The child's CPU seconds (with those of
// the children it reaped) are added to cpu.
inline bool runQuietly(const std::string& work, std::vector<std::string> env,
                       std::vector<std::string> argv, double* cpu = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid) return false;
  if (cpu) *cpu += cpuSeconds(use);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a terminal answers to the colour query: both colours, the six
// palette entries and the device attributes that end the query.
inline std::string colourAnswer() {
  std::string a = "\x1b]10;rgb:dddd/dddd/dddd\x1b\\\x1b]11;rgb:1111/1111/1111\x1b\\";
  const char* palette[] = {"cccc/3333/3333", "3333/cccc/3333", "cccc/cccc/3333",
                           "3333/3333/cccc", "cccc/3333/cccc", "3333/cccc/cccc"};
  for (int n = 1; n <= 6; ++n) {
    a += "\x1b]4;" + std::to_string(n) + ";rgb:" + palette[n - 1] + "\x1b\\";
  }
  return a + "\x1b[?62;22c";
}

}  // namespace benchchild
