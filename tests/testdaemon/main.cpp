// veltra-testdaemon: runs the test daemon on the home named by VELTRA_HOME
// until POST /server/shutdown, SIGTERM or SIGINT.
//
//   veltra-testdaemon [--port N] [--build TEXT] [--digest HEX] [--api-digest HEX]
//                     [--compress-replies] [--shutdown-delay MS] [--drain MS]
//                     [--runtime-digest HEX]
//
// With --shutdown-delay the process lives on for MS milliseconds after it has
// stopped accepting, as a daemon does that winds down its work, so that a
// client's wait for its exit has something to wait for.
//
// A daemon set to "draining" by its faults (VELTRA_TESTDAEMON_FAULTS or
// POST /testdaemon/faults) drains as a daemon asked to stop does: it goes on
// answering, in state "draining", for the drain (5 s, or --drain MS), and
// then stops as after a shutdown request. A stop request ends the drain at
// once.
//
// VELTRA_TESTDAEMON_FAULTS may hold a fault control document (see faults.hpp)
// applied before the daemon reports ready, and VELTRA_TESTDAEMON_ASSISTANT a
// script of the assistant's turns (see assistant.hpp), and
// VELTRA_TESTDAEMON_CAPABILITIES capability levels the daemon reports beside
// its defaults ("name=level,name=level"). Exit status: 0 after a stop, 75
// when another daemon owns the home (as the runtime reports it), 1 when it
// cannot start for another reason, 2 for usage.
//
// With VELTRA_STANDBY_SERVE set to a standby directory it is a standby
// runtime (standby.hpp): it waits there for one hand-over and then runs as
// the daemon of the home the hand-over names. Its digest is --runtime-digest,
// else the one a launcher finds beside VELTRA_DAEMON (or this program).
//
// Without --build and --digest it reports the build identity that a client's
// lifecycle works out for the program it would start (VELTRA_DAEMON, else this
// program), so that a client attaching to it sees its own build.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/context.hpp"
#include "platform/strings.hpp"
#include "platform/sys/process.hpp"
#include "testdaemon/assistant.hpp"
#include "testdaemon/build_identity.hpp"
#include "testdaemon/standby.hpp"
#include "testdaemon/test_daemon.hpp"

