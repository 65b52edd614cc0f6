// The start page's marker tag and content security policy.
#include "gateway/server.hpp"
#include "platform/base64.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"

namespace veltra::gateway {

namespace {
constexpr std::string_view kMarker = R"(<meta name="veltra-gateway" content="1" />)";
}

// The tag goes right after the opening head tag; failing that, after a leading doctype, because
// browsers fall back to quirks mode when markup comes before it; failing both, at offset 0. A page
// that starts with "<!doctype html>" and has no head tag is split at 15.
std::string gatewayPage(std::string_view page) {
  size_t at = 0;
  if (size_t head = page.find("<head>"); head != std::string_view::npos) {
    at = head + 6;
  } else {
    // Optional white space, "<!doctype" in any case, up to the next ">".
    size_t i = page.find_first_not_of(" \t\r\n\f\v");
    if (i != std::string_view::npos && page.size() - i >= 9 &&
        EqualFoldASCII(page.substr(i, 9), "<!doctype")) {
      if (size_t close = page.find('>', i); close != std::string_view::npos) at = close + 1;
    }
  }
  std::string out;
  out.reserve(page.size() + kMarker.size());
  out.append(page.substr(0, at)).append(kMarker).append(page.substr(at));
  return out;
}

// The browser runs an inline script under this policy by the hash of its exact bytes, so the
// policy must be computed from the page as it is sent: one changed space inside a script gets it
// refused. A script tag with attributes is not matched and adds no hash.
std::string appPolicy(std::string_view page) {
  std::string scripts = "'self' 'wasm-unsafe-eval'";
  size_t pos = 0;
  while ((pos = page.find("<script>", pos)) != std::string_view::npos) {
    size_t start = pos + 8;
    size_t end = page.find("</script>", start);
    // An unclosed script ends the scan; hashes found before it stay.
    if (end == std::string_view::npos) break;
    scripts += " 'sha256-" +
               Base64Encode(sys::AsBytes(sys::Sha256(page.substr(start, end - start)))) + "'";
    pos = end + 9;
  }
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:"
         "; media-src 'self' data: blob:"
         "; connect-src 'self'; frame-src 'self'; worker-src 'self' blob:"
         "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'";
}

}  // namespace veltra::gateway
