#include "integrations/personas/personas.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "daemon/core/session.hpp"
#include "daemon/integrations/persona_catalog.hpp"
#include "daemon/sessions/persona_reload.hpp"
#include "daemon/settings/personas.hpp"
#include "integrations/common/command.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::integrations {
namespace {

using Args = std::vector<std::string>;

// The working directory, absolute.
std::string workingDirectory(const PersonaDeps& deps) {
  if (!deps.Workspace.empty() && deps.Workspace.front() == '/') return deps.Workspace;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return deps.Workspace;
  return cwd.string();
}

std::string scope(const PersonaDeps& deps, bool global) {
  return global ? std::string() : workingDirectory(deps);
}

// The import path sent to the daemon: "~/" is the user's home directory,
// anything else is made absolute against the working directory.
std::string importPath(const PersonaDeps& deps, const std::string& arg) {
  namespace fs = std::filesystem;
  if (arg.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
      return (fs::path(home) / arg.substr(2)).lexically_normal().string();
    }
  }
  fs::path p(arg);
  if (p.is_relative()) p = fs::path(workingDirectory(deps)) / p;
  std::string out = p.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The persona id a replacing import names: the base name without its
// extension.
std::string replacedID(const std::string& arg) {
  std::string base = arg;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (const size_t slash = base.rfind('/'); slash != std::string::npos) {
    base = base.substr(slash + 1);
  }
  if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  return base;
}

// Creates path exclusively (never overwriting) with mode 0600 and writes
// content; a write error and a close error are both reported.
Error writeNewFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("open {}: {}", path, std::strerror(errno));
  Error written = sys::WriteAll(fd, content.data(), content.size());
  Error closed;
  if (::close(fd) != 0) closed = Errorf("close {}: {}", path, std::strerror(errno));
  if (written && closed) return Errorf("{}\n{}", written.Message(), closed.Message());
  return written ? written : closed;
}

std::unique_ptr<cmdline::Command> newList(const PersonaDeps& deps) {
  auto cmd = newLeaf("list", "list available personas", cmdline::NoArgs);
  auto global = std::make_shared<bool>(false);
  cmd->Flags().BoolVar(global.get(), "global", "", false, "list the global catalog");
  cmd->Run = [deps, global](const Context& ctx, cmdline::Command& self, const Args&) -> Error {
    VELTRA_ASSIGN_OR_RETURN(auto conn, connectDaemon(ctx, deps.Application));
    VELTRA_ASSIGN_OR_RETURN(auto personas,
                            daemon::ListPersonas(ctx, conn.get(), scope(deps, *global)));
    if (personas.empty()) return sys::WriteString(self.OutOrStdout(), "No personas found.\n");
    std::string out;
    for (const protocol::PersonaMetadata& p : personas) {
      out += fmt::format("{:<20} {}  [{}]\n", p.ID, p.Name,
                         p.Workspace.empty() ? "global" : "workspace");
    }
    return writeOutside(self.OutOrStdout(), out);
  };
  return cmd;
}

struct importOptions {
  bool global = false;
  bool replace = false;
};

