/*
 * Checks how a login service is named, located and written to disk, from the label and path up to
 * the finished registration text. For combines the server name and home with the user's
 * environment, or with launchd's layout while a runner is installed, and executableFrom picks the
 * program to register. renderRegistration is compared byte for byte on fixed input, while
 * writeRegistration takes its values from the process environment and its file is read back. The
 * environment tests change variables step by step, so later expectations depend on values set
 * earlier in the same test.
 */
#include "loginservice/login_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "loginservice/detail/login_service.hpp"
#include "loginservice/launchd_runner.hpp"
#include "loginservice/service_file.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace veltra::loginservice {
namespace {

using testsupport::EnvGuard;
using testsupport::WriteFile;

TEST(ServiceLabelTest, OneLabelPerServerAndHomeAsGiven) {
  // Both servers share the suffix 4dfcce5da89fe588 because it follows from the home; the name only
  // changes the part before it.
  EXPECT_EQ(serviceLabel("web", "/home/a/.veltra"), "dev.veltra.web-4dfcce5da89fe588");
  EXPECT_EQ(serviceLabel("proxy", "/home/a/.veltra"), "dev.veltra.proxy-4dfcce5da89fe588");
  // No normalisation: another spelling of the same directory is another home.
  EXPECT_EQ(serviceLabel("web", "/home/a/.veltra/"), "dev.veltra.web-f909af1789072591");
  EXPECT_EQ(serviceLabel("web", "/home/b/.veltra"), "dev.veltra.web-c9517b4e5b0e228a");
}

TEST(ForTest, SystemdUnitsLiveInTheUsersUnitDirectory) {
  EnvGuard env;
  env.Set("HOME", "/home/u");
  // With XDG_CONFIG_HOME unset the unit directory falls back to .config under HOME. A value
  // inherited from the developer's session would change the expected path.
  env.Unset("XDG_CONFIG_HOME");
  auto daemon = For("daemon", "/home/u/.veltra");
  ASSERT_TRUE(daemon.ok()) << daemon.error().Message();
  const std::string label = serviceLabel("daemon", "/home/u/.veltra");
  EXPECT_EQ(daemon.value().Name, "daemon");
  EXPECT_EQ(daemon.value().Home, "/home/u/.veltra");
  EXPECT_EQ(daemon.value().Label, label + ".service");
  EXPECT_EQ(daemon.value().Path, "/home/u/.config/systemd/user/" + label + ".service");
  // Domain stays empty for systemd; the launchd test expects gui/ and the user id here.
  EXPECT_EQ(daemon.value().Domain, "");

  // The trailing slash must not be doubled when the unit path is joined on.
  env.Set("XDG_CONFIG_HOME", "/xdg/conf/");
  EXPECT_EQ(For("daemon", "/home/u/.veltra").value().Path,
            "/xdg/conf/systemd/user/" + label + ".service");
  // systemd itself ignores a relative XDG_CONFIG_HOME.
  env.Set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(For("daemon", "/home/u/.veltra").value().Path,
            "/home/u/.config/systemd/user/" + label + ".service");

  // XDG_CONFIG_HOME still holds the ignored relative value, so the path needs HOME, and an empty
  // HOME counts as undefined.
  env.Set("HOME", "");
  auto noHome = For("daemon", "/home/u/.veltra");
  ASSERT_FALSE(noHome.ok());
  EXPECT_EQ(noHome.error().Message(), "$HOME is not defined");
}

TEST(ForTest, LaunchdModeNamesALaunchAgent) {
  EnvGuard env;
  env.Set("HOME", "/Users/u");
  {
    // Installing a runner turns LaunchdMode on until the end of this block, and the lambda answers
    // each command with an empty result. The braces matter: the checks after them need the runner
    // destroyed.
    ScopedLaunchdRunner runner(
        [](const Context&, const std::vector<std::string>&) { return LaunchdOutput{}; });
    ASSERT_TRUE(LaunchdMode());
    auto web = For("web", "/home/a/.veltra");
    ASSERT_TRUE(web.ok()) << web.error().Message();
    // In launchd mode the label has no file suffix and .plist appears in Path alone, whereas a
    // systemd label ends in .service.
    EXPECT_EQ(web.value().Label, "dev.veltra.web-4dfcce5da89fe588");
    EXPECT_EQ(web.value().Path,
              "/Users/u/Library/LaunchAgents/dev.veltra.web-4dfcce5da89fe588.plist");
    EXPECT_EQ(web.value().Domain, "gui/" + std::to_string(::getuid()));
  }
  EXPECT_FALSE(LaunchdMode());
  EXPECT_EQ(For("web", "/home/a/.veltra").value().Label, "dev.veltra.web-4dfcce5da89fe588.service");
}

class InstalledTest : public testsupport::TempDirTest {};

TEST_F(InstalledTest, ReportsPresenceAndOnlyRealErrors) {
  Service service;
  service.Path = Path("unit.service");
  // Absence is a successful result holding false, so callers must keep it apart from a failed
  // result.
  EXPECT_EQ(service.Installed().value(), false);

  WriteFile(service.Path, "x");
  EXPECT_EQ(service.Installed().value(), true);

  // A link is something standing at the path, whatever it points to.
  service.Path = Path("link.service");
  // The target does not exist, so a check that followed the link would report false.
  ASSERT_EQ(::symlink("nowhere", service.Path.c_str()), 0);
  EXPECT_EQ(service.Installed().value(), true);

  // Below a file: neither there nor absent.
  service.Path = Path("unit.service/inner");
  // unit.service is a regular file, so lstat fails with ENOTDIR. That comes back as an error,
  // unlike the ENOENT of a plain missing file.
  auto below = service.Installed();
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().Message(), "lstat " + service.Path + ": not a directory");
}

