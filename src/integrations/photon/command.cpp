#include "integrations/photon/command.hpp"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "app/service.hpp"
#include "config/paths.hpp"
#include "daemon/integrations/photon_status.hpp"
#include "daemon/sessions/session_actions.hpp"
#include "daemon/settings/extensions.hpp"
#include "integrations/common/command.hpp"
#include "integrations/photon/detail/daemon_side.hpp"
#include "integrations/photon/pairing.hpp"
#include "integrations/photon/record.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::integrations {
namespace {

using namespace std::chrono_literals;

struct setupOptions {
  std::string phone;
  std::string session;
  std::string envFile;
};

// The session of the saved pairing; none without a record.
Result<std::optional<std::string>> savedPhotonSession() {
  auto read = readPhoton(config::HomeDir());
  if (read.ok()) return std::optional<std::string>(read->session);
  if (sys::IsNotExist(read.error())) return std::optional<std::string>();
  return read.error();
}

}  // namespace

Error enablePhoton(const Context& ctx, const app::PreparedOpen& open) {
  daemon::Connection* conn = open.Connection.get();
  const std::string& session = open.Selected->ID;
  std::vector<daemon::ExtensionSummary> extensions;
  auto on = open.Settings.Extensions.find("photon");
  if (on == open.Settings.Extensions.end() || !on->second) {
    auto etag = open.Settings.ETags.find("extensions");
    VELTRA_ASSIGN_OR_RETURN(
        extensions,
        daemon::SelectExtension(ctx, conn, session, "photon", "global",
                                etag == open.Settings.ETags.end() ? "" : etag->second, true));
  } else {
    VELTRA_ASSIGN_OR_RETURN(extensions, daemon::ListExtensions(ctx, conn, session));
  }
  const daemon::ExtensionSummary* photon = nullptr;
  for (const auto& e : extensions) {
    if (e.Name == "photon") photon = &e;
  }
  if (photon == nullptr) return New("the daemon does not have the Dizivo extension installed");
  if (!photon->Quarantined.empty()) return New(photon->Quarantined);
  if (photon->Overridden && !photon->Enabled) {
    VELTRA_RETURN_IF_ERROR(
        daemon::SelectExtension(ctx, conn, session, "photon", "session", photon->SessionETag, true)
            .error());
  }
  VELTRA_ASSIGN_OR_RETURN(daemon::SessionReloadResult reloaded,
                          daemon::ReloadSession(ctx, conn, session, "session"));
  if (reloaded.Session && reloaded.Session->State == "applied") return {};
  return New(reloaded.Message());
}

Error waitForPhoton(const Context& ctx, daemon::Connection* conn, const std::string& session,
                    const WaitClock& clock) {
  const WaitLimit limit(ctx, clock, 30s);
  const Context& limited = limit.Ctx();
  auto expired = [&] { return limit.Expired(); };
  for (;;) {
    auto status = daemon::GetPhotonStatus(limited, conn);
    if (!status.ok()) {
      if (!expired()) return Wrap(status.error(), "checking the saved pairing");
    } else if (status->Ready && status->Session == session) {
      return {};
    }
    if (!expired()) (void)clock.sleep(limited, 500ms);
    if (expired()) {
      if (ctx.Done()) return ctx.Err();
      return New(
          "pairing saved; readiness is still unconfirmed. Run veltra photon status before "
          "texting");
    }
  }
}

