/*
 * Turns a host name into a live connection to the daemon there by running ssh in steps: print its
 * configuration, read the discovery record, add a forward and, at the end, cancel it. Open drives
 * the first three in that order and hands what it opened to an Attachment, which takes it down
 * again. The runs after the first share the options from baseArgs, and their common ControlPath is
 * how separate ssh processes find one master connection. The read has to come before the forward,
 * because an ssh control command (-O) only talks to a master that is already running.
 */
#include "tui/workspace/ssh_attach.hpp"
#include "tui/chrome/safe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/json/codec.hpp"
#include "platform/strings.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/sys_error.hpp"
#include "terminalui/text.hpp"
#include "tui/shared/place.hpp"

namespace veltra::remote {
namespace {

using namespace std::chrono_literals;

// The two keys of the discovery record that remote attach reads.
struct remoteRecord {
  std::string Token;
  int64_t Port = 0;
};

constexpr auto JsonFields(const remoteRecord*) {
  using namespace veltra::json;
  // An absent key is not a decoding error: the field keeps its default, an empty token or port 0,
  // and Open refuses that value afterwards.
  return Fields("remote.record", Field(&remoteRecord::Token, "token", MayBeAbsent),
                Field(&remoteRecord::Port, "port", MayBeAbsent));
}

// The value quoted for the remote shell: inside single quotes, each single
// quote written as '\''.
std::string shellQuote(std::string_view value) {
  // Example: it's becomes 'it'\''s', which the shell joins back into one word. An empty value
  // gives '', still one word.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Takes base by value, so the caller's common options stay as they were for the next ssh run.
std::vector<std::string> withArgs(std::vector<std::string> base,
                                  std::initializer_list<std::string_view> more) {
  for (std::string_view a : more) base.emplace_back(a);
  return base;
}

Result<std::string> runFor(const Runner& run, const Context& parent,
                           std::chrono::steady_clock::duration limit,
                           const std::vector<std::string>& args) {
  // The limit covers this one ssh run, not the whole of Open; each step brings its own.
  auto [ctx, cancel] = WithTimeout(parent, limit);
  Result<std::string> out = run(ctx, args);
  cancel();
  return out;
}

// Whether dir is a directory of ours that no one else may enter: it holds
// the sockets of authenticated master connections, which anyone able to
// place one there could stand in for.
bool ownPrivateDir(const std::string& dir) {
  ::mkdir(dir.c_str(), 0700);
  // The result of mkdir is not looked at, since a directory that already exists is the usual case;
  // what lstat finds here decides.
  struct stat st {};
  // With lstat a symbolic link is seen as a link and fails S_ISDIR, even when it points to a
  // directory of this user.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  // 077 selects the group and other bits: mode 0700 leaves 0 and passes, 0755 leaves 055 and is
  // tightened by chmod, whose failure refuses the directory.
  return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

// The shared control directory, or, when another user holds that name in
// the shared /tmp, one of this user's own beside it; nothing when neither
// is a private directory of ours.
std::optional<std::string> usableControlDir() {
  if (ownPrivateDir(controlDir())) return controlDir();
  // For user 1000 this is /tmp/veltra-ssh-cm-1000.
  const std::string own = controlDir() + "-" + std::to_string(::geteuid());
  if (ownPrivateDir(own)) return own;
  return std::nullopt;
}

// The longest discovery record read back from a remote host, as for the
// local one.
constexpr size_t kRemoteRecordLimit = 64 << 10;

}  // namespace

std::string controlDir() { return "/tmp/veltra-ssh-cm"; }

Error checkHost(std::string_view host) {
  if (tuishared::safeSSHHost(host)) return {};
  // The refused name may hold control characters, so it goes through chrome::Safe before it enters
  // a message.
  return Errorf(
      "refusing the ssh host \"{}\": a host must not be empty, begin with \"-\" or "
      "hold white space or control characters",
      chrome::Safe(host));
}

Result<std::vector<std::string>> baseArgs(const Context& ctx, std::string_view host,
                                          const Runner& probe) {
  // Comes before the probe, so a refused host never reaches an ssh command line.
  VELTRA_RETURN_IF_ERROR(checkHost(host));
  std::map<std::string, std::string> config;
  // ssh -G prints the resolved configuration without connecting. A failed probe is no error:
  // config stays empty and the defaults below apply.
  if (Result<std::string> out = runFor(probe, ctx, 5s, {"-G", "--", std::string(host)}); out.ok()) {
    for (std::string_view line : terminalui::SplitLines(*out)) {
      line = TrimSpace(line);
      // Only the first space splits the line, so a value that holds spaces stays whole. A keyword
      // printed twice keeps its last value.
      const size_t space = line.find(' ');
      if (space == std::string_view::npos) {
        config[std::string(line)] = "";
      } else {
        config[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
      }
    }
  }
  std::string path;
  std::string persist = "600";
  const std::string configured = config.count("controlpath") ? config["controlpath"] : "";
  // A host configured with "none" gets a shared master all the same, since the forward is added
  // through one.
  if (configured.empty() || configured == "none") {
    const std::optional<std::string> dir = usableControlDir();
    if (!dir) {
      return Errorf("refusing to share ssh connections: {} is not a private directory of this user",
                    controlDir());
    }
    // ssh replaces %C by a hash of the connection's details, so each destination has its own
    // socket under a short name.
    path = *dir + "/%C";
  } else {
    // Doubled so that ssh takes the configured path literally.
    for (char c : configured) {
      // Example: /tmp/a%b is passed as /tmp/a%%b, which ssh reads as /tmp/a%b again.
      path += c;
      if (c == '%') path += '%';
    }
    const std::string value = config.count("controlpersist") ? config["controlpersist"] : "";
    // With "no" the master would end with the session that started it, leaving nothing for the
    // later forward to talk to, so 600 seconds stay in force.
    if (!value.empty() && value != "no" && value != "0") persist = value;
  }
  // BatchMode makes ssh fail instead of waiting for a password. ControlMaster=auto joins the
  // master at ControlPath, or becomes it when there is none. accept-new still refuses a host whose
  // known key has changed.
  return std::vector<std::string>{"-o", "BatchMode=yes",
                                  "-o", "ConnectTimeout=10",
                                  "-o", "StrictHostKeyChecking=accept-new",
                                  "-o", "ControlMaster=auto",
                                  "-o", "ControlPath=" + path,
                                  "-o", "ControlPersist=" + persist};
}

Result<int> freePort(const Context&) {
  sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return sys::ErrnoError(errno, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port at bind; getsockname then reads the choice back into
  // addr.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return sys::ErrnoError(errno, "bind");
  }
  if (::listen(fd.get(), 1) != 0) return sys::ErrnoError(errno, "listen");
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return sys::ErrnoError(errno, "getsockname");
  }
  if (addr.sin_family != AF_INET) return New("unexpected listener address");
  // The socket closes on return, which leaves the port for ssh to bind: the number is found here,
  // not reserved.
  return static_cast<int>(ntohs(addr.sin_port));
}

Result<std::string> runSSH(const Context& ctx, const std::vector<std::string>& args) {
  loginservice::BoundedRunOptions options;
  options.Program = "ssh";
  options.Args = args;
  // The caller's context bounds the run; this only keeps a forgotten one
  // from running for ever.
  options.Limit = std::chrono::hours(1);
  options.KeepOutput = true;
  loginservice::BoundedRunResult result = loginservice::BoundedRun(ctx, options);
  if (!result.Err) return std::move(result.Stdout);
  // What ssh wrote itself names the cause best, so it goes before the timeout text, and the
  // runner's own error is left for a silent failure with the context still running.
  const std::string_view said = TrimSpace(result.Stderr);
  if (!said.empty()) return New(std::string(said));
  if (ctx.Err()) return New("ssh did not answer in time");
  return result.Err;
}

// Open passes a null conn: the forward needs an owner before a connection through it exists. In
// each initialiser the outer name is the member, the inner one the parameter.
Attachment::Attachment(Runner run, std::shared_ptr<daemon::Connection> conn, std::string host,
                       std::string spec, std::vector<std::string> base)
    : Conn(std::move(conn)),
      Host(std::move(host)),
      run(std::move(run)),
      spec(std::move(spec)),
      base(std::move(base)) {}

// The master finds the forward by its spec, so this must be the same text that added it. The spec
// is cleared even when ssh fails, so there is no second try.
void Attachment::cancel(const Context& ctx) {
  if (spec.empty()) return;
  (void)runFor(run, ctx, 5s, withArgs(base, {"-O", "cancel", "-L", spec, "--", Host}));
  spec.clear();
}

// The connection is let go before the forward it runs through. The background context lets this
// work after the caller's has ended, within the 5 seconds of cancel. The destructor does not
// remove the forward, so the owner has to call this.
void Attachment::Close() {
  if (Conn) {
    Conn->CloseIdleConnections();
    Conn.reset();
  }
  cancel(Context::Background());
}

Result<std::unique_ptr<Attachment>> Open(const Context& ctx, std::string_view host,
                                         std::string_view remoteHome, Runner run, AttachFunc attach,
                                         Runner probe) {
  if (!run) run = runSSH;
  if (!probe) probe = runSSH;
  if (!attach) {
    attach = [](const Context& c, daemon::ConnectionSnapshot snapshot) {
      return daemon::Attach(c, daemon::Rediscovery(), std::move(snapshot));
    };
  }
  const std::string hostName(host);
  VELTRA_ASSIGN_OR_RETURN(std::vector<std::string> base, baseArgs(ctx, host, probe));

  // The tilde stays unquoted so that the remote shell expands it; a given home is quoted and taken
  // literally.
  const std::string path = remoteHome.empty()
                               ? std::string("~/.veltra/daemon.json")
                               : shellQuote(std::string(remoteHome) + "/daemon.json");
  // This run logs in and, through ControlMaster=auto, leaves the master that the forward needs.
  // Its 20 seconds leave room beyond the 10-second connect timeout.
  Result<std::string> read = runFor(run, ctx, 20s, withArgs(base, {"--", hostName, "cat " + path}));
  if (!read.ok()) {
    return Wrap(read.error(), fmt::format("could not read the daemon address on {}", hostName));
  }
  remoteRecord record;
  // The length is checked first, so a record above 65536 bytes is never decoded.
  const Error bad = read->size() > kRemoteRecordLimit
                        ? New("record too long")
                        : json::Decode(*read, record, {json::DecodeMode::Plain});
  if (bad || record.Port < 1 || record.Port > 65535 || record.Token.empty()) {
    return Errorf("no veltra daemon is running on {} ({} has no port and token)", hostName, path);
  }
  VELTRA_ASSIGN_OR_RETURN(int local, freePort(ctx));
  std::string spec =
      "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" + std::to_string(record.Port);
  if (Result<std::string> forwarded =
          runFor(run, ctx, 10s, withArgs(base, {"-O", "forward", "-L", spec, "--", hostName}));
      !forwarded.ok()) {
    return Wrap(forwarded.error(), fmt::format("could not forward a port to {}", hostName));
  }
  // Built only once the forward stands, so the earlier returns have nothing to undo. spec and base
  // are moved from here on.
  auto attachment =
      std::make_unique<Attachment>(run, nullptr, hostName, std::move(spec), std::move(base));
  daemon::ConnectionSnapshot snapshot;
  // The token is the remote daemon's, the port the local end of the forward.
  snapshot.Token = record.Token;
  snapshot.Port = local;
  auto [limited, cancel] = WithTimeout(ctx, 15s);
  Result<std::shared_ptr<daemon::Connection>> conn = attach(limited, std::move(snapshot));
  cancel();
  if (!conn.ok()) {
    // Removed with a context of its own: the caller's may be what ended.
    attachment->cancel(Context::Background());
    return Wrap(conn.error(), fmt::format("the daemon on {} did not answer", hostName));
  }
  attachment->Conn = std::move(*conn);
  // Its address is a loopback port here, yet the daemon is the other
  // machine's: nothing may treat it as this machine's own.
  attachment->Conn->MarkRemote();
  return attachment;
}

}  // namespace veltra::remote
