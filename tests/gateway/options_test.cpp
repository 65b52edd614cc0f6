// The web command's listener settings: the access plan on a machine whose
// tailnet and addresses are given, the refusals, the inherited no-auth
// choice, the detached gateway's arguments, the link plan, and listeners
// that bind the served addresses (never the wildcard) on one port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gateway/options.hpp"
#include "gateway/serve.hpp"

namespace veltra::gateway {
namespace {

// A machine with settable tailnet state and addresses, handed to the code under test as a
// machineView. It also counts tailnet lookups, so a test can tell a plan that did without one from
// a plan that asked and found nothing.
struct fakeMachine {
  bool tailnet = false;
  std::vector<std::string> addresses = {"192.168.1.5", "100.101.102.103"};
  int tailnetReads = 0;

  // The returned functions capture this, so the fakeMachine has to outlive every call made through
  // the view. Changes to its fields after view() are still seen.
  machineView view() {
    machineView v;
    v.Tailnet = [this](const Context&) {
      ++tailnetReads;
      background::Tailnet t;
      if (tailnet) t.Names = {"box.tail1234.ts.net", "box"};
      return std::make_pair(t, tailnet);
    };
    v.Addresses = [this]() -> Result<std::vector<std::string>> { return addresses; };
    return v;
  }
};

// Each setting starts from port 4317. Tests that need another port change the field or put the
// port in the bind URL.
webui::Options opts(std::string bind = "", std::vector<std::string> allow = {},
                    bool local = false) {
  webui::Options o;
  o.BindURL = std::move(bind);
  o.Allow = std::move(allow);
  o.Local = local;
  o.Port = 4317;
  return o;
}

TEST(ConfigureWebAccessTest, PlansFollowTheSettingsAndTheMachine) {
  struct row {
    std::string name;
    webui::Options options;
    bool tailnet;
    std::string host;
    std::vector<std::string> addresses;
    std::vector<std::string> names;
    bool signIn;  // webWithoutAuth is false
    // Zero for the loopback bind URL and for local: those plans are settled without asking for the
    // tailnet, even though both rows have one.
    int tailnetReads;
  };
  const std::vector<row> rows = {
      {"default, no tailnet", opts(), false, "127.0.0.1", {}, {}, false, 1},
      {"default on a tailnet",
       opts(),
       true,
       "0.0.0.0",
       {"100.101.102.103"},
       {"box.tail1234.ts.net", "box"},
       true,
       1},
      {"allowed network",
       opts("", {"192.168.0.0/16"}),
       true,
       "0.0.0.0",
       {"192.168.1.5"},
       {},
       true,
       1},
      {"loopback bind URL", opts("http://127.0.0.1:4317"), true, "127.0.0.1", {}, {}, false, 0},
      {"local", opts("", {}, true), true, "127.0.0.1", {}, {}, false, 0},
      {"wildcard bind URL",
       opts("http://0.0.0.0:4317"),
       false,
       "0.0.0.0",
       {"192.168.1.5", "100.101.102.103"},
       {},
       true,
       1},
      {"one address",
       opts("http://192.168.1.5:4317"),
       false,
       "192.168.1.5",
       {"192.168.1.5"},
       {},
       true,
       1},
  };
  for (const auto& r : rows) {
    fakeMachine machine;
    machine.tailnet = r.tailnet;
    // A fresh Access for each row, since configureWebAccess adds the plan's hosts to it and
    // entries from one row would hide a gap in the next.
    background::Access access({"127.0.0.1", "localhost"});
    auto plan = configureWebAccess(Context::Background(), access, r.options, machine.view());
    ASSERT_TRUE(plan.ok()) << r.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->Host, r.host) << r.name;
    EXPECT_EQ(plan->Addresses, r.addresses) << r.name;
    EXPECT_EQ(plan->Names, r.names) << r.name;
    EXPECT_EQ(!webWithoutAuth(plan->Host, r.options), r.signIn) << r.name;
    EXPECT_EQ(machine.tailnetReads, r.tailnetReads) << r.name;
    // The loopback names given at construction must survive whatever the plan adds. Addresses are
    // looked up with a port and names without, so both forms of a host are covered.
    EXPECT_TRUE(access.allowed("localhost:4317")) << r.name;
    for (const auto& a : r.addresses) EXPECT_TRUE(access.allowed(a + ":4317")) << r.name << a;
    for (const auto& n : r.names) EXPECT_TRUE(access.allowed(n)) << r.name << n;
  }
}

TEST(ConfigureWebAccessTest, NetworksFilterClients) {
  fakeMachine machine;
  machine.tailnet = true;
  background::Access access({"127.0.0.1", "localhost"});
  auto plan = configureWebAccess(Context::Background(), access, opts(), machine.view());
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->Filtered);
  EXPECT_TRUE(access.client("100.101.1.1"));
  EXPECT_FALSE(access.client("192.168.1.9"));
  EXPECT_TRUE(access.client("127.0.0.1"));
  EXPECT_FALSE(access.allowed("evil.example"));

