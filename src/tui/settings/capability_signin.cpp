// The MCP page's OAuth sign-in: started for the highlighted server, followed
// by reading it every second until it ends, and the sign-out. The daemon
// carries the sign-in out as a provider sign-in of "mcp:" and the server's
// name and keeps the tokens; the page only follows it.
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "daemon/settings/mcp.hpp"
#include "platform/context.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/settings/capability.hpp"
#include "tui/shared/links.hpp"

namespace veltra::settings {

namespace {

// This is the wait before each status read; pollSignIn passes it to whichever timer it uses.
constexpr auto kPollInterval = std::chrono::seconds(1);

// Formats the moment in the machine's local time zone with zero-padded fields, so five past nine
// in the morning gives "09:05". The date is dropped. localtime_r fills the caller's own struct
// instead of a shared static one.
std::string clockTime(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&tt, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

}  // namespace

std::string signInEndedText(std::string_view state, std::string_view message) {
  // A daemon that ends a sign-in without a word still gets a full sentence.
  if (message.empty()) return "Sign-in " + chrome::Safe(state) + ".";
  return "Sign-in " + chrome::Safe(state) + ": " + chrome::Safe(message);
}

// The sign-in steps below change SignIn through here, so the rows are refreshed with each change.
// SignIn has three states: empty when nothing runs, set with an empty ID while the start reply is
// awaited, and set with the daemon's ID while it is being followed.
void CapabilityPageModel::setSignIn(std::optional<mcpSignIn> signIn) {
  SignIn = std::move(signIn);
  refreshRows();
}

// Shows the sign-in at once with an empty ID, then returns a command that asks the daemon to start
// it. The command holds its own copies of the connection and the server name, so it does not touch
// the page when it runs; signInStarted takes up its reply.
terminalui::Cmd CapabilityPageModel::startSignIn(const capabilityItem& item) {
  pageStatus.Error.clear();
  pageStatus.Notice.clear();
  setSignIn(mcpSignIn{item.ID, "", "", "starting the sign-in"});
  return [conn = Conn, server = item.ID]() -> terminalui::Msg {
    mcpSignInStartedMsg reply;
    reply.Server = server;
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    Result<daemon::StartedSignIn> started = daemon::StartProviderLogin(
        Context::Background(), conn.get(), "mcp:" + server, "browser", {});
    if (started.ok()) {
      reply.Started = std::move(*started);
    } else {
      reply.Err = started.error();
    }
    return reply;
  };
}

terminalui::Cmd CapabilityPageModel::signInStarted(const mcpSignInStartedMsg& msg) {
  // A start reply belongs to the running sign-in of its server while that
  // one still waits for it; anything else is the reply of a cancelled one.
  if (!SignIn || SignIn->Server != msg.Server || !SignIn->ID.empty()) return {};
  if (msg.Err) {
    setSignIn(std::nullopt);
    pageStatus.Error = chrome::Safe(msg.Err.Message());
    return {};
  }
  // Storing the ID moves the sign-in from starting to followed: signInDue and signInPolled ignore
  // messages until it is set and equal to theirs.
  setSignIn(mcpSignIn{msg.Server, msg.Started.ID, msg.Started.URL, "waiting for the browser"});
  terminalui::Cmd open;
  // Without an opener, or with a URL that is not linkable, no browser is opened. The sign-in goes
  // on all the same, because signInRows shows the URL for the user to open.
  if (openBrowser && tuishared::linkableURL(msg.Started.URL)) {
    open = [opener = openBrowser, url = msg.Started.URL]() -> terminalui::Msg {
      opener(url);
      return {};
    };
  }
  return terminalui::Batch({std::move(open), pollSignIn(msg.Started.ID)});
}

// Schedules a single read, not a repeating one. signInPolled calls this again after each
// unfinished status, so a slow daemon delays the next read instead of letting reads pile up. A
// Tick set on the model replaces the library timer.
terminalui::Cmd CapabilityPageModel::pollSignIn(std::string id) const {
  auto due = [id = std::move(id)](terminalui::Clock::time_point) {
    return terminalui::Msg(mcpSignInDueMsg{id});
  };
  return Tick ? Tick(kPollInterval, std::move(due))
              : terminalui::Tick(kPollInterval, std::move(due));
}

// Turns a due timer into a status read, provided that the sign-in it was set for is still the
// current one. A timer left over from a cancelled sign-in carries another ID and ends here, which
// also ends its chain of reads.
terminalui::Cmd CapabilityPageModel::signInDue(const mcpSignInDueMsg& msg) const {
  if (!SignIn || SignIn->ID.empty() || SignIn->ID != msg.ID) return {};
  return [conn = Conn, id = msg.ID]() -> terminalui::Msg {
    mcpSignInPolledMsg reply;
    reply.ID = id;
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    Result<daemon::SignInStatus> status = daemon::PollSignIn(Context::Background(), conn.get(), id);
    if (status.ok()) {
      reply.Status = std::move(*status);
    } else {
      reply.Err = status.error();
    }
    return reply;
  };
}

// Decides whether the following goes on: a waiting or exchanging status schedules the next read,
// while an error or any other state clears the sign-in. A failed read is not retried.
terminalui::Cmd CapabilityPageModel::signInPolled(const mcpSignInPolledMsg& msg) {
  if (!SignIn || SignIn->ID.empty() || SignIn->ID != msg.ID) return {};
  if (msg.Err) {
    setSignIn(std::nullopt);
    pageStatus.Error = chrome::Safe(msg.Err.Message());
    return {};
  }
  const daemon::SignInStatus& status = msg.Status;
  if (status.State == daemon::SignInWaiting || status.State == daemon::SignInExchanging) {
    mcpSignIn next = *SignIn;
    // An empty message keeps the previous text, so the row does not go blank between two reads.
    if (!status.Message.empty()) next.Message = status.Message;
    setSignIn(std::move(next));
    return pollSignIn(msg.ID);
  }
  // The name is copied first because the next line destroys the SignIn that holds it, and the
  // notice below still needs it.
  const std::string server = SignIn->Server;
  setSignIn(std::nullopt);
  if (status.State != daemon::SignInComplete) {
    pageStatus.Error = signInEndedText(status.State, status.Message);
    return {};
  }
  pageStatus.Notice = fmt::format(
      "Signed in to {}. The session can use its tools on its next turn.", chrome::Safe(server));
  noticeWarns = false;
  // The new generation is taken before loadCmd() is called, so that replies to earlier loads can
  // be told from this one. The reload fetches the server's new sign-in state, and the changed
  // message is sent beside it.
  pageStatus.Generation = chrome::nextPageGeneration();
  pageStatus.Loading = true;
  return terminalui::Batch(
      {loadCmd(), []() -> terminalui::Msg { return CapabilityPageChangedMsg{}; }});
}

// Clears the page's state before the daemon is told, so a late timer or status reply no longer
// finds a matching sign-in. While the ID is still empty there is nothing to name to the daemon,
// and no command is returned.
terminalui::Cmd CapabilityPageModel::cancelSignIn() {
  if (!SignIn) return {};
  const std::string id = SignIn->ID;
  setSignIn(std::nullopt);
  if (id.empty()) return {};
  return [conn = Conn, id]() -> terminalui::Msg {
    if (conn) {
      IgnoreError(daemon::CancelSignIn(Context::Background(), conn.get(), id));  // not reported
    }
    return {};
  };
}

// Runs as a save of the page: save() supplies the generation, and the reply is the same message
// type with the notice already filled in. The ETag is copied now, so the request refers to the
// configuration the page held when the user asked.
terminalui::Cmd CapabilityPageModel::signOutCmd(std::string server) {
  const int64_t gen = save();
  return [conn = Conn, gen, server = std::move(server), etag = MCPETag]() -> terminalui::Msg {
    capabilitySavedMsg reply;
    reply.Gen = gen;
    reply.Notice = "Signed out of " + server + ".";
    reply.Err = conn ? daemon::SignOutMCP(Context::Background(), conn.get(), server, etag)
                     : New("daemon connection unavailable");
    return reply;
  };
}

std::vector<std::string> CapabilityPageModel::signInRows(int width,
                                                         const capabilityItem& item) const {
  using terminalclient::factRows;
  std::vector<std::string> rows;
  auto add = [&rows](std::vector<std::string> more) {
    rows.insert(rows.end(), more.begin(), more.end());
  };
  // A running sign-in of this server hides its stored state, which would be out of date beside it.
  if (SignIn && SignIn->Server == item.ID) {
    add(factRows("sign-in", "signing in · " + chrome::Safe(SignIn->Message), width));
    if (!SignIn->URL.empty()) add(factRows("open", chrome::Safe(SignIn->URL), width));
    return rows;
  }
  const config::MCPServer& s = item.Server;
  // OAuth must be explicitly false here, with no bearer token from either source, to show "none".
  // An unset OAuth falls through to canSignIn.
  if (s.OAuth && !*s.OAuth && s.BearerTokenEnvVar.empty() && !item.Secrets.BearerToken) {
    return factRows("sign-in", "none", width);
  }
  if (!canSignIn(item)) return rows;
  const daemon::MCPAuth& auth = item.Secrets.Auth;
  std::string state;
  if (auth.State == "signed_in") {
    state = "signed in";
    if (!auth.Account.empty()) state += " as " + chrome::Safe(auth.Account);
    // A default time point means that no expiry was given, so no renewal time is shown.
    if (auth.ExpiresAt != std::chrono::system_clock::time_point{}) {
      state += " · token renews " + clockTime(auth.ExpiresAt);
    }
  } else if (auth.State == "signed_out") {
    state = "signed out";
  } else if (auth.State == "needs_sign_in") {
    state = "needs sign-in";
    if (!auth.Reason.empty()) state += " · " + chrome::Safe(auth.Reason);
  } else {
    // A state not handled above yields no rows rather than a raw daemon word.
    return rows;
  }
  add(factRows("sign-in", state, width));
  if (!auth.StepUp.empty())
    add(factRows("needs", "wider access: " + chrome::Safe(auth.StepUp), width));
  return rows;
}

// Unlike signInRows, this does not compare servers: while any sign-in runs, esc cancels it
// whichever row is highlighted. Otherwise sign-out is offered only when signed in, and a pending
// step-up renames ctrl+l to "grant access".
std::vector<chrome::Hint> CapabilityPageModel::signInHints(const capabilityItem& item) const {
  if (SignIn) return {{"esc", "cancel sign-in"}};
  if (!canSignIn(item)) return {};
  const daemon::MCPAuth& auth = item.Secrets.Auth;
  if (auth.State == "signed_in") {
    return {{"ctrl+l", auth.StepUp.empty() ? "sign in again" : "grant access"},
            {"ctrl+u", "sign out"}};
  }
  return {{"ctrl+l", "sign in"}};
}

}  // namespace veltra::settings
