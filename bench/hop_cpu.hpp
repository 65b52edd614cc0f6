// The CPU that a hop itself spends, apart from its clients' and its
// upstream's in the same process: a hop started from a thread given a name
// of its own (a new thread takes its creator's name, so every thread the hop
// starts, and those they start, carry it) is measured as the sum of the CPU
// clocks of the threads with that name; a hop that is a child process, as
// that process's CPU clock. The threads must live while they are measured
// (servers' I/O threads and handler pools do), since a thread that ends
// takes its time with it.
#pragma once

#include <dirent.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace veltra::bench {

// Runs the constructor's caller under name until the end of the scope: what
// it starts meanwhile takes the name (at most 15 characters).
class ThreadNamed {
 public:
  explicit ThreadNamed(const char* name) {
    ::prctl(PR_GET_NAME, saved_, 0, 0, 0);
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
  }
  ~ThreadNamed() { ::prctl(PR_SET_NAME, saved_, 0, 0, 0); }
  ThreadNamed(const ThreadNamed&) = delete;
  ThreadNamed& operator=(const ThreadNamed&) = delete;

 private:
  char saved_[17] = {};
};

inline double clockSeconds(clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds so far of this process's threads named name.
inline double NamedThreadsCPU(std::string_view name) {
  double sum = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* e = ::readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    if (tid <= 0) continue;
    std::string comm;
    std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm);
    if (comm != name) continue;
    // The per-thread scheduler clock of a thread id, as the kernel encodes it.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    sum += clockSeconds(clock);
  }
  ::closedir(dir);
  return sum;
}

// CPU seconds so far of a child process, every thread of it; 0 when it
// cannot be read.
inline double ProcessCPU(pid_t pid) {
  clockid_t clock{};
  if (pid <= 0 || ::clock_getcpuclockid(pid, &clock) != 0) return 0;
  return clockSeconds(clock);
}

}  // namespace veltra::bench
