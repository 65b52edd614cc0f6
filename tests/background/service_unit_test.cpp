// The gateway's unit lookup on a real file tree (the user's systemd unit
// directory under a temporary HOME) and a fake systemctl (VELTRA_SYSTEMCTL)
// that prints the properties a test gives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "background/service_unit.hpp"
#include "platform/sys/files.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra::background {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Holds the inputs a registration is rendered from: the service found for a temporary home, the
// command words and the environment entries. A test changes one of them, renders again and asks
// FindWeb what it makes of the result.
class ServiceUnitTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    env_.Set("HOME", Path("user"));
    // By the XDG convention this variable takes precedence over HOME/.config, so a value inherited
    // from the caller's shell could lead the lookup out of the temporary tree.
    env_.Unset("XDG_CONFIG_HOME");
    home_ = Path("user") + "/.veltra";
    testsupport::MakeDirs(home_);
    auto s = loginservice::For("web", home_);
    // A fatal failure leaves SetUp before value() is called on a failed result, and GoogleTest
    // then skips the test body.
    ASSERT_TRUE(s.ok()) << s.error().Message();
    service_ = s.value();
    // The unit's directory has to exist before a test puts a file or a symlink in it.
    testsupport::MakeDirs(sys::DirName(service_.Path));
    words_ = {"/usr/local/bin/veltra",
              "web",
              "--foreground",
              "--service",
              "--no-open",
              "--port",
              "4317",
              "--allow",
              "10.0.0.0/8",
              "--no-auth=false"};
    env_entries_ = {"PATH=/usr/bin:/bin", "VELTRA_HOME=" + home_};
  }

  void writeUnit(const std::string& text) { testsupport::WriteFile(service_.Path, text); }
  // Reads words_ and env_entries_ at the time of the call, so a word pushed by a test is in the
  // next rendering. The flag picks the second of the two accepted forms.
  std::string rendered(bool alternate = false) const {
    return service_.renderRegistration(words_, env_entries_, alternate);
  }

  testsupport::EnvGuard env_;
  std::string home_;
  loginservice::Service service_;
  std::vector<std::string> words_, env_entries_;
};

TEST_F(ServiceUnitTest, OwnRegistrationReadsBackInBothForms) {
  for (bool alternate : {false, true}) {
    writeUnit(rendered(alternate));
    auto unit = FindWeb(home_);
    ASSERT_TRUE(unit.ok()) << unit.error().Message();
    EXPECT_FALSE(unit->Declared);
    ASSERT_TRUE(unit->Args);
    // Args starts after "web", "--foreground" and "--service"; the program path comes back
    // separately in Program.
    EXPECT_THAT(*unit->Args, ElementsAre("--no-open", "--port", "4317", "--allow", "10.0.0.0/8",
                                         "--no-auth=false"));
    EXPECT_EQ(unit->Program, "/usr/local/bin/veltra");
    EXPECT_EQ(unit->Env.at("VELTRA_HOME"), home_);
  }
  // A value with "%" and "$" survives the unit's doubling.
  words_.push_back("--public-url=https://a.example/%$x");
  // In a systemd command line "%" starts a specifier and "$" a variable, so both have to be
  // escaped on writing and restored on reading.
  writeUnit(rendered());
  auto odd = FindWeb(home_);
  ASSERT_TRUE(odd.ok()) << odd.error().Message();
  EXPECT_EQ(odd->Args->back(), "--public-url=https://a.example/%$x");
}

TEST_F(ServiceUnitTest, AnythingButOurExactRenderingIsRefused) {
  const std::string unrecognised = "unrecognized web service definition at " + service_.Path +
                                   "; reconcile it through its owner";
  struct row {
    std::string name;
    std::string text;
  };
  // This list replaces the whole environment, so the "another home" row lacks the PATH entry as
  // well.
  std::vector<std::string> otherHome = {"VELTRA_HOME=/elsewhere"};
  std::vector<std::string> extraVar = env_entries_;
  extraVar.push_back("LD_PRELOAD=/tmp/x.so");
  // The first six words end at "--port", so the flag is still there but its value "4317" is cut
  // off.
  std::vector<std::string> shortWords(words_.begin(), words_.begin() + 6);
  // Each row departs from the accepted text in one way, down to a single extra newline at the end,
  // and all of them expect the same message.
  const std::vector<row> rows = {
      {"an edited file", rendered() + "\n"},
      {"another home", service_.renderRegistration(words_, otherHome, false)},
      {"another variable", service_.renderRegistration(words_, extraVar, false)},
      {"no port", service_.renderRegistration(shortWords, env_entries_, false)},
  };
  for (const auto& r : rows) {
    writeUnit(r.text);
    auto unit = FindWeb(home_);
    ASSERT_FALSE(unit.ok()) << r.name;
    EXPECT_EQ(unit.error().Message(), unrecognised) << r.name;
  }
  ::unlink(service_.Path.c_str());
  // The regular file had to be removed first, since symlink() fails on an existing path. A link in
  // place of the definition gets its own message and is not judged by its contents.
  ASSERT_EQ(::symlink("/dev/null", service_.Path.c_str()), 0);
  auto link = FindWeb(home_);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().Message(), "refusing foreign web service file " + service_.Path);
}