  background::Access open({"127.0.0.1", "localhost"});
  // The temporary fakeMachine lives until the end of this full expression, so the this pointer
  // captured by its view stays valid during the call. An explicit wildcard without allowed
  // networks leaves clients unfiltered.
  auto wide = configureWebAccess(Context::Background(), open, opts("http://0.0.0.0:4317"),
                                 fakeMachine{}.view());
  ASSERT_TRUE(wide.ok());
  EXPECT_FALSE(wide->Filtered);
}

TEST(ConfigureWebAccessTest, Failures) {
  fakeMachine machine;
  background::Access access;
  auto none =
      configureWebAccess(Context::Background(), access, opts("", {"10.0.0.0/8"}), machine.view());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "the web listener has no address in 10.0.0.0/8");
  auto two = configureWebAccess(Context::Background(), access,
                                opts("", {"10.0.0.0", "172.16.0.0/12"}), machine.view());
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().Message(), "the web listener has no address in 10.0.0.0, 172.16.0.0/12");
  auto bad =
      configureWebAccess(Context::Background(), access, opts("", {"nonsense"}), machine.view());
  EXPECT_FALSE(bad.ok());
  machine.addresses = {};
  machineView failing = machine.view();
  // Replaces the address lookup alone; the tailnet function is still the one from machine. The
  // wildcard bind URL below needs the list, so the lookup error reaches the caller with a prefix.
  failing.Addresses = []() -> Result<std::vector<std::string>> { return New("no interfaces"); };
  auto listing =
      configureWebAccess(Context::Background(), access, opts("http://0.0.0.0:1"), failing);
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error().Message(),
            "cannot list this machine's network addresses: no interfaces");
}

TEST(WebListenerRulesTest, ValidationLoopbackAndPort) {
  struct row {
    webui::Options options;
    // Empty when the options are accepted.
    std::string refusal;
    bool loopback;
    int64_t port;
  };
  webui::Options tailnetLocal = opts("http://127.0.0.1:4317");
  tailnetLocal.TailnetHTTPS = true;
  webui::Options tailnetAddress = opts("http://192.168.1.5:4317");
  tailnetAddress.TailnetHTTPS = true;
  webui::Options published = opts("http://127.0.0.1:9000");
  published.Public = "https://veltra.example.com";
  const std::vector<row> rows = {
      {opts("http://localhost:8080", {}, true), "", true, 8080},
      {opts("http://0.0.0.0:4317", {}, true), "--local requires a loopback web bind URL", false,
       4317},
      {tailnetLocal, "", false, 4317},
      {tailnetAddress, "--tailnet-https requires a listener on 127.0.0.1 or 0.0.0.0", false, 4317},
      {opts("", {}, true), "", true, 4317},
      {opts("", {"10.0.0.0/8"}, true), "", false, 4317},
      {opts("http://127.0.0.1"), "", true, 4317},
      {published, "", false, 9000},
  };
  for (const auto& r : rows) {
    Error err = validateWebListener(r.options);
    // An Error without a failure has an empty message, so one comparison covers accepted and
    // refused rows.
    EXPECT_EQ(err.Message(), r.refusal) << r.options.BindURL;
    EXPECT_EQ(loopbackOnly(r.options), r.loopback) << r.options.BindURL;
    EXPECT_EQ(listenPort(r.options), r.port) << r.options.BindURL;
  }
}