namespace {

int usage(const std::string& message) {
  std::fprintf(stderr, "veltra-testdaemon: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: veltra-testdaemon [--port N] [--build TEXT] [--digest HEX] "
               "[--api-digest HEX] [--compress-replies] [--shutdown-delay MS] [--drain MS] "
               "[--runtime-digest HEX]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltra;
  // Before any thread starts, so that every thread has the signals blocked.
  SignalContext signals = NotifyContext(Context::Background());

  testdaemon::Options options;
  bool build_given = false;
  bool digest_given = false;
  long shutdown_delay_ms = 0;
  long drain_ms = 5000;
  std::string runtime_digest;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--port") {
      if (!value(text)) return usage("--port needs a value");
      char* end = nullptr;
      long port = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
        return usage("invalid port " + text);
      }
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--build") {
      if (!value(options.build)) return usage("--build needs a value");
      build_given = true;
    } else if (arg == "--digest") {
      if (!value(options.digest)) return usage("--digest needs a value");
      digest_given = true;
    } else if (arg == "--api-digest") {
      if (!value(options.api_digest)) return usage("--api-digest needs a value");
    } else if (arg == "--runtime-digest") {
      if (!value(runtime_digest)) return usage("--runtime-digest needs a value");
    } else if (arg == "--compress-replies") {
      options.compress_replies = true;
    } else if (arg == "--shutdown-delay") {
      if (!value(text)) return usage("--shutdown-delay needs a value");
      char* end = nullptr;
      shutdown_delay_ms = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || shutdown_delay_ms < 0 || shutdown_delay_ms > 600000) {
        return usage("invalid shutdown delay " + text);
      }
    } else if (arg == "--drain") {
      if (!value(text)) return usage("--drain needs a value");
      char* end = nullptr;
      drain_ms = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || drain_ms < 0 || drain_ms > 600000) {
        return usage("invalid drain " + text);
      }
    } else {
      return usage("unknown argument " + std::string(arg));
    }
  }
  // The program a launcher of this environment runs: VELTRA_DAEMON, else us.
  auto launchedProgram = []() -> std::string {
    if (const char* runtime = std::getenv("VELTRA_DAEMON"); runtime && *runtime) return runtime;
    auto self = sys::ExecutablePath();
    return self.ok() ? *self : std::string();
  };
  auto runDaemon = [&]() -> int {
    const char* home = std::getenv("VELTRA_HOME");
    if (home == nullptr || *home == '\0') {
      std::fprintf(stderr, "veltra-testdaemon: VELTRA_HOME is not set\n");
      return 2;
    }
    options.home = home;
    // After a standby's hand-over, whose environment this now is.
    if (!build_given || !digest_given) {
      const testdaemon::BuildIdentity own = testdaemon::LaunchedIdentity(launchedProgram());
      if (!build_given && !own.build.empty()) options.build = own.build;
      if (!digest_given && !own.digest.empty()) options.digest = own.digest;
    }

    if (const char* levels = std::getenv("VELTRA_TESTDAEMON_CAPABILITIES"); levels && *levels) {
      std::string_view rest = levels;
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = TrimSpace(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t eq = item.find('=');
        const std::optional<int64_t> level =
            eq == std::string_view::npos ? std::nullopt : ParseInt(item.substr(eq + 1));
        if (!level || eq == 0) {
          std::fprintf(stderr,
                       "veltra-testdaemon: VELTRA_TESTDAEMON_CAPABILITIES: not name=level: %s\n",
                       std::string(item).c_str());
          return 2;
        }
        options.capabilities[std::string(item.substr(0, eq))] = *level;
      }
    }

    auto started = testdaemon::TestDaemon::Start(options);
    if (!started.ok()) {
      std::fprintf(stderr, "veltra-testdaemon: %s\n", started.error().Message().c_str());
      return Is(started.error(), testdaemon::HomeInUse()) ? 75 : 1;
    }
    auto& daemon = *started;
    if (const char* faults = std::getenv("VELTRA_TESTDAEMON_FAULTS"); faults && *faults) {
      auto control = testdaemon::ParseControl(faults);
      Error err = control.ok() ? daemon->ApplyControl(*control) : control.error();
      if (err) {
        std::fprintf(stderr, "veltra-testdaemon: VELTRA_TESTDAEMON_FAULTS: %s\n",
                     err.Message().c_str());
        daemon->Stop();
        return 2;
      }
    }

    if (const char* script = std::getenv("VELTRA_TESTDAEMON_ASSISTANT"); script && *script) {
      auto control = testdaemon::ParseAssistantControl(script);
      Error err = control.ok() ? daemon->assistant().Apply(*control) : control.error();
      if (err) {
        std::fprintf(stderr, "veltra-testdaemon: VELTRA_TESTDAEMON_ASSISTANT: %s\n",
                     err.Message().c_str());
        daemon->Stop();
        return 2;
      }
    }

    auto on_signal = signals.ctx.OnDone([&daemon] { daemon->RequestStop(); });
    std::printf("veltra-testdaemon ready on 127.0.0.1:%d\n", static_cast<int>(daemon->Port()));
    std::fflush(stdout);

    if (!daemon->WaitForStopOrDrain()) {
      (void)daemon->WaitForStopRequestFor(std::chrono::milliseconds(drain_ms));
    }
    on_signal.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(shutdown_delay_ms));
    daemon->Stop();
    return 0;
  };

  int status = 0;
  if (const char* base = std::getenv("VELTRA_STANDBY_SERVE"); base && *base) {
    testdaemon::StandbyOptions standby{base, runtime_digest};
    if (standby.digest.empty()) {
      if (std::string program = launchedProgram(); !program.empty()) {
        standby.digest = testdaemon::DigestBeside(program);
      }
    }
    status = testdaemon::ServeStandby(signals.ctx, standby, runDaemon);
  } else {
    status = runDaemon();
  }
  signals.stop();
  return status;
}
