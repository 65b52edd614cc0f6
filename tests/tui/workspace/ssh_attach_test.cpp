// Remote attach over ssh: the ssh command lines in order, the discovery
// record's checks, the forward removed on every failure after it was made,
// and runSSH's errors.
#include "tui/workspace/ssh_attach.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/files.hpp"

namespace veltra::remote {
namespace {

using Args = std::vector<std::string>;

// A scripted ssh: each run is recorded; a run whose arguments contain a
// key of `answers` gets that answer, every other run an empty output.
struct fakeSSH {
  // Kept in call order, so an index is a step of the attach: 0 reads the record, 1 makes the
  // forward, 2 cancels it. The configuration probe has a runner of its own and is not counted
  // here.
  std::vector<Args> runs;
  // Searched in order, and the first needle found inside some argument wins. The needle "cat "
  // picks the read of the record, "forward" the run that makes the forward.
  std::vector<std::pair<std::string, Result<std::string>>> answers;

  // The returned function keeps a pointer to this object, so the fakeSSH must outlive the attach
  // it serves.
  Runner runner() {
    return [this](const Context&, const Args& args) -> Result<std::string> {
      runs.push_back(args);
      for (const auto& [needle, answer] : answers) {
        for (const std::string& a : args) {
          if (a.find(needle) != std::string::npos) return answer;
        }
      }
      return std::string();
    };
  }
};

// The runs after the options: the part that differs between them.
Args tail(const Args& run, const Args& base) {
  // Uses the length of base and does not compare its contents. The run must be at least that long,
  // and base must come from the same configuration as the run.
  return Args(run.begin() + static_cast<std::ptrdiff_t>(base.size()), run.end());
}

// A probe that fails makes baseArgs fall back to its defaults, which keeps the option list
// predictable in the tests about later steps.
Runner noConfig() {
  return [](const Context&, const Args&) -> Result<std::string> { return New("no config"); };
}

// Writes the snapshot it is handed through the pointer, so the caller's variable must still be
// alive when Open attaches.
AttachFunc attachOK(daemon::ConnectionSnapshot* seen) {
  return [seen](const Context&, daemon::ConnectionSnapshot s) {
    *seen = s;
    return Result<std::shared_ptr<daemon::Connection>>(daemon::NewConnection(nullptr, s));
  };
}

TEST(SSHAttach, OptionsFollowTheHostsConfiguration) {
  // Twelve arguments: six pairs of -o and a setting. The settings sit at odd indexes, with
  // ControlPath at 9 and ControlPersist at 11.
  const Args defaults = *baseArgs(Context::Background(), "h", noConfig());
  EXPECT_EQ(defaults, (Args{"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o",
                            "StrictHostKeyChecking=accept-new", "-o", "ControlMaster=auto", "-o",
                            "ControlPath=/tmp/veltra-ssh-cm/%C", "-o", "ControlPersist=600"}));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link planted at this path would be measured
  // itself, not the directory behind it. The mode must give access to the owner alone.
  ASSERT_EQ(::lstat("/tmp/veltra-ssh-cm", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  struct Case {
    std::string config;
    std::string path;
    std::string persist;
  };
  // A path from the configuration has its percent signs doubled, because ssh expands % in
  // ControlPath: %r becomes %%r. When a key is repeated the last one counts, so /b beats /a. A
  // persist of no, 0 or none given becomes 600, while 30m is kept. With controlpath none both
  // values are the defaults, and its 30m is dropped.
  const std::vector<Case> cases = {
      {"user me\ncontrolpath /home/me/.ssh/cm-%r@%h:%p\ncontrolpersist no\n",
       "ControlPath=/home/me/.ssh/cm-%%r@%%h:%%p", "ControlPersist=600"},
      {"controlpath /a\ncontrolpersist 0\n", "ControlPath=/a", "ControlPersist=600"},
      {"controlpath /a\ncontrolpersist 30m\ncontrolpath /b\n", "ControlPath=/b",
       "ControlPersist=30m"},
      {"controlpath /a\n", "ControlPath=/a", "ControlPersist=600"},
      {"controlpath none\ncontrolpersist 30m\n", "ControlPath=/tmp/veltra-ssh-cm/%C",
       "ControlPersist=600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Args probed;
    const Args args = *baseArgs(Context::Background(), "host",
                                [&](const Context&, const Args& a) -> Result<std::string> {
                                  probed = a;
                                  return c.config;
                                });
    // The -- ends the options, so the host after it cannot be read as one.
    EXPECT_EQ(probed, (Args{"-G", "--", "host"}));
    EXPECT_EQ(args[9], c.path);
    EXPECT_EQ(args[11], c.persist);
  }
}

TEST(SSHAttach, OpenReadsForwardsAttachesAndCloseRemovesTheForwardOnce) {
  fakeSSH ssh;
  // Only the read is scripted. The forward and the cancel get an empty output, which counts as
  // success.
  ssh.answers = {{"cat ", std::string(R"({"token":"secret","port":4242,"pid":9})")}};
  daemon::ConnectionSnapshot seen;
  auto opened = Open(Context::Background(), "box", "", ssh.runner(), attachOK(&seen), noConfig());
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  const Args base = *baseArgs(Context::Background(), "box", noConfig());
  ASSERT_EQ(ssh.runs.size(), 2u);
  EXPECT_EQ(tail(ssh.runs[0], base), (Args{"--", "box", "cat ~/.veltra/daemon.json"}));
  // The spec at index 3 holds a local port picked at run time, so it is checked apart from the
  // fixed words.
  const Args forward = tail(ssh.runs[1], base);
  ASSERT_EQ(forward.size(), 6u);
  EXPECT_EQ((Args{forward[0], forward[1], forward[4], forward[5]}),
            (Args{"-O", "forward", "--", "box"}));
  const std::string spec = forward[3];
  EXPECT_TRUE(spec.starts_with("127.0.0.1:")) << spec;
  EXPECT_TRUE(spec.ends_with(":127.0.0.1:4242")) << spec;
  EXPECT_EQ(seen.Token, "secret");
  EXPECT_EQ("127.0.0.1:" + std::to_string(seen.Port) + ":127.0.0.1:4242", spec);
  EXPECT_TRUE(seen.InstanceID.empty());
  std::unique_ptr<Attachment> a = std::move(*opened);
  ASSERT_NE(a->Conn, nullptr);
  EXPECT_EQ(a->Host, "box");
  // Its loopback address is a forward: the daemon is not this machine's.
  EXPECT_FALSE(a->Conn->Local());

  // The first call adds the cancel run and clears Conn. The second adds no run, which leaves three
  // in total.
  a->Close();
  a->Close();
  EXPECT_EQ(a->Conn, nullptr);
  ASSERT_EQ(ssh.runs.size(), 3u);
  // The cancel repeats the exact spec of the forward, which is how ssh finds the one to remove.
  EXPECT_EQ(tail(ssh.runs[2], base), (Args{"-O", "cancel", "-L", spec, "--", "box"}));
}

TEST(SSHAttach, RemoteHomeIsQuotedForTheRemoteShell) {
  fakeSSH ssh;
  ssh.answers = {{"cat ", New("cat: no such file")}};
  // The attach function can be empty because Open stops at the failed read and does not get to
  // call it.
  auto opened = Open(Context::Background(), "box", "/srv/it's here", ssh.runner(), {}, noConfig());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().Message(),
            "could not read the daemon address on box: cat: no such file");
  ASSERT_EQ(ssh.runs.size(), 1u);
  // A single quote cannot stand inside single quotes in a shell, so it is written as: close the
  // quote, an escaped quote, open again. The default home is left unquoted, since the remote shell
  // must expand its ~.
  EXPECT_EQ(ssh.runs[0].back(), "cat '/srv/it'\\''s here/daemon.json'");
}

TEST(SSHAttach, RecordsWithoutAPortAndTokenMakeNoForward) {
  // Ports 0 and 70000 lie outside 1 to 65535. The others have an empty or missing token, no JSON,
  // or JSON that is not an object. The message is the same for all of them.
  for (const std::string record :
       {R"({"token":"t","port":0})", R"({"token":"t","port":70000})", R"({"token":"","port":1})",
        R"({"port":1})", "not json", R"(["token","port"])"}) {
    SCOPED_TRACE(record);
    fakeSSH ssh;
    ssh.answers = {{"cat ", record}};
    auto opened = Open(Context::Background(), "box", "", ssh.runner(), {}, noConfig());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().Message(),
              "no veltra daemon is running on box (~/.veltra/daemon.json has no port and token)");
    EXPECT_EQ(ssh.runs.size(), 1u);
  }
}

TEST(SSHAttach, ARecordPastTheLocalLimitIsRefusedLikeOneWithoutAPort) {
  // A valid record padded with white space past 64 KiB: a remote host
  // cannot make us hold more than a local record may be.
  std::string record = R"({"token":"t","port":4242})";
  // The record is 25 bytes and gets 65512 spaces, 65537 in total: one byte past the limit. White
  // space after the value is valid JSON, so size alone can be the reason for the refusal.
  record.append((64 << 10) + 1 - record.size(), ' ');
  fakeSSH ssh;
  ssh.answers = {{"cat ", record}};
  auto opened = Open(Context::Background(), "box", "", ssh.runner(), {}, noConfig());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().Message(),
            "no veltra daemon is running on box (~/.veltra/daemon.json has no port and token)");
  EXPECT_EQ(ssh.runs.size(), 1u);
}

TEST(SSHAttach, HostsThatSSHWouldReadAsOptionsOrWordsRunNoSSH) {
  // An empty name, a leading dash, a space, a newline, a tab, an escape sequence and the DEL
  // character.
  for (const std::string& host :
       {std::string(), std::string("-oProxyCommand=evil"), std::string("a b"), std::string("box\n"),
        std::string("box\t"), std::string("b\x1b[2Jox"), std::string("b\x7fox")}) {
    SCOPED_TRACE(host);
    fakeSSH ssh;
    int probes = 0;
    auto probe = [&](const Context&, const Args&) -> Result<std::string> {
      ++probes;
      return std::string();
    };
    auto opened = Open(Context::Background(), host, "", ssh.runner(), {}, probe);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().Message().starts_with("refusing the ssh host \""))
        << opened.error().Message();
    // The message quotes the host, and a raw ESC in it would be acted on by the terminal that
    // shows it.
    EXPECT_EQ(opened.error().Message().find('\x1b'), std::string::npos);
    EXPECT_TRUE(ssh.runs.empty());
    // The host is checked before the configuration is probed, since the probe would itself hand
    // the name to ssh.
    EXPECT_EQ(probes, 0);
  }
  // False means no error: a user, dots and a port are all accepted.
  EXPECT_FALSE(checkHost("user@box.example:2222"));
}

TEST(SSHAttach, FailuresAfterTheReadSayWhereAndLeaveNoForward) {
  const std::string record = R"({"token":"t","port":4242})";
  {
    fakeSSH ssh;
    ssh.answers = {{"cat ", record}, {"forward", New("administratively prohibited")}};
    auto opened = Open(Context::Background(), "box", "", ssh.runner(), {}, noConfig());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().Message(),
              "could not forward a port to box: administratively prohibited");
    // The read and the refused forward. Nothing was made, so there is nothing to cancel.
    EXPECT_EQ(ssh.runs.size(), 2u);
  }
  {
    fakeSSH ssh;
    ssh.answers = {{"cat ", record}};
    auto refuse = [](const Context&, daemon::ConnectionSnapshot) {
      return Result<std::shared_ptr<daemon::Connection>>(New("connection refused"));
    };
    auto opened = Open(Context::Background(), "box", "", ssh.runner(), refuse, noConfig());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().Message(), "the daemon on box did not answer: connection refused");
    ASSERT_EQ(ssh.runs.size(), 3u);
    // Counted from the end, which does not depend on the number of options: cancel, -L, the spec,
    // -- and the host are the last five.
    EXPECT_EQ(ssh.runs[2][ssh.runs[2].size() - 5], "cancel");
  }
}