TEST_F(InstalledTest, AnUnreadableDirectoryIsAnErrorNotAbsence) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  testsupport::MakeDirs(Path("locked"));
  WriteFile(Path("locked/unit.service"), "x");
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0), 0);
  Service service;
  service.Path = Path("locked/unit.service");
  auto got = service.Installed();
  // The mode is restored before the next ASSERT can leave the test, because an ordinary user
  // cannot list or empty a directory with mode 0.
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0700), 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "lstat " + service.Path + ": permission denied");
}

// Gives each test a bin directory with the main program, a front-end and the server. Mode 0755
// matters, since a veltra without an execute bit is refused, as the link test shows.
class ExecutableTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    WriteFile(Path("bin/veltra"), "#!/bin/sh\n", 0755);
    WriteFile(Path("bin/veltra-web"), "#!/bin/sh\n", 0755);
    WriteFile(Path("bin/veltra-server"), "#!/bin/sh\n", 0755);
  }
};

TEST_F(ExecutableTest, SiblingsRegisterTheMainProgram) {
  EnvGuard env;
  // PATH names just the fixture's bin, so an installed veltra-web cannot be picked up for the bare
  // name.
  env.Set("PATH", Path("bin"));
  struct Case {
    std::string arg0;
    std::string want;
  };
  const Case cases[] = {
      {Path("bin/veltra"), Path("bin/veltra")},
      {Path("bin/veltra-web"), Path("bin/veltra")},
      // veltra-server is no front-end: it registers itself.
      {Path("bin/veltra-server"), Path("bin/veltra-server")},
      // A bare name is found on PATH; a redundant spelling is cleaned.
      {"veltra-web", Path("bin/veltra")},
      {Path("bin/../bin/./veltra-web"), Path("bin/veltra")},
  };
  for (const Case& c : cases) {
    // The second argument is the fallback for an argument zero that cannot be resolved. If a case
    // wrongly used it, the result would be the test binary and the comparison would fail.
    auto got = executableFrom(c.arg0, "/proc/self/exe");
    ASSERT_TRUE(got.ok()) << c.arg0 << ": " << got.error().Message();
    EXPECT_EQ(got.value(), c.want) << c.arg0;
  }

  // A relative argument zero is made absolute.
  ASSERT_TRUE(env.Chdir(Path("bin")));
  // With an empty fallback the answer can come only from ./veltra-web resolved against the
  // directory just entered.
  EXPECT_EQ(executableFrom("./veltra-web", "").value(), Path("bin/veltra"));
}

TEST_F(ExecutableTest, ALinkToASiblingFindsVeltraBesideTheTarget) {
  testsupport::MakeDirs(Path("links"));
  ASSERT_EQ(::symlink(Path("bin/veltra-web").c_str(), Path("links/veltra-web").c_str()), 0);
  // links holds no veltra, so the lookup has to go on to bin, the directory of the link's target.
  auto got = executableFrom(Path("links/veltra-web"), "");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value(), Path("bin/veltra"));

  // Not beside the link and not beside the target: refused.
  ASSERT_EQ(::unlink(Path("bin/veltra").c_str()), 0);
  // A veltra that exists but cannot be run is not replaced by the front-end itself; the error
  // names the candidate beside the target.
  WriteFile(Path("bin/veltra"), "not a program", 0644);
  auto none = executableFrom(Path("links/veltra-web"), "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "exec: \"" + Path("bin/veltra") + "\": permission denied");
}

