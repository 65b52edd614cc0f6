#include "config/browser.hpp"

#include <boost/url/parse.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "config/detail/browser.hpp"
#include "platform/sys/process.hpp"

namespace veltra::config {

namespace {

bool isScheme(std::string_view scheme, std::string_view want) {
  if (scheme.size() != want.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// The first executable regular file called name in $PATH, or "".
std::string lookPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // An empty element means the working directory, which is never searched
    // for a program started on the user's behalf.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      candidate.push_back('/');
      candidate.append(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return {};
    path.remove_prefix(colon + 1);
  }
}

}  // namespace

bool detail::browsableURL(std::string_view url) {
  // The opener takes its argument as a URL, a file or an option: only a
  // complete http(s) URL with a host is let through, so nothing can be
  // read as a flag or a local path.
  if (url.empty() || url.front() == '-') return false;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  // A path right after the authority ("http://host:8x") means a bad port.
  const std::string_view path = parsed->encoded_path();
  if (!path.empty() && path.front() != '/') return false;
  if (!isScheme(parsed->scheme(), "http") && !isScheme(parsed->scheme(), "https")) return false;
  return !parsed->encoded_host().empty();
}

void OpenBrowser(std::string_view url) {
  if (!detail::browsableURL(url)) return;
  sys::SpawnOptions options;
  options.path = lookPath("xdg-open");
  if (options.path.empty()) return;
  options.argv = {"xdg-open", std::string(url)};
  auto started = sys::Spawn(options);
  if (!started.ok()) return;
  // Reaped in the background; nobody waits for it.
  std::thread([process = std::move(started).value()]() mutable { (void)process.Wait(); }).detach();
}

}  // namespace veltra::config