TEST(WebListenerRulesTest, InheritedNoAuthSurvivesOnlyTheSameExposure) {
  webui::Options previous = opts("http://0.0.0.0:4317", {"192.168.0.0/16"});
  previous.NoAuthOverride = true;
  // Another port: the same exposure, the choice stays.
  webui::Options port = previous;
  port.Port = 5000;
  // previous is what the running gateway was started with; the options under test inherit from it
  // and differ in one setting at a time.
  limitInheritedNoAuth(port, std::nullopt, std::nullopt, previous);
  EXPECT_EQ(port.NoAuthOverride, std::optional<bool>(true));
  // Another network: dropped.
  webui::Options wider = previous;
  wider.Allow = {"10.0.0.0/8"};
  limitInheritedNoAuth(wider, std::nullopt, std::nullopt, previous);
  // An optional converts to true whenever it holds a value, even false. This therefore demands
  // that the override is unset, not that it is set to false.
  EXPECT_FALSE(wider.NoAuthOverride);
  // Chosen for this invocation, or loopback only: kept.
  webui::Options chosen = wider;
  chosen.NoAuthOverride = true;
  limitInheritedNoAuth(chosen, std::nullopt, true, previous);
  EXPECT_EQ(chosen.NoAuthOverride, std::optional<bool>(true));
  webui::Options loop = opts("http://127.0.0.1:4317");
  loop.NoAuthOverride = true;
  limitInheritedNoAuth(loop, std::nullopt, std::nullopt, previous);
  EXPECT_EQ(loop.NoAuthOverride, std::optional<bool>(true));
  // The same networks in another spelling are the same exposure.
  webui::Options spelled = previous;
  spelled.Allow = {"192.168.0.0"};
  EXPECT_TRUE(sameExposure(spelled, previous));
  EXPECT_FALSE(sameExposure(wider, previous));
}

TEST(WebListenerRulesTest, ServeArgsReproduceTheSettings) {
  webui::Options o = opts("http://127.0.0.1:0", {"10.0.0.0/8", "192.168.0.0/16"});
  // An explicit false must reach the detached gateway as --no-auth=false. Leaving the override
  // unset, as in the second case below, yields no flag at all.
  o.NoAuthOverride = false;
  // The public URL is passed on in normal form: the host in lower case, the default https port 443
  // and the trailing slash gone.
  o.Public = "https://Veltra.Example.com:443/";
  EXPECT_EQ(serveArgs(o),
            (std::vector<std::string>{"--serve", "--no-open", "--port", "4317",
                                      "--bind-url=http://127.0.0.1:0", "--no-auth=false", "--allow",
                                      "10.0.0.0/8", "--allow", "192.168.0.0/16", "--public-url",
                                      "https://veltra.example.com"}));
  webui::Options t = opts("", {}, true);
  // With tailnet https on, the public URL is left out of the arguments and --tailnet-https takes
  // its place.
  t.TailnetHTTPS = true;
  t.Public = "https://box.tail1234.ts.net";
  EXPECT_EQ(serveArgs(t), (std::vector<std::string>{"--serve", "--no-open", "--port", "4317",
                                                    "--local", "--tailnet-https"}));
}