TEST(SSHAttach, FreePortIsALoopbackPort) {
  auto port = freePort(Context::Background());
  ASSERT_TRUE(port.ok());
  EXPECT_GT(*port, 0);
  EXPECT_LE(*port, 65535);
}

// runSSH against a stand-in ssh on PATH.
TEST(SSHAttach, RunSSHReportsWhatSSHSaidOrThatItHung) {
  const std::string dir = *sys::MakeTempDir("fake-ssh-");
  // runSSH finds ssh through PATH, so a script of that name in a directory put first is run in its
  // place. The old PATH stays behind it, for sleep.
  std::ofstream script(dir + "/ssh");
  script << "#!/bin/sh\n"
            "case \"$1\" in\n"
            "  ok) echo out; exit 0;;\n"
            "  fail) echo '  Permission denied (publickey).  ' >&2; exit 255;;\n"
            "  quiet) exit 3;;\n"
            "  hang) exec sleep 30;;\n"
            "esac\n";
  // Closed before it is run: this flushes the text, and Linux refuses to execute a file still open
  // for writing.
  script.close();
  ::chmod((dir + "/ssh").c_str(), 0755);
  const char* path = std::getenv("PATH");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string old = path ? path : "";
  ::setenv("PATH", (dir + ":" + old).c_str(), 1);

  auto ok = runSSH(Context::Background(), {"ok"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "out\n");
  // What ssh wrote to its error stream becomes the message, with the white space around it
  // trimmed.
  auto fail = runSSH(Context::Background(), {"fail"});
  ASSERT_FALSE(fail.ok());
  EXPECT_EQ(fail.error().Message(), "Permission denied (publickey).");
  // With nothing on the error stream, the exit status is all there is to report.
  auto quiet = runSSH(Context::Background(), {"quiet"});
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error().Message(), "exit status 3");
  // The deadline of 100 ms passes long before the 30 s sleep ends. The script uses exec, so the
  // sleep is the very process runSSH started and not a child left behind by a shell.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  auto hang = runSSH(ctx, {"hang"});
  cancel();
  ASSERT_FALSE(hang.ok());
  EXPECT_EQ(hang.error().Message(), "ssh did not answer in time");
  ::setenv("PATH", old.c_str(), 1);
}

}  // namespace
}  // namespace veltra::remote