TEST_F(ServiceUnitTest, DeclaredUnitBesideTheDefinitionOnlyForTheDefaultHome) {
  const std::string declared = sys::DirName(service_.Path) + "/veltra-web.service";
  // symlink() does not check its target, and nothing creates that target here, so the lookup has
  // to notice the directory entry itself.
  ASSERT_EQ(::symlink("/nix/store/x-veltra-web.service", declared.c_str()), 0);  // a link counts
  auto unit = FindWeb(home_);
  ASSERT_TRUE(unit.ok()) << unit.error().Message();
  EXPECT_TRUE(unit->Declared);
  EXPECT_EQ(unit->Service.Label, "veltra-web.service");
  EXPECT_EQ(unit->Service.Path, declared);
  // A declared unit comes without an argument list, so a caller has to test Args before
  // dereferencing it.
  EXPECT_FALSE(unit->Args);

  // With the link still in place both definitions now exist, and the lookup returns an error
  // instead of preferring one.
  writeUnit(rendered());
  auto both = FindWeb(home_);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().Message(), "both " + service_.Label +
                                        " and veltra-web.service are registered; reconcile them "
                                        "before managing the web service");

  // Another home has a unit of its own and never the declared one.
  const std::string other = Path("other-home");
  // Finding nothing is a success: the result has Declared false and no Args. The directory of this
  // home is not even created.
  auto none = FindWeb(other);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_FALSE(none->Declared);
  EXPECT_FALSE(none->Args);
}

class LoadedUnitTest : public ServiceUnitTest {
 protected:
  void SetUp() override {
    // The base step must run first, because rendered() and writeUnit() need the service and the
    // home it sets.
    ServiceUnitTest::SetUp();
    props_ = Path("props");
    // The script ignores its arguments, so every query gets the whole props file. That file does
    // not exist until show() writes it, so a test calls show() before it queries.
    testsupport::WriteScript(Path("systemctl"), "cat \"" + props_ + "\"\n");
    env_.Set("VELTRA_SYSTEMCTL", Path("systemctl"));
    writeUnit(rendered());
  }
  void show(const std::string& text) { testsupport::WriteFile(props_, text); }
  std::string props_;
};

TEST_F(LoadedUnitTest, LoadedUnitMustBeThisFileForThisHome) {
  // VELTRA_HOME stands second in the Environment line, so it has to be found among several
  // assignments separated by spaces.
  const std::string good = "LoadState=loaded\nFragmentPath=" + service_.Path +
                           "\nEnvironment=PATH=/usr/bin VELTRA_HOME=" + home_ + "\n";
  // The copy has the same text as the real unit, so only its FragmentPath can cause the refusal.
  const std::string copy = Path("copy.service");
  testsupport::WriteFile(copy, rendered());
  struct row {
    std::string name, props;
    bool ok;
  };
  for (const auto& r : std::vector<row>{
           {"this file and home", good, true},
           {"not loaded", "LoadState=not-found\n", false},
           {"a stale copy",
            "LoadState=loaded\nFragmentPath=" + copy + "\nEnvironment=VELTRA_HOME=" + home_ + "\n",
            false},
           {"another home",
            "LoadState=loaded\nFragmentPath=" + service_.Path + "\nEnvironment=VELTRA_HOME=/x\n",
            false},
       }) {
    show(r.props);
    auto unit = FindWebForControl(Context::Background(), home_);
    EXPECT_EQ(unit.ok(), r.ok) << r.name;
    if (!r.ok) {
      EXPECT_EQ(unit.error().Message(), "the loaded " + service_.Label +
                                            " is not the web gateway for " + home_ +
                                            "; remove the other definition or run veltra web "
                                            "install")
          << r.name;
    }
  }
}

TEST_F(LoadedUnitTest, DeclaredPIDChecksTheLoadedCommand) {
  // These properties are right but hold no command; each row appends its own ExecStart line.
  const std::string ok =
      "MainPID=4242\nLoadState=loaded\nNeedDaemonReload=no\nFragmentPath=" + service_.Path +
      "\nEnvironment=VELTRA_HOME=" + home_ + "\n";
  // A declared unit runs a program named veltra-web, with no separate "web" word. The row that
  // runs "veltra web" is refused for that form.
  const std::string exec =
      "ExecStart={ path=/opt/v/veltra-web ; argv[]=/opt/v/veltra-web --foreground --service "
      "--no-open --port 4317 ; ignore_errors=no }\n";
  const std::string mismatch = "loaded " + service_.Label + " does not match the web gateway for " +
                               home_ + "; activate its declaration";
  struct row {
    std::string name, props;
    std::string error;  // "" for pid 4242
  };
  // The reload row gives NeedDaemonReload twice, and the earlier "no" must not hide the "yes". The
  // last row cuts the final newline of exec, so its second argv[] falls on the same ExecStart
  // line.
  for (const auto& r : std::vector<row>{
           {"declared gateway", ok + exec, ""},
           {"needs a reload", ok + exec + "NeedDaemonReload=yes\n", mismatch},
           {"the main program with web",
            ok + "ExecStart={ path=/opt/v/veltra ; argv[]=/opt/v/veltra web --foreground --service "
                 "--no-open ; ignore_errors=no }\n",
            mismatch},
           {"two commands", ok + exec.substr(0, exec.size() - 1) + " ; argv[]=x }\n", mismatch},
       }) {
    show(r.props);
    auto pid = DeclaredPID(Context::Background(), service_);
    if (r.error.empty()) {
      ASSERT_TRUE(pid.ok()) << r.name << ": " << pid.error().Message();
      EXPECT_EQ(pid.value(), 4242) << r.name;
    } else {
      ASSERT_FALSE(pid.ok()) << r.name;
      EXPECT_EQ(pid.error().Message(), r.error) << r.name;
    }
  }
  // State gets this text whatever it asks for, and has to strip the blanks before the word and the
  // newline after it.
  show("  active\n");
  auto [state, err] = State(Context::Background(), service_);
  EXPECT_EQ(state, "active");
  EXPECT_FALSE(err);
}

}  // namespace
}  // namespace veltra::background
