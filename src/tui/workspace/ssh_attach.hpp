// Remote attach: a daemon on another machine, reached through the user's
// own ssh. The remote discovery record is read over ssh, a free local port
// is forwarded to the remote daemon's port through a shared master
// connection, and a daemon Connection is attached to the local end. The
// remote daemon sees only requests on its own loopback port.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::remote {

// Runs ssh with these arguments; its standard output.
using Runner =
    std::function<Result<std::string>(const Context& ctx, const std::vector<std::string>& args)>;
// Attaches a connection to the forwarded port.
using AttachFunc = std::function<Result<std::shared_ptr<daemon::Connection>>(
    const Context& ctx, daemon::ConnectionSnapshot snapshot)>;

// One forward to a remote daemon and the connection through it. Owned by
// its caller, used by one owner, closed once.
class Attachment {
 public:
  Attachment(Runner run, std::shared_ptr<daemon::Connection> conn, std::string host,
             std::string spec, std::vector<std::string> base);
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() = default;

  // Forgets the connection (closing its idle connections) and removes the
  // forward; does nothing the second time.
  void Close();
  // Removes the forward, once.
  void cancel(const Context& ctx);

  std::shared_ptr<daemon::Connection> Conn;  // none after Close
  const std::string Host;                    // the ssh destination, unchanged

 private:
  Runner run;
  std::string spec;  // "127.0.0.1:<local>:127.0.0.1:<remote>"; empty once cancelled
  std::vector<std::string> base;
};

// Reads the daemon's record on host (in remoteHome, or ~/.veltra when
// empty), forwards a local port to it and attaches. Empty functions take
// the defaults: runSSH, the daemon's Attach without rediscovery, runSSH to
// read the ssh configuration. A failed Open leaves no forward behind.
Result<std::unique_ptr<Attachment>> Open(const Context& ctx, std::string_view host,
                                         std::string_view remoteHome, Runner run = {},
                                         AttachFunc attach = {}, Runner probe = {});

// The common ssh options: batch mode, a 10-second connect timeout, new
// host keys accepted, and a shared master connection (the host's own
// control path and persistence when its configuration names them). Every
// ssh run puts "--" before the host.
//
// Refused: a host that is empty, begins with "-" or holds white space or
// control characters (ssh would read it as an option or a second
// argument); and a shared control directory that is not a real directory
// of this user's with no access for others, since anyone able to place a
// socket there could stand in for the master connection.
Result<std::vector<std::string>> baseArgs(const Context& ctx, std::string_view host,
                                          const Runner& probe);

// Nothing when host may be given to ssh; the refusal otherwise.
Error checkHost(std::string_view host);

// "/tmp/veltra-ssh-cm".
std::string controlDir();

// A port on 127.0.0.1 that nothing listens on at this moment.
Result<int> freePort(const Context& ctx);

// ssh with the arguments, killed when the context ends; its standard
// output. On failure the error is ssh's own standard error when it wrote
// one, else "ssh did not answer in time" when the context ended.
Result<std::string> runSSH(const Context& ctx, const std::vector<std::string>& args);

}  // namespace veltra::remote