TEST(WebLinksTest, UnprovenDestinationsLoseTheKey) {
  webui::Manifest m;
  m.URL = "http://127.0.0.1:4317";
  m.Port = 4317;
  m.Names = {"box.tail1234.ts.net", "box"};
  m.Addresses = {"100.101.102.103", "192.168.1.5"};
  auto found = webDestinations(m);
  ASSERT_TRUE(found.ok());
  // These names refer into found, which has to stay alive as long as main and dests are used.
  const auto& [main, dests] = found.value();
  // The main URL, two names and two addresses would make five; one of them gets no destination of
  // its own.
  ASSERT_EQ(dests.size(), 4u);
  EXPECT_EQ(dests[0].Kind, "main");
  EXPECT_FALSE(dests[0].Reachable);
  EXPECT_EQ(dests[1].Origin.String(), "http://box.tail1234.ts.net:4317");

  std::map<std::string, bool> proven = {{"http://127.0.0.1:4317", true},
                                        {"http://box.tail1234.ts.net:4317", true},
                                        {"http://100.101.102.103:4317", true}};
  auto plan = planWebLinks("k", main, dests, proven);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->Lines[0].Link, "http://127.0.0.1:4317/?key=k");
  EXPECT_EQ(plan->Lines[1].Link, "http://box.tail1234.ts.net:4317/?key=k");
  EXPECT_EQ(plan->Lines[3].Link, "http://192.168.1.5:4317/");
  // The QR code is for another device and takes a reachable proven origin. Fallback and Open stay
  // with the main loopback link, which works on this machine.
  EXPECT_EQ(plan->QR, "http://box.tail1234.ts.net:4317/?key=k");
  EXPECT_EQ(plan->Fallback, "http://127.0.0.1:4317/?key=k");
  EXPECT_EQ(plan->Open, "http://127.0.0.1:4317/?key=k");

  // With a key but no proven origin the plan fails as a whole; it does not fall back to listing
  // links without the key.
  auto unproven = planWebLinks("k", main, dests, {});
  ASSERT_FALSE(unproven.ok());
  EXPECT_EQ(unproven.error().Message(),
            "veltra web cannot prove that the listener in web.json is its gateway, so it printed "
            "no sign-in link");

  // An empty key means sign-in is off. There is nothing to withhold, so the same empty proof map
  // now gives a full plan.
  auto open = planWebLinks("", main, dests, {});
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->Fallback, "");
  EXPECT_EQ(open->QR, "http://box.tail1234.ts.net:4317/");
  EXPECT_EQ(open->Lines[3].Link, "http://192.168.1.5:4317/");

  // Through https on the tailnet name: no tailnet line, no tailnet address.
  m.Public = "https://box.tail1234.ts.net";
  auto https = webDestinations(m);
  ASSERT_TRUE(https.ok());
  ASSERT_EQ(https->second.size(), 2u);
  EXPECT_EQ(https->second[0].Origin.String(), "https://box.tail1234.ts.net");
  // The public https origin replaces the loopback one as main, and unlike that one it can be
  // reached from other devices.
  EXPECT_TRUE(https->second[0].Reachable);
  EXPECT_EQ(https->second[1].Origin.String(), "http://192.168.1.5:4317");
}

