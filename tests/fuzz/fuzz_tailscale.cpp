// The readers of the tailscale program's outputs on arbitrary text: the
// status (the machine's names and certificate domains) and the serve
// configuration (our handler, or what else it publishes). Neither may crash,
// and what they accept keeps the shapes the tailnet exposure relies on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "background/tailscale.hpp"
#include "webui/origin.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra::background;
  if (size < 2) return 0;
  // The first two bytes pick the served port, the rest is the output.
  const int64_t port = 1 + ((int64_t{data[0]} << 8 | data[1]) % 65535);
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  auto [tailnet, running] = parseTailnet(text);
  if (running) {
    check(tailnet.Names.size() == 2);
    const std::string& full = tailnet.Names[0];
    check(!full.empty());
    check(std::none_of(full.begin(), full.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    check(full.starts_with(tailnet.Names[1]));
    for (const std::string& domain : tailnet.CertDomains) {
      (void)certificateCovers(domain, full);
      (void)certificateCovers(domain, tailnet.Names[1]);
    }
    auto target = ServeHTTPS(tailnet, port);
    if (target.ok()) check(target->Origin == NewServe(port).Origin);
  } else {
    check(tailnet.Names.empty() && tailnet.CertDomains.empty());
  }

  const Serve serve = NewServe(port);
  auto root = parseServeRoot(text, serve);
  if (root.ok()) {
    if (!root->Handler.empty()) {
      check(root->Published.empty());
      check(root->Handler.ends_with(":443"));
      // The origin a claim then answers with.
      const std::string& h = root->Handler;
      (void)veltra::webui::ParseOrigin("https://" + h.substr(0, h.rfind(':')));
    }
    check(std::is_sorted(root->Published.begin(), root->Published.end()));
  }
  return 0;
}
