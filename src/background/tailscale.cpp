#include "background/tailscale.hpp"

#include <fmt/format.h>

#include <chrono>

#include "background/access.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"

namespace veltra::background {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view withoutFinalDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> runTailscale(const Context& ctx, const std::vector<std::string>& args) {
  loginservice::BoundedRunOptions options;
  options.Program = "tailscale";
  options.Args = args;
  options.Limit = std::chrono::seconds(5);
  auto run = loginservice::BoundedRun(ctx, options);
  if (!run.Err) return std::move(run.Stdout);
  std::string text(TrimSpace(run.Stderr + run.Stdout));
  if (text.empty()) return run.Err;
  return WrapMessage(run.Err, run.Err.Message() + ": " + text);
}

std::pair<Tailnet, bool> parseTailnet(std::string_view status) {
  auto doc = json::Parse(status);
  if (!doc.ok() || !doc.value().Root().IsObject()) return {{}, false};
  json::Value root = doc.value().Root();
  auto state = root.Find("BackendState");
  if (!state || !state->StringEquals("Running")) return {{}, false};
  std::string name;
  if (auto self = root.Find("Self"); self && self->IsObject()) {
    if (auto dns = self->Find("DNSName"); dns && dns->IsString()) {
      auto text = dns->GetString();
      if (text.ok()) name = lower(withoutFinalDot(text.value()));
    }
  }
  if (name.empty()) return {{}, false};
  Tailnet tailnet;
  tailnet.Names.push_back(name);
  tailnet.Names.push_back(name.substr(0, name.find('.')));
  if (auto domains = root.Find("CertDomains"); domains && domains->IsArray()) {
    for (json::Value d : domains->Elements()) {
      auto text = d.GetString();
      if (text.ok()) tailnet.CertDomains.push_back(std::move(text).value());
    }
  }
  return {std::move(tailnet), true};
}

std::pair<Tailnet, bool> CurrentTailnet(const Context& ctx) {
  auto out = runTailscale(ctx, {"status", "--json", "--peers=false"});
  if (!out.ok()) return {{}, false};
  return parseTailnet(out.value());
}

bool certificateCovers(std::string_view domain, std::string_view name) {
  const std::string d = lower(withoutFinalDot(domain));
  const std::string n = lower(name);
  if (d == n) return true;
  if (d.size() < 2 || d.compare(0, 2, "*.") != 0) return false;
  auto dot = n.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(n).substr(dot + 1) == std::string_view(d).substr(2);
}

Serve NewServe(int64_t port) { return Serve{HTTPOrigin("127.0.0.1", static_cast<int>(port))}; }

Result<Serve> ServeHTTPS(const Tailnet& tailnet, int64_t port) {
  if (tailnet.Names.empty())
    return New("--tailnet-https needs this machine signed in to Tailscale");
  for (const std::string& domain : tailnet.CertDomains) {
    if (certificateCovers(domain, tailnet.Names.front())) return NewServe(port);
  }
  return Errorf(
      "this tailnet issues no certificate for {}: turn on HTTPS certificates in the Tailscale "
      "admin console, or dns.certificates on Headscale; a proxy that terminates TLS uses "
      "--public-url",
      tailnet.Names.front());
}

}  // namespace veltra::background
