/*
 * Runs the `tailscale` program and turns its JSON into answers about this machine's names, its
 * certificate domains and what its serve configuration publishes. The parse functions work on text
 * alone; CurrentTailnet and Serve::root feed them the program's output. ServeHTTPS checks a
 * Tailnet's certificate domains before it makes a Serve, which holds just the local origin. Claim
 * reads the configuration, publishes that origin and reads again, and the second read decides
 * whether it worked. Nothing is cached, so Claim and Release each act on a fresh read.
 */
#include "background/tailscale.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "background/access.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/json/reader.hpp"
#include "platform/strings.hpp"

namespace veltra::background {

namespace {

// Changes ASCII letters alone, byte by byte and without a locale, so other bytes of a name pass
// through as they are.
std::string tailscaleLower(std::string_view s) {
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
  // Standard error goes first so that the program's complaint leads the message. When both streams
  // are blank the run's own error is returned as it is, without a dangling colon.
  std::string text(TrimSpace(run.Stderr + run.Stdout));
  if (text.empty()) return run.Err;
  return WrapMessage(run.Err, run.Err.Message() + ": " + text);
}

// Yields a Tailnet only for the state "Running" and a nonempty Self.DNSName; otherwise the flag is
// false and the Tailnet empty. "Host.Example.ts.net." gives the names "host.example.ts.net" and
// "host".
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
      if (text.ok()) name = tailscaleLower(withoutFinalDot(text.value()));
    }
  }
  if (name.empty()) return {{}, false};
  Tailnet tailnet;
  tailnet.Names.push_back(name);
  // For a name without a dot, find returns npos and substr keeps it whole, so Names still gets two
  // entries, then equal.
  tailnet.Names.push_back(name.substr(0, name.find('.')));
  // Missing certificate domains do not fail the parse: the machine still counts as on a tailnet,
  // and ServeHTTPS is what refuses.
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

