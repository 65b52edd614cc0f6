// veltra-testprobe: the client half of the demo. It finds the daemon through
// the discovery record in VELTRA_HOME, reads the server record with the bearer
// token, and can ask the daemon to shut down.
//
//   veltra-testprobe [--wait SECONDS] [--shutdown]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/context.hpp"
#include "platform/http/client.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/sys/files.hpp"

namespace {

using namespace veltra;

struct Endpoint {
  std::string instance;
  std::string token;
  int64_t port = 0;
};

Result<Endpoint> readDiscovery(const std::string& home) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, sys::ReadFileLimited(home + "/daemon.json", 64 << 10));
  VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::ParseOwned(std::move(bytes)));
  Endpoint ep;
  auto root = doc.Root();
  auto id = root.Find("instance_id");
  auto token = root.Find("token");
  auto port = root.Find("port");
  if (!id || !token || !port) return New("discovery record lacks instance_id, token or port");
  VELTRA_ASSIGN_OR_RETURN(ep.instance, id->GetString());
  VELTRA_ASSIGN_OR_RETURN(ep.token, token->GetString());
  VELTRA_ASSIGN_OR_RETURN(ep.port, port->GetInt64());
  return ep;
}

Result<http::Response> call(const http::Client& client, const Endpoint& ep, std::string method,
                            std::string path, std::string body) {
  http::Request req;
  req.method = std::move(method);
  req.url = "http://127.0.0.1:" + std::to_string(ep.port) + path;
  req.SetHeader("Accept", "application/json");
  req.SetHeader("Authorization", "Bearer " + ep.token);
  if (!body.empty()) {
    req.SetHeader("Content-Type", "application/json");
    req.body = std::move(body);
  }
  req.timeout = std::chrono::seconds(5);
  return client.Do(Context::Background(), req);
}

int run(int argc, char** argv) {
  double waitSeconds = 0;
  bool shutdown = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--shutdown") {
      shutdown = true;
    } else if (arg == "--wait" && i + 1 < argc) {
      waitSeconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: veltra-testprobe [--wait SECONDS] [--shutdown]\n");
      return 2;
    }
  }
  const char* home = std::getenv("VELTRA_HOME");
  if (home == nullptr || *home == '\0') {
    std::fprintf(stderr, "veltra-testprobe: VELTRA_HOME is not set\n");
    return 2;
  }

  // The daemon writes its discovery record once it listens; wait for it.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(waitSeconds * 1000));
  Result<Endpoint> ep = readDiscovery(home);
  while (!ep.ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ep = readDiscovery(home);
  }
  if (!ep.ok()) {
    std::fprintf(stderr, "veltra-testprobe: read discovery record: %s\n",
                 ep.error().Message().c_str());
    return 1;
  }

  http::Client client;
  if (shutdown) {
    std::string body;
    json::Writer w(body);
    w.BeginObject();
    w.Key("instance_id");
    w.String(ep->instance);
    w.EndObject();
    auto reply = call(client, *ep, "POST", "/server/shutdown", body);
    if (!reply.ok() || reply->status / 100 != 2) {
      std::fprintf(stderr, "veltra-testprobe: shutdown failed: %s\n",
                   reply.ok() ? reply->body.c_str() : reply.error().Message().c_str());
      return 1;
    }
    std::printf("Asked the daemon to shut down (HTTP %d).\n", reply->status);
    return 0;
  }

  auto reply = call(client, *ep, "GET", "/server", "");
  if (!reply.ok()) {
    std::fprintf(stderr, "veltra-testprobe: read server: %s\n", reply.error().Message().c_str());
    return 1;
  }
  if (reply->status != 200) {
    std::fprintf(stderr, "veltra-testprobe: read server: HTTP %d: %s\n", reply->status,
                 reply->body.c_str());
    return 1;
  }
  auto doc = json::Parse(reply->body);
  if (!doc.ok()) {
    std::fprintf(stderr, "veltra-testprobe: read server: %s\n", doc.error().Message().c_str());
    return 1;
  }
  auto root = doc->Root();
  auto field = [&](std::string_view key) -> std::string {
    auto v = root.Find(key);
    if (!v) return "?";
    if (v->IsString()) return v->GetString().value_or("?");
    return std::string(v->Raw());
  };
  std::printf("Reached the daemon at 127.0.0.1:%lld.\n", static_cast<long long>(ep->port));
  std::printf("  instance:     %s\n", field("instance_id").c_str());
  std::printf("  state:        %s\n", field("state").c_str());
  std::printf("  protocol:     %s\n", field("protocol").c_str());
  std::printf("  capabilities: %s\n", field("capabilities").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