TEST_F(ExecutableTest, AnUnresolvableArgumentZeroFallsBackToTheRunningProgram) {
  EnvGuard env;
  // No directory on this PATH can supply the name, which forces the use of the second argument.
  env.Set("PATH", "/nonexistent");
  EXPECT_EQ(executableFrom("no-such-front-end", Path("bin/veltra-server")).value(),
            Path("bin/veltra-server"));
  // The fallback of a sibling still registers veltra.
  EXPECT_EQ(executableFrom("", Path("bin/veltra-web")).value(), Path("bin/veltra"));
  // With neither an argument zero nor a fallback there is nothing to resolve, and the result is an
  // error.
  EXPECT_FALSE(executableFrom("", "").ok());
}

TEST(RenderRegistrationTest, ProxyAndWebFilesByteForByte) {
  // The fields are Name, Path, Label, Domain and Home, in that order. Name and Home shape the
  // text, in the description and the log path; Path and Label do not appear in it.
  Service proxy{"proxy", "/u/.config/systemd/user/p.service", "p.service", "", "/home/a/.veltra"};
  const std::vector<std::string> args = {
      "/opt/veltra/bin/veltra", "proxy", "--foreground", "--service", "--listen",
      "price $5 at 50%"};
  // ODD has no equals sign and is written as ODD= with an empty value.
  const std::vector<std::string> env = {"VELTRA_HOME=/home/a/.veltra", "PATH=/usr/bin:/bin", "ODD",
                                        "Q=say \"x\" $HOME 5%"};
  // Escaping depends on the directive. ExecStart doubles $ and %, since systemd expands variables
  // and specifiers there: "price $5 at 50%" becomes "price $$5 at 50%%". Environment doubles % but
  // leaves $HOME as it is, because $ has no special meaning there, and puts a backslash before
  // inner quotes.
  EXPECT_EQ(proxy.renderRegistration(args, env, false),
            "[Unit]\n"
            "Description=veltra proxy\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/veltra/bin/veltra\" \"proxy\" \"--foreground\" \"--service\" "
            "\"--listen\" \"price $$5 at 50%%\" \n"
            "Restart=always\n"
            "RestartSec=3\n"
            "Environment=\"VELTRA_HOME=/home/a/.veltra\"\n"
            "Environment=\"PATH=/usr/bin:/bin\"\n"
            "Environment=\"ODD=\"\n"
            "Environment=\"Q=say \\\"x\\\" $HOME 5%%\"\n"
            "StandardOutput=append:/home/a/.veltra/proxy.log\n"
            "StandardError=append:/home/a/.veltra/proxy.log\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");

  // This home has a percent sign, a space and a trailing slash; the log path must double the first
  // and not repeat the last.
  Service web{"web", "/u/w.service", "w.service", "", "/home/50% off/"};
  const std::vector<std::string> webArgs = {"/bin/veltra", "web", "--foreground", "--service"};
  // Unlike proxy, web gets KillMode=process, under which systemd stops the main process alone and
  // spares its children, and it restarts only on failure.
  EXPECT_EQ(web.renderRegistration(webArgs, {"VELTRA_HOME=/home/50% off/"}, false),
            "[Unit]\n"
            "Description=veltra web\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/bin/veltra\" \"web\" \"--foreground\" \"--service\" \n"
            "KillMode=process\n"
            "Restart=on-failure\n"
            "RestartSec=3\n"
            "Environment=\"VELTRA_HOME=/home/50%% off/\"\n"
            "StandardOutput=append:/home/50%% off/web.log\n"
            "StandardError=append:/home/50%% off/web.log\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
  // With the last argument true the same service loses KillMode, restarts always and has its log
  // targets quoted as a whole.
  EXPECT_EQ(web.renderRegistration(webArgs, {"VELTRA_HOME=/home/50% off/"}, true),
            "[Unit]\n"
            "Description=veltra web\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/bin/veltra\" \"web\" \"--foreground\" \"--service\" \n"
            "Restart=always\n"
            "RestartSec=3\n"
            "Environment=\"VELTRA_HOME=/home/50%% off/\"\n"
            "StandardOutput=\"append:/home/50%% off/web.log\"\n"
            "StandardError=\"append:/home/50%% off/web.log\"\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

class WriteRegistrationTest : public testsupport::TempDirTest {
 protected:
  // The Environment= lines of the registration written under fallback.
  std::vector<std::string> recorded(const std::map<std::string, std::string>& fallback) {
    // The second argument is false, so the file is written without starting the service and no
    // manager is needed.
    Service service{"proxy", Path("units/p.service"), "p.service", "", "/h/.veltra"};
    Error err = service.writeRegistration(Context::Background(), false, fallback, {"--x"});
    EXPECT_FALSE(err) << err.Message();
    auto contents = readServiceFile(service.Path);
    EXPECT_TRUE(contents.ok());
    std::vector<std::string> lines;
    std::string_view rest = contents.ok() ? std::string_view(contents.value()) : "";
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (line.starts_with("Environment=")) lines.emplace_back(line);
      // The last line may lack a newline. Then nl is npos, and npos + 1 would wrap to zero, remove
      // nothing and loop forever, so the whole remainder is removed instead.
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return lines;
  }
};

// The expected lists fix the order as well: VELTRA_HOME comes first, with the service's own Home
// as its value, then PATH, then the other variables.
TEST_F(WriteRegistrationTest, RecordsTheEnvironmentWithStablePaths) {
  EnvGuard env;
  env.Set("PATH", "/usr/bin:/bin");
  env.Set("VELTRA_ROOT", "");
  // Nix store paths carry a hash and can be garbage-collected after an upgrade, so a registration
  // naming one could later point at nothing.
  env.Set("VELTRA_DAEMON", "/nix/store/abc-veltra/bin/veltra-daemon");
  // An ordinary value wins over the fallback, which is why /unused must not show up for this
  // variable or for PATH.
  env.Set("VELTRA_WEB_DIST", "/srv/dist");

  // A store path gives way to the fallback, and an empty value too.
  EXPECT_EQ(recorded({{"VELTRA_DAEMON", "/home/u/.nix-profile/bin/veltra-daemon"},
                      {"VELTRA_ROOT", "/src/veltra"},
                      {"VELTRA_WEB_DIST", "/unused"},
                      {"PATH", "/unused"}}),
            (std::vector<std::string>{
                "Environment=\"VELTRA_HOME=/h/.veltra\"", "Environment=\"PATH=/usr/bin:/bin\"",
                "Environment=\"VELTRA_ROOT=/src/veltra\"",
                "Environment=\"VELTRA_DAEMON=/home/u/.nix-profile/bin/veltra-daemon\"",
                "Environment=\"VELTRA_WEB_DIST=/srv/dist\""}));

  // With no fallback the store path is not recorded at all.
  env.Set("VELTRA_WEB_DIST", "/nix/store/def-web");
  env.Unset("PATH");
  // VELTRA_ROOT is still empty and VELTRA_DAEMON still a store path from above, so with no
  // fallback each variable drops out and VELTRA_HOME alone remains.
  EXPECT_EQ(recorded({}), (std::vector<std::string>{"Environment=\"VELTRA_HOME=/h/.veltra\""}));
}

TEST_F(WriteRegistrationTest, StartsThisProgramAsTheServer) {
  Service service{"web", Path("units/w.service"), "w.service", "", "/h"};
  // The caller's arguments go after the fixed --foreground and --service, with the $ in 8$
  // doubled.
  ASSERT_FALSE(service.writeRegistration(Context::Background(), false, {}, {"--port", "8$"}));
  auto exe = Executable();
  ASSERT_TRUE(exe.ok()) << exe.error().Message();
  auto contents = readServiceFile(service.Path);
  ASSERT_TRUE(contents.ok());
  // Only the ExecStart line is searched for, because the Environment lines depend on where the
  // test runs.
  EXPECT_NE(
      contents.value().find("ExecStart=\"" + exe.value() +
                            "\" \"web\" \"--foreground\" \"--service\" \"--port\" \"8$$\" \n"),
      std::string::npos)
      << contents.value();
  // The file records environment values, so group and others get no access.
  EXPECT_EQ(testsupport::ModeOf(service.Path), 0600u);
}

}  // namespace
}  // namespace veltra::loginservice
