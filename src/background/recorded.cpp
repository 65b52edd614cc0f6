/*
 * Stops a recorded gateway through a signed request and waits for its process to exit, or builds
 * the error that tells the user how to end it by hand. stop finds no process handle here and so
 * hands over to requestStop, which calls Refusal when the gateway cannot prove itself. recordedWeb
 * fills in the web gateway's proof and refusal, and the refusal picks its advice from the
 * manifest's secret and mode.
 */
#include "background/recorded.hpp"

#include <fmt/format.h>

#include <memory>

#include "background/exit_watch.hpp"
#include "background/service_unit.hpp"
#include "config/paths.hpp"
#include "webui/gateway_proof.hpp"

namespace veltra::background {

namespace {

constexpr std::string_view kNotStopped =
    "veltra web cannot prove that the process in web.json is its gateway, so it was not stopped";

// The process handle of systems that offer one; this one stops through the
// signed request and uses its process descriptor for the exit watch only.
Error openProcessHandle(int64_t) { return NoProcessHandle(); }

// The unit of the home's web login service, installed or declared; "" when
// there is none or the lookup fails.
std::string registeredUnit() {
  // A successful lookup can still find nothing; the unit then has neither Args nor Declared set.
  auto unit = FindWeb(config::HomeDir());
  if (!unit.ok() || (!unit->Args && !unit->Declared)) return "";
  return unit->Service.Label;
}

}  // namespace

std::string handStopError::Message() const {
  std::string sentence;
  switch (kind) {
    case handStopCase::terminal:
      sentence = fmt::format("it runs in a terminal (pid {}); press Ctrl-C there", pid);
      break;
    case handStopCase::service:
      sentence = fmt::format("it runs under {} (pid {}); stop it there",
                             unit.empty() ? std::string("its service manager") : unit, pid);
      break;
    case handStopCase::beforeOwnership:
      sentence = fmt::format(
          "it is a gateway from a release before the ownership check (pid {}); if it runs in a "
          "terminal, press Ctrl-C there, otherwise end it as {} describes",
          pid, kStopByHand);
      break;
    case handStopCase::maybeOther:
      sentence = fmt::format("pid {} may be another program now; check it as {} describes", pid,
                             kStopByHand);
      break;
  }
  // The cause comes first, as in "<cause>; it runs in a terminal (pid 4242); press Ctrl-C there,
  // then run veltra web".
  return err.Message() + "; " + sentence + ", then run veltra web";
}

Error handStop(Error cause, const webui::Manifest& manifest, const UnitLookup& unit) {
  handStopCase kind = handStopCase::maybeOther;
  std::string name;
  // Checked before the mode values, so a manifest with a mode but no secret still counts as
  // beforeOwnership; an unknown mode stays maybeOther.
  if (manifest.Secret.empty() || manifest.Mode.empty()) {
    kind = handStopCase::beforeOwnership;
  } else if (manifest.Mode == "foreground") {
    kind = handStopCase::terminal;
  } else if (manifest.Mode == "service") {
    kind = handStopCase::service;
    name = unit ? unit() : registeredUnit();
  }
  return Error(
      std::make_shared<const handStopError>(std::move(cause), kind, std::move(name), manifest.PID));
}

recordedServer::Outcome recordedServer::stop(const Context& ctx,
                                             const webui::Manifest& manifest) const {
  Error opened = openProcessHandle(manifest.PID);
  if (Is(opened, NoProcessHandle())) return requestStop(ctx, manifest);
  return {false, opened};
}

recordedServer::Outcome recordedServer::requestStop(const Context& ctx,
                                                    const webui::Manifest& manifest) const {
  const auto pid = static_cast<pid_t>(manifest.PID);
  std::unique_ptr<exitWatch> watch;
  // The watch is opened before the request goes out, so that an exit right after the answer is not
  // missed.
  auto opened = watchExit(pid);
  if (opened.ok()) {
    watch = std::move(opened).value();
  } else if (Is(opened.error(), ProcessExited())) {
    // A process that is already gone counts as stopped, and no request is sent.
    return {true, {}};
  } else {
    watch = std::make_unique<pidPoll>(pid);
  }
  // Declared after watch and so destroyed before it: Close runs on every return below while the
  // object still exists.
  struct closer {
    exitWatch& w;
    ~closer() { IgnoreError(w.Close()); }
  } closeWatch{*watch};

  const auto& ask = AskStop ? AskStop : webui::RequestStopContext;
  Error asked = ask(ctx, manifest);
  if (asked && Is(asked, webui::ErrGatewayNotProven())) {
    return {false, Refusal ? Refusal(manifest) : asked};
  }
  // A missing answer does not settle the matter, since the process may be ending anyway; the wait
  // below decides. Other errors end the attempt here.
  if (asked && !Is(asked, webui::ErrStopNotAnswered())) return {false, asked};
  if (watch->Wait(ExitWait)) return {true, {}};
  return {false,
          Errorf("{} (pid {}) did not exit after it was asked to stop; end it as {} describes",
                 Name, manifest.PID, kStopByHand)};
}

recordedServer recordedWeb(UnitLookup unit) {
  recordedServer web;
  web.Name = "veltra web";
  web.Owns = [](const webui::Manifest& m) {
    return webui::ProveGatewayContext(Context::Background(), m);
  };
  web.Refusal = [unit](const webui::Manifest& m) {
    return handStop(New(std::string(kNotStopped)), m, unit);
  };
  return web;
}

// An empty error means go ahead: either the gateway has sign-in, and is not asked for proof, or it
// proved itself.
Error provenKeyless(const webui::Manifest& manifest, const UnitLookup& unit) {
  if (!manifest.NoAuth) return {};
  if (webui::ProveGatewayContext(Context::Background(), manifest)) return {};
  return handStop(New(std::string(kNotStopped)), manifest, unit);
}

}  // namespace veltra::background
