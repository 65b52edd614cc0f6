// The record a running web gateway keeps in "web.json" in the home
// directory: its settings, where it is reached, its process, its build and
// the key of its identity proofs. Readers use it to find, stop, restart or
// replace a gateway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"
#include "webui/origin.hpp"

namespace veltra::webui {

// The gateway's settings as recorded.
struct Options {
  std::optional<bool> NoAuthOverride;  // the explicit sign-in choice, when one was made
  std::string BindURL;                 // --bind-url or web.bind_url
  std::string Public;                  // origin of a proxy in front (--public-url)
  std::vector<std::string> Allow;      // client networks (--allow), as typed
  int64_t Port = 0;                    // the gateway's TCP port
  bool Local = false;                  // serve this machine only
  bool TailnetHTTPS = false;           // serve HTTPS on the tailnet

  // Public parsed as an origin, or nothing (also when Public is empty).
  std::optional<Origin> PublicOrigin() const;
  // Whether both allow the same networks, compared in canonical form.
  bool SameAllow(const Options& other) const;

  friend bool operator==(const Options&, const Options&) = default;
};

// The whole record; the Options members stand at the top level of the same
// JSON object.
struct Manifest : Options {
  std::vector<std::string> Names;      // host names answered on
  std::vector<std::string> Addresses;  // addresses served on allowed networks
  std::string URL;                     // local origin, e.g. "http://127.0.0.1:8421"
  int64_t PID = 0;                     // 0 in a record that only keeps settings
  bool NoAuth = false;                 // browser sign-in is off
  std::string Build;                   // build identity of the gateway's executable
  std::string Listen;                  // the listen host as configured
  std::string Secret;                  // key of the identity proofs; never shown
  std::string Mode;                    // "foreground", "detached" or "service"
  std::string WebDist;                 // browser client directory served
  bool Restore = false;                // settings of a gateway that is not running
  std::string FailedUpgrade;           // build (and web dir) that failed to take over

  // False for an empty build; otherwise whether it differs from Build.
  bool RunsOtherBuild(std::string_view build) const;
  // Whether the gateway listens beyond loopback or is reached some other way
  // (addresses, a public origin, tailnet HTTPS). False when Listen is empty.
  bool ServedBeyondLoopback() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

constexpr auto JsonFields(const Options*) {
  using namespace veltra::json;
  constexpr Presence omit = MayBeAbsent | OmitEmpty;
  // clang-format off
  return Fields("webui.Options",
      Field(&Options::NoAuthOverride, "no_auth_override", omit),
      Field(&Options::BindURL, "bind_url", omit),
      Field(&Options::Public, "public", omit),
      Field(&Options::Allow, "allow", omit),
      Field(&Options::Port, "port", MayBeAbsent),
      Field(&Options::Local, "local", omit),
      Field(&Options::TailnetHTTPS, "tailnet_https", omit));
  // clang-format on
}

constexpr auto JsonFields(const Manifest*) {
  using namespace veltra::json;
  using M = Manifest;
  constexpr Presence omit = MayBeAbsent | OmitEmpty;
  // clang-format off
  return Fields("webui.Manifest",
      Field<M, std::optional<bool>>(&Options::NoAuthOverride, "no_auth_override", omit),
      Field<M, std::string>(&Options::BindURL, "bind_url", omit),
      Field<M, std::string>(&Options::Public, "public", omit),
      Field<M, std::vector<std::string>>(&Options::Allow, "allow", omit),
      Field<M, int64_t>(&Options::Port, "port", MayBeAbsent),
      Field<M, bool>(&Options::Local, "local", omit),
      Field<M, bool>(&Options::TailnetHTTPS, "tailnet_https", omit),
      Field(&M::Names, "names", omit),
      Field(&M::Addresses, "addresses", omit),
      Field(&M::URL, "url", MayBeAbsent),
      Field(&M::PID, "pid", MayBeAbsent),
      Field(&M::NoAuth, "no_auth", omit),
      Field(&M::Build, "build", omit),
      Field(&M::Listen, "listen", omit),
      Field(&M::Secret, "secret", omit),
      Field(&M::Mode, "mode", omit),
      Field(&M::WebDist, "web_dist", omit),
      Field(&M::Restore, "restore", omit),
      Field(&M::FailedUpgrade, "failed_upgrade", omit));
  // clang-format on
}

// HomeDir()/web.json.
std::string ManifestPath();

// The manifest at path; any read or decode failure is the error (callers
// treat it as no recorded gateway).
Result<Manifest> ReadManifest(const std::string& path);

// Writes the manifest as one compact JSON object, atomically (temporary file
// and rename), mode 0600, creating the directory with mode 0700 when missing.
// Errors come without added text.
Error WriteManifest(const std::string& path, const Manifest& manifest);

// The compact JSON text WriteManifest writes.
Result<std::string> EncodeManifest(const Manifest& manifest);

// Whether the recorded gateway runs: its process exists (and is ours) and its
// URL answers, or does not answer within 250 ms. A refused connection or a
// missing process is not alive.
bool ManifestAliveContext(const Context& ctx, const Manifest& manifest);

// The lower-case hex SHA-256 of the file's content; "" when it cannot be read.
std::string ExecutableBuild(const std::string& path);

// ExecutableBuild of the running program, computed once.
const std::string& CurrentBuild();

}  // namespace veltra::webui
