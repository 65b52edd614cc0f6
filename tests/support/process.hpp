// Child processes in tests: a program run to its end with its output and
// exit status collected, and a forked copy of the test that runs a function
// and reports through its exit status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::testsupport {

struct RunResult {
  int code = -1;  // exit status, or 128 + signal; -1 when it could not be run
  std::string out;
  std::string err;
};

// Runs path with argv (argument zero included) and exactly the environment
// entries given, in dir when not empty, and waits for it. Standard input is
// /dev/null. A failure to start it is a test failure.
RunResult RunProgram(const std::string& path, std::vector<std::string> argv,
                     std::vector<std::string> env, const std::string& dir = {});

// Starts path with argv (argument zero included) and exactly the environment
// entries given, in dir when not empty, standard input on /dev/null and its
// output in the two files (created or truncated); does not wait. Returns the
// child's pid, for waitpid.
pid_t SpawnToFiles(const std::string& path, std::vector<std::string> argv,
                   std::vector<std::string> env, const std::string& dir, const std::string& outPath,
                   const std::string& errPath);

// The first executable file called name in a directory of PATH (or of
// /usr/local/bin:/usr/bin:/bin when PATH is unset); empty when there is none.
std::string FindOnPath(std::string_view name);

// Splits NUL-terminated entries (the last terminator may be missing).
std::vector<std::string> SplitNul(std::string_view data);

// Forks; the child runs fn and _exits with its result. Returns the child's pid.
pid_t ForkChild(const std::function<int()>& fn);

// Waits for the child: its exit code, or 128 + signal.
int WaitChild(pid_t pid);

}  // namespace veltra::testsupport
