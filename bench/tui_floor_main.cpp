// The floor of veltra-tui's start to its first frame, for tui_startup_bench:
// a program linked from the same libraries as veltra-tui (its exec, loading,
// relocation and static initialisers cost what veltra-tui's do) that does
// only the input and output of that start, each step at its cheapest. It
// reads daemon.json, sends the daemon the reads veltra-tui sends before its
// first frame (the discovery and attach probes, the root sessions, the
// settings, the listing under the default saved filter; the notices come
// from the attach's record) one after another on one kept-alive
// connection, asks the terminal for its colours, takes the terminal in raw
// mode, writes the frame bytes given in the file named by its argument, and
// ends at ctrl+c. No JSON is decoded and
// nothing is laid out: what veltra-tui spends beyond this is its own work.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "entrypoint/main.hpp"
#include "tui/workspace/root.hpp"

namespace {

// Keep veltra-tui's entry and command tree, and with them everything they
// link, in this program: it is never called.
[[maybe_unused]] auto* volatile linkedMain = &veltra::entrypoint::Main;
[[maybe_unused]] auto* volatile linkedRoot = &veltra::workspace::TUIRoot;

bool readFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return n == 0;
}

// The text after `"key":` up to the next comma, quote or brace.
std::string member(const std::string& json, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  size_t at = json.find(quoted);
  if (at == std::string::npos) return {};
  at = json.find(':', at + quoted.size());
  if (at == std::string::npos) return {};
  ++at;
  while (at < json.size() && (json[at] == ' ' || json[at] == '"')) ++at;
  const size_t end = json.find_first_of(",\"}\n", at);
  return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One GET on the kept-alive connection; its body is read to its end
// (Content-Length) and dropped.
bool get(int sock, const std::string& head, std::string_view path) {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\n" + head;
  if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  std::string reply;
  char buf[65536];
  size_t want = std::string::npos;
  while (want == std::string::npos || reply.size() < want) {
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) return false;
    reply.append(buf, static_cast<size_t>(n));
    const size_t end = reply.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos) {
      const size_t length = reply.find("Content-Length: ");
      if (length == std::string::npos || length > end) return false;
      want = end + 4 + std::strtoul(reply.c_str() + length + 16, nullptr, 10);
    }
  }
  return reply.compare(0, 12, "HTTP/1.1 200") == 0;
}

bool askColours() {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  termios saved{};
  termios raw{};
  bool ok = ::tcgetattr(tty, &saved) == 0;
  raw = saved;
  ::cfmakeraw(&raw);
  ok = ok && ::tcsetattr(tty, TCSANOW, &raw) == 0;
  std::string query = "\x1b]10;?\x1b\\\x1b]11;?\x1b\\";
  for (char n = '1'; n <= '6'; ++n) query += std::string("\x1b]4;") + n + ";?\x1b\\";
  query += "\x1b[c";
  ok = ok && writeAll(tty, query);
  // The device attributes end the answer.
  std::string answer;
  char buf[256];
  while (ok && answer.find("c", answer.find("\x1b[?")) == std::string::npos) {
    const ssize_t n = ::read(tty, buf, sizeof buf);
    if (n <= 0) ok = false;
    if (n > 0) answer.append(buf, static_cast<size_t>(n));
  }
  ::tcsetattr(tty, TCSANOW, &saved);
  ::close(tty);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* home = std::getenv("VELTRA_HOME");
  std::string discovery;
  std::string frame;
  if (home == nullptr || !readFile(std::string(home) + "/daemon.json", discovery) ||
      !readFile(argv[1], frame)) {
    return 1;
  }
  const std::string port = member(discovery, "port");
  const std::string token = member(discovery, "token");
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  const std::string head = "Host: 127.0.0.1:" + port +
                           "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                           "Authorization: Bearer " +
                           token + "\r\nAccept-Encoding: zstd\r\n\r\n";
  for (std::string_view path :
       {"/server", "/server", "/sessions?scope=roots&limit=200", "/settings",
        "/sessions?scope=roots&worktree=false&empty=false&limit=200",
        "/sessions?scope=roots&pinned=true&limit=200"}) {
    if (!get(sock, head, path)) return 1;
  }
  if (!askColours()) return 1;
  termios saved{};
  termios raw{};
  if (::tcgetattr(0, &saved) != 0) return 1;
  raw = saved;
  ::cfmakeraw(&raw);
  if (::tcsetattr(0, TCSANOW, &raw) != 0 || !writeAll(1, frame)) return 1;
  // Until ctrl+c, as veltra-tui's sessions screen.
  char c = 0;
  while (::read(0, &c, 1) == 1 && c != '\x03') {
  }
  ::tcsetattr(0, TCSANOW, &saved);
  ::close(sock);
  return 0;
}
