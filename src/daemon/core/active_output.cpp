/*
 * Validates the active outputs of one session in a single pass that stops at the first violation
 * and names the part that failed. Each descriptor is checked by itself first, then against the ids
 * and totals gathered from those before it. Inline text is then held to its escaped size, its
 * encoding and its declared length, and a reference to this session's own path.
 */
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <set>
#include <string>

#include "daemon/core/detail/active_output.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "platform/utf8.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

namespace {

// The length of text as the body of a JSON string: two-character escapes for
// the usual seven, six characters for the other control bytes.
int64_t jsonStringBodyLength(std::string_view text) {
  // Starts from the raw size and adds only what escaping costs. The three bytes a, a quote and
  // 0x01 give 3 + 1 + 5 = 9.
  int64_t n = static_cast<int64_t>(text.size());
  for (const char c : text) {
    switch (c) {
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '"':
      case '\\':
        n += 1;
        break;
      default:
        // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, out of this
        // branch.
        if (static_cast<unsigned char>(c) < 0x20) n += 5;
    }
  }
  return n;
}

// A reference to this session's active output:
// /sessions/<session>/active-output/<name>?snapshot=<non-empty>, relative,
// without fragment.
bool ownReference(std::string_view sessionID, std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return false;
  const boost::urls::url_view& u = *parsed;
  if (u.has_scheme() || !u.encoded_host().empty() || !u.encoded_fragment().empty()) return false;
  std::string prefix = "/sessions/";
  // The session id is appended as a path segment because it is compared with the path in its
  // encoded form.
  protocol::AppendPathSegment(prefix, sessionID);
  prefix += "/active-output/";
  const std::string_view path = u.encoded_path();
  if (!path.starts_with(prefix)) return false;
  const std::string_view name = path.substr(prefix.size());
  // The name must be the last segment, so "a/b" and a trailing slash both fail.
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  auto snapshot = u.params().find("snapshot");
  return snapshot != u.params().end() && (*snapshot).has_value && !(*snapshot).value.empty();
}

bool soundDescriptor(const protocol::ActiveOutput& o) {
  // Exactly one of Text and Reference may be set; the caller's else branch relies on this when it
  // dereferences Reference.
  return !o.MessageID.empty() && !o.RunID.empty() && o.Bytes >= 0 &&
         (o.Kind == "text" || o.Kind == "thinking") &&
         o.Text.has_value() != o.Reference.has_value() && (!o.ElapsedMs || *o.ElapsedMs >= 0);
}

}  // namespace

Error validateActiveOutput(std::string_view sessionID,
                           const std::vector<protocol::ActiveOutput>& outputs) {
  // A missing list cannot reach here: strict decoding refuses it.
  if (outputs.size() > kMaxActiveOutputs) return newResponseFieldError("active output");
  std::set<std::string_view> messages;
  int64_t total = 0;
  int64_t inlineTotal = 0;
  for (const auto& o : outputs) {
    // The order matters: the id is recorded only for a sound descriptor, and a failed insert
    // reveals a repeated message id.
    if (!soundDescriptor(o) || !messages.insert(o.MessageID).second) {
      return newResponseFieldError("active output descriptor");
    }
    // Checked before the addition, which keeps the sum within range.
    if (o.Bytes > kMaxActiveOutputBytes) return newResponseFieldError("active output size");
    total += o.Bytes;  // both at most 64 MiB here, so no overflow
    if (total > kMaxActiveOutputBytes) return newResponseFieldError("active output size");
    if (o.Text) {
      inlineTotal += jsonStringBodyLength(*o.Text);
      if (inlineTotal > kMaxActiveOutputInlineBytes) {
        return newResponseFieldError("active output inline size");
      }
      if (!ValidUTF8(*o.Text) || static_cast<int64_t>(o.Text->size()) != o.Bytes) {
        return newResponseFieldError("active output text");
      }
    } else {
      const protocol::ContentReference& r = *o.Reference;
      // The reference must also agree with its descriptor on kind and byte count.
      if (!ownReference(sessionID, r.URL) || r.Field != o.Kind || r.Bytes != o.Bytes) {
        return newResponseFieldError("active output reference");
      }
    }
  }
  return {};
}

}  // namespace veltra::daemon