std::unique_ptr<cmdline::Command> newImport(const PersonaDeps& deps) {
  auto cmd = newLeaf("import <file.md>", "import a persona definition", cmdline::ExactArgs(1));
  auto opts = std::make_shared<importOptions>();
  cmd->Flags().BoolVar(&opts->global, "global", "", false, "import into the global catalog");
  cmd->Flags().BoolVar(&opts->replace, "replace", "", false,
                       "replace the matching existing persona");
  cmd->Run = [deps, opts](const Context& ctx, cmdline::Command& self, const Args& args) -> Error {
    const std::string workspace = scope(deps, opts->global);
    VELTRA_ASSIGN_OR_RETURN(auto conn, connectDaemon(ctx, deps.Application));
    std::string etag;
    if (opts->replace) {
      VELTRA_ASSIGN_OR_RETURN(
          daemon::PersonaRead read,
          daemon::GetPersona(ctx, conn.get(), workspace, replacedID(args.front())));
      etag = std::move(read.ETag);
    }
    VELTRA_ASSIGN_OR_RETURN(
        daemon::PersonaImported imported,
        daemon::ImportPersona(ctx, conn.get(), workspace, importPath(deps, args.front()), etag));
    return writeOutside(self.OutOrStdout(),
                        fmt::format("Imported {} (revision {}).\n", imported.Persona.ID,
                                    imported.Persona.Revision));
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newExport(const PersonaDeps& deps) {
  auto cmd = newLeaf("export <id> [file.md]", "export a flattened persona definition",
                     cmdline::RangeArgs(1, 2));
  auto global = std::make_shared<bool>(false);
  cmd->Flags().BoolVar(global.get(), "global", "", false, "export from the global catalog");
  cmd->Run = [deps, global](const Context& ctx, cmdline::Command& self, const Args& args) -> Error {
    VELTRA_ASSIGN_OR_RETURN(auto conn, connectDaemon(ctx, deps.Application));
    VELTRA_ASSIGN_OR_RETURN(
        protocol::PersonaExport exported,
        daemon::ExportPersona(ctx, conn.get(), scope(deps, *global), args.front()));
    if (args.size() == 1) return writeOutside(self.OutOrStdout(), exported.Content);
    return writeNewFile(args[1], exported.Content);
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newDelete(const PersonaDeps& deps) {
  auto cmd = newLeaf("delete <id>", "archive a persona", cmdline::ExactArgs(1));
  auto global = std::make_shared<bool>(false);
  cmd->Flags().BoolVar(global.get(), "global", "", false, "archive from the global catalog");
  cmd->Run = [deps, global](const Context& ctx, cmdline::Command& self, const Args& args) -> Error {
    const std::string workspace = scope(deps, *global);
    VELTRA_ASSIGN_OR_RETURN(auto conn, connectDaemon(ctx, deps.Application));
    VELTRA_ASSIGN_OR_RETURN(daemon::PersonaRead read,
                            daemon::GetPersona(ctx, conn.get(), workspace, args.front()));
    VELTRA_RETURN_IF_ERROR(
        daemon::ArchivePersona(ctx, conn.get(), workspace, args.front(), read.ETag));
    return writeOutside(self.OutOrStdout(), fmt::format("Archived {}.\n", args.front()));
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newReload(const PersonaDeps& deps) {
  auto cmd = newLeaf("reload",
                     "import changed conventional persona files without overwriting catalog "
                     "edits",
                     cmdline::NoArgs);
  auto global = std::make_shared<bool>(false);
  cmd->Flags().BoolVar(global.get(), "global", "", false, "reload personal persona files only");
  cmd->Run = [deps, global](const Context& ctx, cmdline::Command& self, const Args&) -> Error {
    VELTRA_ASSIGN_OR_RETURN(auto conn, connectDaemon(ctx, deps.Application));
    VELTRA_ASSIGN_OR_RETURN(protocol::PersonaReloadResult result,
                            daemon::ReloadPersonas(ctx, conn.get(), scope(deps, *global)));
    VELTRA_RETURN_IF_ERROR(
        writeOutside(self.OutOrStdout(), daemon::PersonaReloadMessage(result) + "\n"));
    if (!result.Conflicts.empty() || !result.Errors.empty()) {
      return New("some persona files were not imported; inspect the reported conflicts or errors");
    }
    return Error();
  };
  return cmd;
}

struct selectOptions {
  bool clear = false;
  bool applyDefaults = false;
};

std::unique_ptr<cmdline::Command> newSelect(const PersonaDeps& deps) {
  auto cmd = newLeaf("select <session> [persona]", "select or refresh an idle session's persona",
                     cmdline::RangeArgs(1, 2));
  auto opts = std::make_shared<selectOptions>();
  cmd->Flags().BoolVar(&opts->clear, "clear", "", false, "restore standard session instructions");
  cmd->Flags().BoolVar(&opts->applyDefaults, "apply-defaults", "", false,
                       "apply the persona's available model and effort defaults");
  cmd->Run = [deps, opts](const Context& ctx, cmdline::Command& self, const Args& args) -> Error {
    if (args.size() == 1 && !opts->clear) return New("provide a persona ID or --clear");
    if (args.size() == 2 && opts->clear) return New("do not combine a persona ID with --clear");
    if (opts->clear && opts->applyDefaults) {
      return New("--apply-defaults requires a selected persona");
    }
    VELTRA_ASSIGN_OR_RETURN(auto conn, connectDaemon(ctx, deps.Application));
    VELTRA_ASSIGN_OR_RETURN(daemon::Session session,
                            daemon::GetSession(ctx, conn.get(), args.front()));
    const std::string persona = args.size() == 2 ? args[1] : std::string();
    VELTRA_ASSIGN_OR_RETURN(
        daemon::Session updated,
        daemon::SelectSessionPersona(ctx, conn.get(), persona, opts->applyDefaults, session));
    const std::string& name = updated.AssistantName;
    return writeOutside(
        self.OutOrStdout(),
        fmt::format("{} selected for {}.\n", name.empty() ? "No persona" : name, updated.ID));
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newPersonas(PersonaDeps deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "personas";
  cmd->Short = "manage reusable agent personas";
  cmd->Args = cmdline::NoArgs;
  cmd->AddCommand(newList(deps));
  cmd->AddCommand(newImport(deps));
  cmd->AddCommand(newExport(deps));
  cmd->AddCommand(newDelete(deps));
  cmd->AddCommand(newReload(deps));
  cmd->AddCommand(newSelect(deps));
  return cmd;
}

}  // namespace veltra::integrations
