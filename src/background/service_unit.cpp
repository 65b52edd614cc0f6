/*
 * Finds the systemd unit that runs a home's web gateway and checks that the manager has loaded
 * that same unit. FindWeb accepts an installed unit file only when parseWebRegistration can render
 * it back unchanged, and for the default home it also looks for the declared unit.
 * FindWebForControl adds the check of the loaded unit for installed ones. That check and
 * DeclaredPID ask the manager for properties, split them with showProperties and judge them with
 * systemdLoadsThis.
 */
#include "background/service_unit.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <set>

#include "loginservice/service_file.hpp"
#include "loginservice/unit_quoting.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::background {

namespace {

// Undoes the doubling of one character, left to right, in one pass.
std::string undouble(std::string_view in, char c) {
  std::string out;
  // Skipping the second of a pair keeps it from starting another: "%%%" becomes "%%", one from the
  // pair and one left alone.
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == c && i + 1 < in.size() && in[i + 1] == c) ++i;
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  // With <=, a text that ends in a newline gives a last empty line, and an empty text gives one
  // empty line. The views point into text, which must outlive them.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

Error notMatching(const loginservice::Service& s) {
  return Errorf("loaded {} does not match the web gateway for {}; activate its declaration",
                s.Label, s.Home);
}

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<webRegistration> parseWebRegistration(const loginservice::Service& service,
                                                    std::string_view content) {
  static const std::set<std::string, std::less<>> kVariables = {
      "PATH", "VELTRA_HOME", "VELTRA_ROOT", "VELTRA_DAEMON", "VELTRA_WEB_DIST"};
  std::vector<std::string> words;
  std::vector<std::string> entries;
  for (std::string_view line : lines(content)) {
    if (line.rfind("ExecStart=", 0) == 0) {
      // "%%" and "$$" in one pass: each doubled character stands for one.
      std::string rest;
      std::string_view in = line.substr(10);
      // Undoubling comes before the split into words. A single pass handles both characters, so
      // that a result of one is not read again for the other.
      for (size_t i = 0; i < in.size(); ++i) {
        rest.push_back(in[i]);
        if ((in[i] == '%' || in[i] == '$') && i + 1 < in.size() && in[i + 1] == in[i]) ++i;
      }
      auto split = loginservice::splitWords(rest);
      if (!split.ok()) return std::nullopt;
      words = std::move(split).value();
    } else if (line.rfind("Environment=", 0) == 0) {
      auto split = loginservice::splitWords(undouble(line.substr(12), '%'));
      // One Environment line must hold exactly one assignment.
      if (!split.ok() || split->size() != 1) return std::nullopt;
      entries.push_back(split->front());
    }
  }
  static const std::vector<std::string> kHead = {"web", "--foreground", "--service", "--no-open",
                                                 "--port"};
  // The least is seven words: an absolute program path, the five of kHead and a port.
  if (words.size() <= 6 || words[0].empty() || words[0][0] != '/') return std::nullopt;
  for (size_t i = 0; i < kHead.size(); ++i) {
    if (words[i + 1] != kHead[i]) return std::nullopt;
  }
  webRegistration out;
  bool home = false;
  for (const std::string& e : entries) {
    auto eq = e.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string name = e.substr(0, eq);
    // An unknown variable or a second value for the same one rejects the whole file.
    if (kVariables.count(name) == 0 || out.Env.count(name) != 0) return std::nullopt;
    if (name == "VELTRA_HOME" && e.substr(eq + 1) == service.Home) home = true;
    out.Env[name] = e.substr(eq + 1);
  }
  if (!home) return std::nullopt;
  // This comparison decides: the words and entries read above, rendered in either form, must give
  // the file's exact content. A line that the loop skipped, such as an added directive, is caught
  // here.
  if (service.renderRegistration(words, entries, false) != content &&
      service.renderRegistration(words, entries, true) != content) {
    return std::nullopt;
  }
  out.Words = std::move(words);
  return out;
}

Result<WebUnit> FindWeb(const std::string& home) {
  auto service = loginservice::For("web", home);
  if (!service.ok()) return service.error();
  WebUnit unit;
  unit.Service = service.value();
  bool registered = false;
  auto info = loginservice::statServiceFile(unit.Service.Path);
  if (!info.ok()) {
    // A missing file is no error: the unit goes on without Program and Args, and the declared one
    // may still be found.
    if (!sys::IsNotExist(info.error())) return info.error();
  } else if (!info->Regular()) {
    return Errorf("refusing foreign web service file {}", unit.Service.Path);
  } else {
    auto content = loginservice::readServiceFile(unit.Service.Path);
    if (!content.ok()) return content.error();
    auto parsed = parseWebRegistration(unit.Service, content.value());
    if (!parsed) {
      return Errorf("unrecognized web service definition at {}; reconcile it through its owner",
                    unit.Service.Path);
    }
    unit.Program = parsed->Words[0];
    // Drops the program, "web", "--foreground" and "--service", so Args starts at "--no-open", as
    // in "--no-open --port 8080".
    unit.Args = std::vector<std::string>(parsed->Words.begin() + 4, parsed->Words.end());
    unit.Env = std::move(parsed->Env);
    registered = true;
  }

  const char* userHome = std::getenv("HOME");
  if (userHome == nullptr || *userHome == '\0') return New("$HOME is not defined");
  // Only the default home can have a declared unit; for another home the search ends with what was
  // found so far.
  if (home != sys::JoinPath({userHome, ".veltra"})) return unit;
  const std::string declared =
      sys::JoinPath({sys::DirName(unit.Service.Path), std::string(kDeclaredWebUnit)});
  auto found = loginservice::statServiceFile(declared);
  if (!found.ok()) {
    if (sys::IsNotExist(found.error())) return unit;
    return found.error();
  }
  // With both present it would be unclear which one to manage, so neither is chosen.
  if (registered) {
    return Errorf("both {} and {} are registered; reconcile them before managing the web service",
                  unit.Service.Label, kDeclaredWebUnit);
  }
  // Program, Args and Env stay unset here, so callers have to look at Declared to tell this result
  // from an empty one.
  WebUnit out;
  out.Service = unit.Service;
  out.Service.Label = std::string(kDeclaredWebUnit);
  out.Service.Path = declared;
  out.Declared = true;
  return out;
}

Result<WebUnit> FindWebForControl(const Context& ctx, const std::string& home) {
  auto unit = FindWeb(home);
  if (!unit.ok()) return unit;
  // A declared unit and a home without a unit both pass without asking the manager.
  if (!unit->Declared && unit->Args) {
    if (Error err = unit->loadedForHome(ctx)) return err;
  }
  return unit;
}

Error WebUnit::loadedForHome(const Context& ctx) const {
  auto shown = Service.manager(
      ctx, {"show", Service.Label, "--property=LoadState,FragmentPath,Environment"});
  if (shown.Err) return shown.Err;
  auto loads = systemdLoadsThis(Service, showProperties(shown.Output));
  if (!loads.ok()) return loads.error();
  if (loads.value()) return {};
  return Errorf(
      "the loaded {} is not the web gateway for {}; remove the other definition or run veltra web "
      "install",
      Service.Label, Service.Home);
}

std::map<std::string, std::string> showProperties(std::string_view output) {
  std::map<std::string, std::string> out;
  for (std::string_view line : lines(output)) {
    line = TrimSpace(line);
    // Splits at the first "=" only: "Environment=VELTRA_HOME=/x" gives the name "Environment" and
    // the value "VELTRA_HOME=/x". A repeated name keeps its last value.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  return out;
}

// True needs three things: the unit is loaded, it was loaded from this service's file, and its
// environment names this home. Failing to read the service's own file is an error, while a loaded
// file that cannot be read just means false.
Result<bool> systemdLoadsThis(const loginservice::Service& service,
                              const std::map<std::string, std::string>& properties) {
  auto get = [&](const char* name) {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
  };
  if (get("LoadState") != "loaded") return false;
  auto mine = loginservice::statServiceFile(service.Path);
  if (!mine.ok()) return mine.error();
  auto loaded = loginservice::statServiceFile(get("FragmentPath"));
  if (!loaded.ok() || !mine->SameFile(loaded.value())) return false;
  auto words = loginservice::splitWords(get("Environment"));
  if (!words.ok()) return false;
  for (const auto& w : words.value()) {
    // Whole words are compared, so a home of "/x" does not match "VELTRA_HOME=/x2".
    if (w == "VELTRA_HOME=" + service.Home) return true;
  }
  return false;
}

Result<pid_t> DeclaredPID(const Context& ctx, const loginservice::Service& service) {
  auto shown = service.manager(
      ctx, {"show", service.Label,
            "--property=MainPID,FragmentPath,LoadState,NeedDaemonReload,ExecStart,Environment"});
  if (shown.Err) return shown.Err;
  auto props = showProperties(shown.Output);
  // Anything but "no", even a missing value, is refused: the manager may then hold an older
  // definition than the file on disk.
  if (props["NeedDaemonReload"] != "no") return notMatching(service);
  auto loads = systemdLoadsThis(service, props);
  if (!loads.ok()) return loads.error();
  if (!loads.value()) return notMatching(service);
  std::string_view exec = props["ExecStart"];
  // From "{ path=/opt/veltra-web ; argv[]=/opt/veltra-web --foreground --service --port 80 ; ..."
  // this leaves "/opt/veltra-web" as program and the text from the second path on as rest.
  if (exec.rfind("{ path=", 0) == 0) exec.remove_prefix(7);
  constexpr std::string_view kArgv = " ; argv[]=";
  auto sep = exec.find(kArgv);
  if (sep == std::string_view::npos) return notMatching(service);
  const std::string program(exec.substr(0, sep));
  std::string_view rest = exec.substr(sep + kArgv.size());
  const std::string all(props["ExecStart"]);
  auto first = all.find("argv[]=");
  // A second "argv[]=" would mean more than one command, and then it is not certain which one
  // MainPID belongs to.
  if (first == std::string::npos || all.find("argv[]=", first + 1) != std::string::npos ||
      baseName(program) != "veltra-web" ||
      rest.rfind(program + " --foreground --service ", 0) != 0) {
    return notMatching(service);
  }
  // systemd shows 0 for a unit with no main process, so callers must expect 0 as well as a real
  // process id.
  auto pid = ParseInt(props["MainPID"]);
  if (!pid) return Errorf("invalid MainPID {}", Quote(props["MainPID"]));
  return static_cast<pid_t>(*pid);
}

std::pair<std::string, Error> State(const Context& ctx, const loginservice::Service& service) {
  auto shown = service.manager(ctx, {"show", service.Label, "--property=ActiveState", "--value"});
  return {std::string(TrimSpace(shown.Output)), shown.Err};
}

bool sameProgram(const std::string& a, const std::string& b) {
  // A path that cannot be resolved matches nothing, not even itself.
  auto ra = sys::ResolvePath(a);
  auto rb = sys::ResolvePath(b);
  return ra.ok() && rb.ok() && ra.value() == rb.value();
}

bool WebUnit::StartsThisInstallation() const {
  // Program is set only from an installed unit file, so a declared unit gives false here.
  if (Program.empty()) return false;
  auto main = loginservice::Executable();
  return main.ok() && sameProgram(Program, main.value());
}

}  // namespace veltra::background