// A wildcard stands for exactly one label: "*.example.net" covers "a.example.net" but not
// "a.b.example.net", whose rest after the first dot is "b.example.net", nor "example.net" itself.
// Only domain loses a final dot here; names from parseTailnet have already lost theirs.
bool certificateCovers(std::string_view domain, std::string_view name) {
  const std::string d = tailscaleLower(withoutFinalDot(domain));
  const std::string n = tailscaleLower(name);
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

// Looks for a Web entry on port 443 whose "/" handler proxies to serve.Origin, and returns its key
// as Handler even when other entries exist. Without one it returns what is published; Claim reads
// an empty Handler with an empty Published as a free configuration.
Result<serveRoot> parseServeRoot(std::string_view config, const Serve& serve) {
  auto doc = json::Parse(config);
  if (!doc.ok()) return Wrap(doc.error(), "tailscale serve status");
  const json::Value top = doc.value().Root();
  if (!top.IsObject()) return New("tailscale serve status: the configuration is not an object");
  static const std::set<std::string, std::less<>> kKnown = {"TCP", "Web", "Services", "AllowFunnel",
                                                            "Foreground"};
  std::vector<std::string> published;
  bool foreign = false;
  std::optional<json::Value> web, funnel;
  for (const json::Member& m : top.Members()) {
    auto name = m.key.GetString();
    if (!name.ok()) return Wrap(name.error(), "tailscale serve status");
    const bool known = kKnown.count(name.value()) != 0;
    if (known && m.value.IsNull()) continue;
    // An unknown name, or a known one that holds no object, is listed by its bare name and sets
    // foreign, which rules out recognising a handler of ours below.
    if (!known || !m.value.IsObject()) {
      published.push_back(name.value());
      foreign = true;
      continue;
    }
    for (const json::Member& entry : m.value.Members()) {
      auto key = entry.key.GetString();
      if (key.ok()) published.push_back(name.value() + " " + key.value());
    }
    if (name.value() == "Web") web = m.value;
    if (name.value() == "AllowFunnel") funnel = m.value;
  }
  // The shapes read below: Web entries with Handlers, AllowFunnel booleans.
  if (web) {
    // Shapes are checked before the search, so a malformed entry is reported even when an earlier
    // one would have matched.
    for (const json::Member& entry : web->Members()) {
      if (!entry.value.IsObject() && !entry.value.IsNull()) {
        return New("tailscale serve status: a Web entry is not an object");
      }
    }
  }
  if (funnel) {
    for (const json::Member& entry : funnel->Members()) {
      if (!entry.value.IsBool() && !entry.value.IsNull()) {
        return New("tailscale serve status: an AllowFunnel entry is not a boolean");
      }
    }
  }
  if (!foreign && web) {
    for (const json::Member& entry : web->Members()) {
      auto key = entry.key.GetString();
      if (!key.ok() || !entry.value.IsObject()) continue;
      const std::string& hostPort = key.value();
      auto colon = hostPort.rfind(':');
      // The text after the last colon is the port: "host.example.ts.net:443" passes,
      // "host.example.ts.net:8443" does not.
      if (colon == std::string::npos || hostPort.substr(colon + 1) != "443") continue;
      auto handlers = entry.value.Find("Handlers");
      if (!handlers || !handlers->IsObject()) continue;
      auto rootHandler = handlers->Find("/");
      if (!rootHandler || !rootHandler->IsObject()) continue;
      auto proxy = rootHandler->Find("Proxy");
      if (!proxy || !proxy->StringEquals(serve.Origin)) continue;
      // A handler that Funnel opens to the public internet does not count as ours, even with the
      // right target. It stays in the published list, so Claim refuses unless another entry
      // matches.
      if (funnel) {
        if (auto mark = funnel->Find(hostPort); mark && mark->AsBool()) continue;
      }
      return serveRoot{hostPort, {}};
    }
  }
  // Sorting keeps the message that Claim builds independent of the order of the JSON keys.
  std::sort(published.begin(), published.end());
  return serveRoot{"", std::move(published)};
}

Result<serveRoot> Serve::root(const Context& ctx) const {
  auto config = runTailscale(ctx, {"serve", "status", "--json"});
  if (!config.ok()) return config.error();
  return parseServeRoot(config.value(), *this);
}

namespace {

Result<webui::Origin> httpsOrigin(const std::string& handler) {
  return webui::ParseOrigin("https://" + handler.substr(0, handler.rfind(':')));
}

}  // namespace

Result<webui::Origin> Serve::Claim(const Context& ctx) const {
  auto before = root(ctx);
  if (!before.ok()) return Wrap(before.error(), "cannot read the tailscale serve config");
  if (!before->Handler.empty()) return httpsOrigin(before->Handler);
  // Refuses before the command below changes anything, so entries published for other uses stay as
  // they are.
  if (!before->Published.empty()) {
    std::string joined;
    for (const auto& p : before->Published) joined += (joined.empty() ? "" : ", ") + p;
    return Errorf(
        "tailscale serve already publishes {}; run `tailscale serve status` to see it, or pass "
        "--public-url with the address it serves",
        joined);
  }
  Error failure;
  std::string handler;
  // A successful run is not taken as proof: the configuration is read again and must now hold our
  // handler. If it does not, whatever the program printed becomes the reason given.
  auto claimed = runTailscale(ctx, {"serve", "--bg", "--https=443", Origin});
  if (!claimed.ok()) {
    failure = claimed.error();
  } else if (auto after = root(ctx); !after.ok()) {
    failure = after.error();
  } else if (after->Handler.empty()) {
    std::string said(TrimSpace(claimed.value()));
    failure = Errorf("tailscale serve did not keep the https handler: {}",
                     said.empty() ? std::string("check `tailscale serve status`") : said);
  } else {
    handler = after->Handler;
  }
  if (failure) {
    // The claim may have left a handler behind; remove it even when the
    // caller was cancelled.
    if (Error released = Release(Context::Background())) {
      // The first failure stays the one being wrapped; the failed cleanup only adds to its text.
      return WrapMessage(
          failure, fmt::format("{} (and could not remove the handler it may have created: {})",
                               failure.Message(), released.Message()));
    }
    return failure;
  }
  return httpsOrigin(handler);
}

// Looks before it removes, because the off command names a port and a path but no target: without
// the check it would also take down a "/" handler that proxies elsewhere. Finding none of ours is
// success, so a repeated call does not fail.
Error Serve::Release(const Context& ctx) const {
  auto found = root(ctx);
  if (!found.ok()) return found.error();
  if (found->Handler.empty()) return {};
  auto off = runTailscale(ctx, {"serve", "--https=443", "--set-path", "/", "off"});
  return off.ok() ? Error() : off.error();
}

}  // namespace veltra::background
