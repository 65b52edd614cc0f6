// Background servers that another process can stop: the kind of server (its
// name, how it proves that it is the recorded one, what to say when it does
// not), the stop itself, and the error that tells the user how to end a
// server by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "webui/manifest.hpp"

namespace veltra::background {

inline constexpr std::string_view kStopByHand = "\"Stop a gateway by hand\" in docs/web.md";

enum class handStopCase { terminal = 0, service = 1, beforeOwnership = 2, maybeOther = 3 };

// Why a server is left running and how the user ends it.
class handStopError final : public ErrorNode {
 public:
  handStopError(Error cause, handStopCase kind, std::string unit, int64_t pid)
      : err(std::move(cause)), kind(kind), unit(std::move(unit)), pid(pid) {}
  std::string Message() const override;
  Error Unwrap() const override { return err; }

  Error err;
  handStopCase kind;
  std::string unit;
  int64_t pid;
};

// The login-service unit that runs the recorded gateway, "" when none is
// found.
using UnitLookup = std::function<std::string()>;

// The hand-stop error for a server that cannot be stopped from here; for a
// service-run gateway the unit comes from unit, else from FindWeb of the home.
Error handStop(Error cause, const webui::Manifest& manifest, const UnitLookup& unit = {});

struct recordedServer {
  std::string Name;                                      // "veltra web"
  std::function<bool(const webui::Manifest&)> Owns;      // proves the recorded server
  std::function<Error(const webui::Manifest&)> Refusal;  // when it does not
  // The signed stop request; webui::RequestStopContext unless replaced.
  std::function<Error(const Context&, const webui::Manifest&)> AskStop;
  std::chrono::milliseconds ExitWait{30'000};  // for the exit after the request

  struct Outcome {
    bool Stopped = false;
    Error Err;  // may be set together with Stopped
  };
  // Stops the server the manifest records, after it proved that it is.
  Outcome stop(const Context& ctx, const webui::Manifest& manifest) const;
  // The same through the signed stop request at "/.veltra/gateway".
  Outcome requestStop(const Context& ctx, const webui::Manifest& manifest) const;
};

// The web gateway's value: "veltra web", proved by ProveGatewayContext.
recordedServer recordedWeb(UnitLookup unit = {});

// A gateway without sign-in must prove that it is the recorded one before it
// is acted on; one with sign-in passes.
Error provenKeyless(const webui::Manifest& manifest, const UnitLookup& unit = {});

}  // namespace veltra::background