TEST(InstalledOptionsTest, RegisteredArgumentsGiveTheServiceSettings) {
  struct row {
    // Unset means that no arguments are registered, which is not the same as an empty list.
    // Declared then decides: false gives a local gateway, true one with Local off. Once arguments
    // are present, Local follows the --local flag.
    std::optional<std::vector<std::string>> args;
    bool declared;
    int64_t port;
    bool local;
    std::vector<std::string> allow;
    std::string bind;
    // Three states: a bare --no-auth gives true, --no-auth=false gives false, and no flag leaves
    // it unset.
    std::optional<bool> noAuth;
  };
  using V = std::vector<std::string>;
  const std::vector<row> rows = {
      {std::nullopt, false, 4317, true, {}, "", std::nullopt},
      {std::nullopt, true, 4317, false, {}, "", std::nullopt},
      {V{"--no-open", "--port", "5000"}, false, 5000, false, {}, "", std::nullopt},
      {V{"--no-open", "--port", "4317", "--allow", "10.0.0.0/8", "--allow", "192.168.0.0",
         "--bind-url=http://0.0.0.0:4317", "--no-auth=false"},
       false,
       4317,
       false,
       {"10.0.0.0/8", "192.168.0.0"},
       "http://0.0.0.0:4317",
       false},
      {V{"--no-open", "--port", "4317", "--local", "--no-auth"}, false, 4317, true, {}, "", true},
  };
  for (const auto& r : rows) {
    background::WebUnit unit;
    unit.Args = r.args;
    unit.Declared = r.declared;
    auto o = installedWebOptions(unit);
    ASSERT_TRUE(o.ok()) << o.error().Message();
    EXPECT_EQ(o->Port, r.port);
    EXPECT_EQ(o->Local, r.local);
    EXPECT_EQ(o->Allow, r.allow);
    EXPECT_EQ(o->BindURL, r.bind);
    EXPECT_EQ(o->NoAuthOverride, r.noAuth);
  }
  background::WebUnit bad;
  // A port that is not a number fails the whole read; no default is put in its place.
  bad.Args = std::vector<std::string>{"--no-open", "--port", "x"};
  auto o = installedWebOptions(bad);
  ASSERT_FALSE(o.ok());
  // Searching backwards from position 0 can match nowhere but at the start, so a result of 0 means
  // the message begins with this prefix. The parser's own wording after it is left open.
  EXPECT_EQ(o.error().Message().rfind("read installed web gateway options: ", 0), 0u);
  background::WebUnit unknown;
  // An unknown flag is an error too, so a setting this code does not understand is not dropped
  // unnoticed.
  unknown.Args = std::vector<std::string>{"--no-open", "--frobnicate"};
  EXPECT_FALSE(installedWebOptions(unknown).ok());
}

// Whether a TCP connection to host:port is accepted.
bool connects(const char* host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host, &addr.sin_addr);
  // The kernel completes the handshake from the listen queue, so success shows that a socket is
  // bound there without the handler ever running.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(ListenWebTest, BindsServedAddressesOnOnePortButNotTheWildcard) {
  listenerPlan plan;
  plan.Host = "0.0.0.0";
  plan.Addresses = {"127.0.0.2"};
  auto handler = [](http::ServerRequest&) { return http::ServerResponse::Text(200, "ok\n"); };
  webui::Options o = opts();
  // Port 0 lets the system choose a free port. Both listeners must then share the chosen number,
  // because the links carry a single port.
  o.Port = 0;
  auto listener = listenWeb(plan, 0, o, {}, handler);
  ASSERT_TRUE(listener.ok()) << listener.error().Message();
  ASSERT_EQ(listener->Servers.size(), 2u);
  const int port = static_cast<int>(listener->Port);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(connects("127.0.0.1", port));
  EXPECT_TRUE(connects("127.0.0.2", port));
  EXPECT_FALSE(connects("127.0.0.3", port));

  // The loopback port taken: the wildcard plan says so in its own words.
  o.Port = port;
  // The first listener has to be alive here, since it is what holds the port and makes this bind
  // fail.
  auto taken = listenWeb(plan, 0, o, {}, handler);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().Message().rfind(
                "cannot listen on 127.0.0.1:" + std::to_string(port) +
                    ", is another veltra web running? (use --port or --bind-url to pick another): ",
                0),
            0u)
      << taken.error().Message();
  listenerPlan single;
  // A plan for a single host fails with the plain message, without the hint about another running
  // gateway.
  single.Host = "127.0.0.2";
  auto one = listenWeb(single, 0, o, {}, handler);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(
      one.error().Message().rfind("cannot listen on 127.0.0.2:" + std::to_string(port) + ": ", 0),
      0u);

  // A bind URL with port 0 takes the replacement port.
  listener->Servers.clear();
  // Two other ports are in play, 0 in the bind URL and 4317 in Port. The listener must end up on
  // neither a random port nor 4317, but on the one passed as second argument.
  webui::Options replace = opts("http://127.0.0.1:0");
  listenerPlan loop;
  loop.Host = "127.0.0.1";
  auto replaced = listenWeb(loop, port, replace, {}, handler);
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  EXPECT_EQ(replaced->Port, port);
}

}  // namespace
}  // namespace veltra::gateway
