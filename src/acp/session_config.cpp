// session/set_config_option on a session: the change accepted under the
// session's lock (which marks it configuring), written and read back
// without it, then finished under it again with the new options sent
// before the answer.
#include "acp/detail/config_options.hpp"
#include "acp/detail/session.hpp"
#include "daemon/core/errors.hpp"

namespace veltra::acp::detail {

namespace {

// Outcome of one configure attempt. With detached set nothing was written and the other two fields
// are empty, so the caller may reattach and try again.
struct configured {
  bool detached = false;
  std::string result;  // the answer, when err is empty
  Error err;
};

// Runs in three phases: checks under s.mu, the daemon calls without it, the outcome under it
// again. The state may change during the middle phase, so the last one tests it afresh.
configured configure(adapter& a, session& s, const configRequest& change) {
  const setting* target = nullptr;
  {
    std::scoped_lock lock(s.mu);
    if (s.state.obs == observation::detached) return {true, {}, {}};
    target = settingFor(change.configId);
    if (target == nullptr) return {false, {}, errUnknownConfig()};
    if (s.context().Done()) return {false, {}, errResumeBeforeConfig()};
    if (Error refused = configRefusal(s.state)) return {false, {}, refused};
    auto offered = offeredChange(*target, s.settings, change.value);
    if (!offered.ok()) return {false, {}, offered.error()};
    // A value already in force is answered with the current options, with no write and no state
    // change.
    if (offered->unchanged) return {false, configOptionsResult(configOptions(s.settings)), {}};
    s.state.obs = observation::configuring;
  }
  Backend* backend = a.backend();
  Error written = target->write(s.context(), *backend, s.id(), change.value);
  // Starts as an error, so a failed write never passes for settings read back; only a successful
  // write replaces it.
  Result<ACPSettings> fresh = New("not read");
  if (!written) fresh = backend->Settings(s.context(), s.id());

  std::scoped_lock lock(s.mu);
  if (s.context().Done()) {
    s.failLocked("Session closed while changing configuration");
  } else if (s.state.obs == observation::configuring) {
    // Only configuring goes back to observing. A state set by someone else during the write, such
    // as detached or uncertain, is left as it is.
    s.state.obs = observation::observing;
  }
  // Comes before the write's own error: once the session is uncertain, the editor is told to
  // resume, whatever the write returned.
  if (s.uncertain()) return {false, {}, errResumeBeforeConfig()};
  if (written) {
    // An uncertain outcome may have taken effect at the daemon, so the whole session fails. Any
    // other write error leaves it observing with its old settings.
    if (As<daemon::UncertainOutcomeError>(written) != nullptr) {
      s.failLocked("Session configuration may have changed; resume the session");
    }
    return {false, {}, written};
  }
  finishedSettings kept = settingsAfterWrite(*target, s.id(), change.value, s.settings, fresh);
  s.settings = std::move(kept.settings);
  if (!kept.diagnostic.empty()) a.note(kept.diagnostic);
  if (target->invalidatesWindow()) invalidate(s.usage);
  const std::vector<option> options = configOptions(s.settings);
  // The editor gets the update before the answer.
  s.sendUpdate(configOptionsUpdate(options));
  return {false, configOptionsResult(options), {}};
}

}  // namespace

void configRequestHandler(adapter& a, const request& req) {
  auto change = decodeConfigRequest(req.params, a.v2());
  if (!change.ok()) {
    a.respond(req.ID, {}, change.error());
    return;
  }
  std::shared_ptr<session> s;
  {
    // sessionsMu covers the lookup only; the shared pointer keeps the session alive through the
    // daemon calls, even if it is unregistered meanwhile.
    std::scoped_lock lock(a.sessionsMu);
    if (auto it = a.sessions.find(change->sessionId); it != a.sessions.end()) s = it->second;
  }
  if (!s) {
    a.respond(req.ID, {}, sessionNotFound(change->sessionId));
    return;
  }
  configured done = configure(a, *s, *change);
  if (done.detached) {
    auto live = forInput(a, change->sessionId);
    if (!live.ok()) {
      a.respond(req.ID, {}, live.error());
      return;
    }
    // One retry, on the session forInput returned. A second detachment is answered with an error
    // instead of looping.
    done = configure(a, **live, *change);
    if (done.detached) {
      a.respond(req.ID, {}, errConfigDisconnected());
      return;
    }
  }
  a.respond(req.ID, a.v2() && !done.err ? v2ConfigOptions(done.result) : done.result, done.err);
}

}  // namespace veltra::acp::detail
