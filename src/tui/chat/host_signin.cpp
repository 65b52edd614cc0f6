// The chat's sign-in to a remote host over ssh: a waiting input that a host
// needing authentication blocks is offered a sign-in; on this machine ssh
// opens a master connection on the daemon's control path, and the host is
// checked again once ssh has ended.
#include <algorithm>
#include <memory>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/session_config.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/safe.hpp"

namespace veltra::chat {

namespace {

constexpr std::string_view kNeedsAuth = "needs_auth";
constexpr std::string_view kReady = "ready";

bool hasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool hasSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (IsSpaceRune(d.rune)) return true;
    s.remove_prefix(std::max<size_t>(d.width, 1));
  }
  return false;
}

// Runs ssh, then checks the host again while the terminal is still handed
// over, so that the re-check's wait never blocks the screen's loop.
class hostSignInRun : public terminalui::ExecCommand {
 public:
  hostSignInRun(std::shared_ptr<terminalui::ExecCommand> ssh, std::function<Error()> recheck)
      : ssh_(std::move(ssh)), recheck_(std::move(recheck)) {}
  void SetStdin(sys::Reader& in) override { ssh_->SetStdin(in); }
  void SetStdout(sys::Writer& out) override { ssh_->SetStdout(out); }
  void SetStderr(sys::Writer& err) override { ssh_->SetStderr(err); }
  Error Run() override {
    if (Error err = ssh_->Run()) return err;
    return recheck_();
  }

 private:
  std::shared_ptr<terminalui::ExecCommand> ssh_;
  std::function<Error()> recheck_;
};

}  // namespace

// The host and the control path come from the daemon: neither may turn into
// an option of ssh or carry anything a terminal or a shell would act on.
Result<std::vector<std::string>> chatRecord::signInCommand(const hostSignIn& offer) {
  if (offer.host.empty() || offer.host.front() == '-' || hasSpace(offer.host) ||
      hasControl(offer.host)) {
    return New("the host name cannot be passed to ssh");
  }
  if (offer.controlPath.empty() || offer.controlPath.front() != '/' ||
      hasControl(offer.controlPath)) {
    return New("the daemon's control path is not an absolute path");
  }
  return std::vector<std::string>{
      "-M", "-fN",     "-o", "ControlPath=" + offer.controlPath, "-o", "ControlPersist=600",
      "--", offer.host};
}

terminalui::Cmd chatRecord::hostAuthCmd(std::string_view detail) const {
  const std::string host = daemon::SplitLocation(Workspace).Host;
  if (host.empty() || detail.empty() || hostAuth || !client) return {};
  return [client = client, ctx = streamCtx, host, sessionID = SessionID,
          gen = Generation]() -> terminalui::Msg {
    auto st = daemon::WarmHost(ctx, *client, host);
    if (!st.ok() || st->State != kNeedsAuth) return {};
    return chatHostAuthMsg{sessionID, gen, *st};
  };
}

void chatRecord::offerSignIn(std::string_view sessionID, int64_t generation,
                             const daemon::HostStatus& st) {
  if (sessionID != SessionID || generation != Generation || hostAuth) return;
  auto offer = std::make_shared<hostSignIn>();
  offer->here = client && daemon::LocalDaemon(*client);
  offer->host = st.Host;
  offer->controlPath = st.ControlPath;
  const std::string name = chrome::Safe(Host.empty() ? st.Host : Host);
  offer->notice =
      offer->here
          ? "Press ctrl+l to sign in to " + name + " here; the waiting message goes after."
          : "Run `ssh " + chrome::Safe(st.Host) +
                "` on the machine running the Veltra daemon. The waiting turn starts when the "
                "daemon next connects successfully.";
  hostAuth = offer;
  if (Notices.AddError(offer->notice)) syncViewportHeight();
}

terminalui::Cmd chatRecord::signInCmd() const {
  if (!hostAuth) return {};
  const hostSignIn offer = *hostAuth;
  auto args = signInCommand(offer);
  if (!args.ok()) {
    // Nothing runs: the refusal ends the sign-in like a failed ssh would.
    return [sessionID = SessionID, err = args.error()]() -> terminalui::Msg {
      return chatSignedInMsg{sessionID, err};
    };
  }
  return [client = client, sessionID = SessionID, host = offer.host,
          args = std::move(*args)]() -> terminalui::Msg {
    auto path = loginservice::LookPath("ssh");
    if (!path.ok()) return chatSignedInMsg{sessionID, path.error()};
    sys::SpawnOptions options;
    options.path = *path;
    options.argv = {"ssh"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto recheck = [client, host]() -> Error {
      if (!client) return New("no daemon connection");
      auto st = daemon::WarmHost(Context::Background(), *client, host);
      if (!st.ok()) return st.error();
      if (st->State == kReady) return {};
      return New(st->Detail.empty() ? st->State : st->Detail);
    };
    auto run = std::make_shared<hostSignInRun>(terminalui::ExecProcess(std::move(options)),
                                               std::move(recheck));
    return terminalui::Exec(run, [sessionID](Error err) -> terminalui::Msg {
      return chatSignedInMsg{sessionID, std::move(err)};
    })();
  };
}

void chatRecord::signedIn(std::string_view sessionID, const Error& err) {
  if (sessionID != SessionID || !hostAuth) return;
  if (err) {
    const std::string text =
        "Signing in to " + chrome::Safe(hostAuth->host) + " failed: " + chrome::Safe(err.Message());
    if (Notices.AddError(text)) syncViewportHeight();
    return;
  }
  dropSignIn();
}

void chatRecord::dropSignIn() {
  if (!hostAuth) return;
  const std::string notice = hostAuth->notice;
  hostAuth.reset();
  auto& items = Notices.Items;
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const chrome::Notice& n) { return n.Message == notice; }),
              items.end());
  syncViewportHeight();
}

}  // namespace veltra::chat