namespace {

Error setupPhoton(const Context& ctx, cmdline::Command& cmd, const setupOptions& opts,
                  const PhotonDeps& deps) {
  if (!isE164(opts.phone)) {
    return New("--phone requires an international phone number, such as +15551234567");
  }
  std::string session = opts.session;
  if (session.empty()) {
    VELTRA_ASSIGN_OR_RETURN(std::optional<std::string> saved, savedPhotonSession());
    session = saved.value_or("");
  }
  if (deps.Application == nullptr) return New("daemon connection unavailable");
  VELTRA_ASSIGN_OR_RETURN(app::PreparedOpen open,
                          deps.Application->PrepareOpen(ctx, std::nullopt, session, deps.Workspace,
                                                        session.empty(), false));
  if (!open.Selected) return New("no session was selected or started");
  std::optional<std::string> envFile;
  if (!opts.envFile.empty()) envFile = opts.envFile;
  VELTRA_ASSIGN_OR_RETURN(photonPairing paired,
                          pairPhoton(ctx, cmd.ErrOrStderr(), config::HomeDir(), open.Selected->ID,
                                     opts.phone, envFile));
  VELTRA_RETURN_IF_ERROR(enablePhoton(ctx, open));
  sys::Writer& out = cmd.OutOrStdout();
  if (paired.line.empty()) {
    return sys::WriteString(out,
                            "Pairing saved. Dizivo has not assigned a number yet. Run veltra "
                            "photon status to check.\n");
  }
  VELTRA_RETURN_IF_ERROR(writeOutside(
      out, fmt::format("iMessage line: {}\nSession: {}\n", paired.line, paired.session)));
  if (!paired.opted) {
    return writeOutside(out, fmt::format("To opt in, send one text to {} from {}. Run veltra "
                                         "photon status and wait for the ready state before "
                                         "your first question.\n",
                                         paired.line, paired.phone));
  }
  VELTRA_RETURN_IF_ERROR(waitForPhoton(ctx, open.Connection.get(), paired.session));
  return writeOutside(out, fmt::format("Ready. Text {} from {}.\n", paired.line, paired.phone));
}

Error printPhotonStatus(const Context& ctx, cmdline::Command& cmd, const PhotonDeps& deps) {
  VELTRA_ASSIGN_OR_RETURN(photonPairing paired, photonStatus(ctx, config::HomeDir()));
  sys::Writer& out = cmd.OutOrStdout();
  VELTRA_RETURN_IF_ERROR(writeOutside(out, fmt::format("iMessage line: {}\nPaired phone: {}\n"
                                                       "Session: {}\n",
                                                       paired.line, paired.phone, paired.session)));
  if (deps.Application == nullptr || !deps.Application->Existing) {
    return New("daemon connection unavailable");
  }
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<daemon::Connection> conn,
                          deps.Application->Existing(ctx));
  if (!conn) return sys::WriteString(out, "Daemon: not running\n");
  VELTRA_ASSIGN_OR_RETURN(daemon::PhotonStatus status, daemon::GetPhotonStatus(ctx, conn.get()));
  const char* state = "State: connecting\n";
  if (!paired.opted) {
    state = "State: waiting for opt-in text\n";
  } else if (status.Ready && status.Session == paired.session) {
    state = "State: ready\n";
  }
  return sys::WriteString(out, state);
}

}  // namespace

std::unique_ptr<cmdline::Command> newPhoton(PhotonDeps deps) {
  auto photon = newLeaf("photon", "pair iMessage with an Veltra session", cmdline::NoArgs);
  auto setup = newLeaf("setup", "connect a Dizivo iMessage line", cmdline::NoArgs);
  auto opts = std::make_shared<setupOptions>();
  cmdline::FlagSet& f = setup->Flags();
  f.StringVar(&opts->phone, "phone", "", "", "your iMessage phone number in E.164 form");
  f.StringVar(&opts->session, "session", "", "",
              "existing session ID or prefix. Without it, setup uses the saved session or starts "
              "a session in the current folder.");
  f.StringVar(&opts->envFile, "env-file", "", "",
              "reuse an existing line with Dizivo project credentials from a .env file");
  setup->Run = [deps, opts](const Context& ctx, cmdline::Command& self,
                            const std::vector<std::string>&) {
    return setupPhoton(ctx, self, *opts, deps);
  };
  auto status =
      newLeaf("status", "show the paired number and whether the daemon is receiving texts",
              cmdline::NoArgs);
  status->Run = [deps](const Context& ctx, cmdline::Command& self,
                       const std::vector<std::string>&) {
    return printPhotonStatus(ctx, self, deps);
  };
  photon->AddCommand(std::move(setup));
  photon->AddCommand(std::move(status));
  return photon;
}

}  // namespace veltra::integrations
