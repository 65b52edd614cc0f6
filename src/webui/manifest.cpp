#include "webui/manifest.hpp"

#include <signal.h>

#include <chrono>
#include <climits>

#include "config/paths.hpp"
#include "platform/http/client.hpp"
#include "platform/json/codec.hpp"
#include "platform/net/ip.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"

namespace veltra::webui {

namespace {

constexpr std::chrono::milliseconds kLivenessTimeout{250};
// web.json holds a few hundred bytes; the bound only keeps a damaged or
// hostile file from being read into memory whole.
constexpr size_t kMaxManifestBytes = 16 << 20;

const http::Client& livenessClient() {
  static const http::Client client;
  return client;
}

}  // namespace

std::string ManifestPath() { return config::HomeDir() + "/web.json"; }

Result<std::string> EncodeManifest(const Manifest& manifest) { return json::Encode(manifest); }

Result<Manifest> ReadManifest(const std::string& path) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, sys::ReadFileLimited(path, kMaxManifestBytes));
  Manifest manifest;
  json::DecodeOptions options;
  options.mode = json::DecodeMode::Plain;
  VELTRA_RETURN_IF_ERROR(json::Decode(bytes, manifest, options));
  return manifest;
}

Error WriteManifest(const std::string& path, const Manifest& manifest) {
  VELTRA_RETURN_IF_ERROR(sys::EnsurePrivateDir(sys::DirName(path)));
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, EncodeManifest(manifest));
  return sys::WritePrivateFile(path, bytes);
}

bool ManifestAliveContext(const Context& ctx, const Manifest& manifest) {
  if (manifest.PID <= 0 || manifest.PID > INT_MAX || manifest.URL.empty()) return false;
  // A process of another user counts as gone: it cannot be our gateway.
  if (::kill(static_cast<pid_t>(manifest.PID), 0) != 0) return false;

  http::Request request;
  request.method = "GET";
  request.url = manifest.URL;
  request.timeout = kLivenessTimeout;
  request.replayable = false;
  request.SetHeader("Connection", "close");
  // Any reply is enough; its body is left unread.
  Error err = livenessClient().Stream(
      ctx, request, [](const http::Response&) { return http::StopStream(); },
      [](std::string_view) { return http::StopStream(); });
  if (!err) return true;
  // A gateway too busy to answer in time is still running.
  return As<http::TimeoutError>(err) != nullptr || Is(err, DeadlineExceeded());
}

bool Manifest::RunsOtherBuild(std::string_view build) const {
  return !build.empty() && build != Build;
}

bool Manifest::ServedBeyondLoopback() const {
  if (Listen.empty()) return false;
  return !net::IsLoopbackIP(Listen) || !Addresses.empty() || !Public.empty() || TailnetHTTPS;
}

std::string ExecutableBuild(const std::string& path) {
  auto digest = sys::Sha256File(path);
  if (!digest.ok()) return {};
  return sys::HexEncode(*digest);
}

const std::string& CurrentBuild() {
  static const std::string build = [] {
    std::string id = ExecutableBuild("/proc/self/exe");
    if (!id.empty()) return id;
    auto exe = sys::ExecutablePath();
    return exe.ok() ? ExecutableBuild(*exe) : std::string();
  }();
  return build;
}

}  // namespace veltra::webui
