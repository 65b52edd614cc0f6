#include "integrations/pairing/pair.hpp"

#include <fmt/format.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "app/service.hpp"
#include "background/qr.hpp"
#include "daemon/integrations/pairing.hpp"
#include "integrations/common/command.hpp"
#include "integrations/pairing/invitation.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::integrations {
namespace {

using Args = std::vector<std::string>;

Error writeText(sys::Writer& w, std::string_view text) { return writeOutside(w, text); }

Result<std::shared_ptr<daemon::Connection>> connect(const Context& ctx, const PairDeps& deps) {
  return connectDaemon(ctx, deps.Application);
}

std::string localTime(int64_t unix, const char* format) {
  const time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return std::to_string(unix);
  char buf[64];
  const size_t n = ::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// "Mar 7 09:05": the day of the month without padding.
std::string listTime(int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return std::to_string(unix);
  return fmt::format("{} {} {}", localTime(unix, "%b"), tm.tm_mday, localTime(unix, "%H:%M"));
}

std::string writePairList(const protocol::IrohBrowsers& list) {
  std::string out;
  if (list.Browsers.empty()) {
    out += "No apps are paired with this computer yet. Run veltra pair to invite one.\n";
  }
  for (const protocol::IrohBrowser& b : list.Browsers) {
    out += fmt::format("{}\n  id              {}\n  paired          {}\n  last connected  {}\n",
                       b.Name, b.ID, listTime(b.PairedAt), listTime(b.LastConnectedAt));
  }
  if (!list.Enabled) out += "\nPairing is off. Run veltra pair to turn it back on.\n";
  return out;
}

std::string relayDescription(const protocol::IrohBrowsers& state) {
  if (state.MeasuresRelay) return "closest public relay (chosen when you pair)";
  const std::string relay = state.Relay.empty() ? "closest public relay" : state.Relay;
  std::string source = "saved";
  if (state.RelaySource == "unchosen") source = "built-in";
  if (state.RelaySource == "automatic") source = "automatic";
  if (state.RelaySource == "environment") source = "from VELTRA_IROH_RELAY";
  return relay + " (" + source + ")";
}

struct inviteOptions {
  std::string url;
  std::string name;
};

Error invite(const Context& ctx, cmdline::Command& cmd, const PairDeps& deps,
             const inviteOptions& opts) {
  std::optional<std::string> webURL;
  if (cmd.Changed("url")) {
    VELTRA_RETURN_IF_ERROR(invitationPage(opts.url).error());
    webURL = opts.url;
  }
  VELTRA_ASSIGN_OR_RETURN(auto conn, connect(ctx, deps));
  std::optional<std::string> name;
  if (std::string trimmed(TrimSpace(opts.name)); !trimmed.empty()) name = std::move(trimmed);
  VELTRA_ASSIGN_OR_RETURN(protocol::IrohInvitation invitation,
                          daemon::InviteBrowser(ctx, conn.get(), name, webURL));
  if (!isLowerHex64(invitation.EndpointID)) {
    return Errorf("the daemon returned an invalid computer ID {}", Quote(invitation.EndpointID));
  }
  VELTRA_ASSIGN_OR_RETURN(std::string link, PairingLink(invitation));
  VELTRA_RETURN_IF_ERROR(sys::WriteString(cmd.OutOrStdout(), link + "\n"));

  const std::string& id = invitation.EndpointID;
  std::string err = fmt::format("\npairing invitation for {}\n",
                                invitation.Name ? *invitation.Name : "this computer");
  err +=
      fmt::format("  computer ID  {} {} {}\n", id.substr(0, 4), id.substr(4, 4), id.substr(8, 4));
  if (invitation.ExpiresAt > 0) {
    err += fmt::format("  expires      {}\n", localTime(invitation.ExpiresAt, "%H:%M %Z"));
  }
  err += "\n";
  std::string code;
  if (background::isTerminalOutput(cmd.OutOrStdout())) {
    code = background::terminalQR(cmd.ErrOrStderr(), link);
  }
  if (!code.empty()) {
    err +=
        code + "\nOpen the link in the app you want to pair, or scan the code with your phone.\n";
  } else {
    err += "Open the link in the app you want to pair.\n";
  }
  err += "Anyone with the link can pair, so keep it private.\n";
  err += "Check that the app shows the same computer ID before you pair.\n";
  return writeText(cmd.ErrOrStderr(), err);
}

std::unique_ptr<cmdline::Command> newList(const PairDeps& deps) {
  auto cmd = newLeaf("list", "list apps paired with this computer", cmdline::NoArgs);
  cmd->Run = [deps](const Context& ctx, cmdline::Command& self, const Args&) -> Error {
    VELTRA_ASSIGN_OR_RETURN(auto conn, connect(ctx, deps));
    VELTRA_ASSIGN_OR_RETURN(daemon::PairedBrowsers list,
                            daemon::ListPairedBrowsers(ctx, conn.get()));
    return writeText(self.OutOrStdout(), writePairList(list.Browsers));
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newRename(const PairDeps& deps) {
  auto cmd = newLeaf("rename <id> <name>", "rename a pairing", cmdline::ExactArgs(2));
  cmd->Run = [deps](const Context& ctx, cmdline::Command& self, const Args& args) -> Error {
    VELTRA_RETURN_IF_ERROR(checkPairingID(args[0]));
    VELTRA_ASSIGN_OR_RETURN(auto conn, connect(ctx, deps));
    VELTRA_RETURN_IF_ERROR(daemon::RenameBrowser(ctx, conn.get(), args[0], args[1]));
    return writeText(self.OutOrStdout(),
                     fmt::format("Renamed pairing {} to {}.\n", args[0], Quote(args[1])));
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newRevoke(const PairDeps& deps) {
  auto cmd = newLeaf("revoke <id>", "remove a pairing so the app can no longer connect",
                     cmdline::ExactArgs(1));
  cmd->Long =
      "Disconnect the app and remove its pairing. Work it already started keeps running. The app "
      "needs a new invitation to connect again.";
  cmd->Run = [deps](const Context& ctx, cmdline::Command& self, const Args& args) -> Error {
    VELTRA_RETURN_IF_ERROR(checkPairingID(args[0]));
    VELTRA_ASSIGN_OR_RETURN(auto conn, connect(ctx, deps));
    VELTRA_RETURN_IF_ERROR(daemon::RevokeBrowser(ctx, conn.get(), args[0]));
    return sys::WriteString(
        self.OutOrStdout(),
        fmt::format("Removed pairing {}. It needs a new invitation to connect again.\n", args[0]));
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newDisable(const PairDeps& deps) {
  auto cmd = newLeaf("disable", "turn pairing off for every paired app", cmdline::NoArgs);
  cmd->Long =
      "Turn pairing off: disconnect every paired app and cancel the open invitation. Paired apps "
      "stay on the list. Run veltra pair to create an invitation and turn pairing back on for all "
      "of them.";
  cmd->Run = [deps](const Context& ctx, cmdline::Command& self, const Args&) -> Error {
    if (deps.Application == nullptr || !deps.Application->Existing) {
      return New("daemon connection unavailable");
    }
    VELTRA_ASSIGN_OR_RETURN(auto conn, deps.Application->Existing(ctx));
    if (conn == nullptr) {
      return New(
          "the daemon is stopped, and paired apps may connect again when it starts. Start "
          "it with veltra daemon, then run veltra pair disable again");
    }
    VELTRA_RETURN_IF_ERROR(daemon::CheckAPI(conn.get()));
    VELTRA_RETURN_IF_ERROR(daemon::DisablePairing(ctx, conn.get()));
    return sys::WriteString(
        self.OutOrStdout(),
        "Pairing is off. Paired apps stay on the list; run veltra pair to turn it back on.\n");
  };
  return cmd;
}

// "default" clears the saved value; a flag not given leaves it alone.
json::NullablePatchField<std::string> addressPatch(cmdline::Command& cmd, const char* flag,
                                                   const std::string& value) {
  if (!cmd.Changed(flag)) return {};
  if (value == "default") return json::SetNullablePatch(std::optional<std::string>());
  return json::SetNullablePatch(std::optional<std::string>(value));
}

}  // namespace

std::unique_ptr<cmdline::Command> newPairConfig(PairDeps deps) {
  auto cmd = newLeaf("config",
                     "show or change where invitation links open and which relay paired apps use",
                     cmdline::NoArgs);
  cmd->Long =
      "Invitation links open Veltra's web client, and paired apps reach this computer\n"
      "through a relay. This shows which web client and relay are in use. They only\n"
      "need changing if you host your own: pass --url or --relay to save a different\n"
      "one.\n\n"
      "Unless you choose one or set VELTRA_IROH_RELAY, the daemon picks the closest of\n"
      "n0's public relays when an invitation first turns pairing on with no app paired,\n"
      "and keeps it. If it cannot measure them, it keeps n0's US East relay. Either\n"
      "way the relay shows as automatic. n0 runs and rate-limits these public relays,\n"
      "so save your own relay if you need more.\n\n"
      "The word default clears the saved value. The web client goes back to the\n"
      "built-in one. The relay goes back to the daemon's VELTRA_IROH_RELAY setting if\n"
      "it has one. Otherwise the daemon measures the public relays again and picks\n"
      "the closest.\n\n"
      "A new relay disconnects paired apps. Each one needs a new invitation.";
  auto opts = std::make_shared<std::pair<std::string, std::string>>();
  cmd->Flags().StringVar(&opts->first, "url", "", "",
                         "address of the web client that invitation links open");
  cmd->Flags().StringVar(&opts->second, "relay", "", "",
                         "HTTPS origin of the relay paired apps connect through");
  cmd->Run = [deps, opts](const Context& ctx, cmdline::Command& self, const Args&) -> Error {
    auto webURL = addressPatch(self, "url", opts->first);
    auto relay = addressPatch(self, "relay", opts->second);
    VELTRA_ASSIGN_OR_RETURN(auto conn, connect(ctx, deps));
    VELTRA_ASSIGN_OR_RETURN(daemon::PairedBrowsers before,
                            daemon::ListPairedBrowsers(ctx, conn.get()));
    daemon::PairedBrowsers shown = before;
    if (self.Changed("url") || self.Changed("relay")) {
      VELTRA_RETURN_IF_ERROR(
          daemon::ConfigurePairing(ctx, conn.get(), before.ETag, relay, webURL).error());
      VELTRA_ASSIGN_OR_RETURN(shown, daemon::ListPairedBrowsers(ctx, conn.get()));
    }
    VELTRA_RETURN_IF_ERROR(
        writeText(self.OutOrStdout(),
                  fmt::format("invitation links open at  {}\npaired apps connect via   {}\n",
                              shown.Browsers.WebURL, relayDescription(shown.Browsers))));
    if (shown.Browsers.Relay != before.Browsers.Relay) {
      return sys::WriteString(self.ErrOrStderr(),
                              "Apps paired through another relay can no longer connect. Run "
                              "veltra pair to invite them again.\n");
    }
    return Error();
  };
  return cmd;
}

std::unique_ptr<cmdline::Command> newPair(PairDeps deps) {
  auto cmd =
      newLeaf("pair", "invite an app to connect to Veltra on this computer", cmdline::NoArgs);
  cmd->Long =
      "Create a one-time invitation link that lets one app use Veltra on this computer.\n"
      "The link expires after five minutes. Anyone using the paired app can read your\n"
      "sessions and files and run commands here as your user, so open it only on a device\n"
      "you trust. Creating an invitation also turns pairing back on after veltra pair disable.\n\n"
      "The link opens the web client that the daemon serves by default. Run veltra pair config\n"
      "to use a copy of the web client at another address, or pass --url for one invitation.";
  auto opts = std::make_shared<inviteOptions>();
  cmd->Flags().StringVar(&opts->url, "url", "", "",
                         "web address this invitation opens, in place of the saved one");
  cmd->Flags().StringVar(&opts->name, "name", "", "",
                         "name to show for the app in veltra pair list");
  cmd->Run = [deps, opts](const Context& ctx, cmdline::Command& self, const Args&) {
    return invite(ctx, self, deps, *opts);
  };
  cmd->AddCommand(newList(deps));
  cmd->AddCommand(newPairConfig(deps));
  cmd->AddCommand(newRename(deps));
  cmd->AddCommand(newRevoke(deps));
  cmd->AddCommand(newDisable(deps));
  return cmd;
}

}  // namespace veltra::integrations
