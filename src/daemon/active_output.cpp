/*
 * Checks the active outputs reported for one session and returns the first error found, or an
 * empty Error when the whole list passes. validateActiveOutput walks the list once, carrying the
 * ids seen so far and two running totals, one of declared bytes and one of inline text. Each
 * output holds either its text, measured by jsonStringLength, or a reference, which validReference
 * ties back to the session.
 */
#include <boost/url/parse.hpp>

#include <set>
#include <string>

#include "daemon/detail/active_output.hpp"
#include "daemon/detail/errors.hpp"
#include "platform/utf8.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

namespace {

constexpr size_t kMaxOutputs = 256;
constexpr int64_t kMaxOutputBytes = 67108864;  // 64 MiB, each and together
constexpr int64_t kMaxInlineBytes = 65536;

// The length of text written as the body of a JSON string.
int64_t jsonStringLength(std::string_view text) {
  int64_t n = 0;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative; the unsigned value keeps them from
    // being counted as control characters.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '"':
      case '\\':
        n += 2;
        break;
      default:
        n += u < 0x20 ? 6 : 1;
    }
  }
  return n;
}

bool validReference(std::string_view sessionID, const protocol::ActiveOutput& out) {
  // The caller must have made sure that Reference is set; the descriptor check does so for outputs
  // without Text.
  const protocol::ContentReference& ref = *out.Reference;
  if (ref.Field != out.Kind || ref.Bytes != out.Bytes) return false;
  auto parsed = boost::urls::parse_uri_reference(ref.URL);
  if (!parsed) return false;
  const boost::urls::url_view& url = *parsed;
  if (url.has_scheme() || url.has_authority() || url.has_fragment()) return false;
  std::string prefix = "/sessions/";
  protocol::AppendPathSegment(prefix, sessionID);
  prefix += "/active-output/";
  const std::string_view path = url.encoded_path();
  if (!path.starts_with(prefix)) return false;
  const std::string_view last = path.substr(prefix.size());
  if (last.empty() || last.find('/') != std::string_view::npos) return false;
  // Both "?snapshot" and "?snapshot=" are refused: the parameter needs a value that is not empty.
  auto snapshot = url.params().find("snapshot");
  return snapshot != url.params().end() && (*snapshot).has_value && !(*snapshot).value.empty();
}

}  // namespace

Error validateActiveOutput(std::string_view sessionID,
                           const std::vector<protocol::ActiveOutput>& outputs) {
  if (outputs.size() > kMaxOutputs) return newResponseFieldError("active output");
  // The views point into outputs, which outlives the set.
  std::set<std::string_view> messages;
  int64_t total = 0;
  int64_t inlined = 0;
  for (const protocol::ActiveOutput& out : outputs) {
    const bool descriptor = !out.MessageID.empty() && !out.RunID.empty() &&
                            !messages.contains(out.MessageID) && out.Bytes >= 0 &&
                            (out.Kind == "text" || out.Kind == "thinking") &&
                            out.Text.has_value() != out.Reference.has_value() &&
                            (!out.ElapsedMs || *out.ElapsedMs >= 0);
    if (!descriptor) return newResponseFieldError("active output descriptor");
    messages.insert(out.MessageID);
    total += out.Bytes;
    if (out.Bytes > kMaxOutputBytes || total > kMaxOutputBytes) {
      return newResponseFieldError("active output size");
    }
    if (out.Text) {
      // The inline limit counts the escaped form, while Bytes must equal the raw size: an "a" and
      // a newline add 3 here but declare 2.
      inlined += jsonStringLength(*out.Text);
      if (inlined > kMaxInlineBytes) return newResponseFieldError("active output inline size");
      if (!ValidUTF8(*out.Text) || static_cast<int64_t>(out.Text->size()) != out.Bytes) {
        return newResponseFieldError("active output text");
      }
    } else if (!validReference(sessionID, out)) {
      return newResponseFieldError("active output reference");
    }
  }
  return {};
}

}  // namespace veltra::daemon
