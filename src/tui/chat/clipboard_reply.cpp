/*
 * Turns the terminal's OSC 5522 escape replies into the bytes of one picture. reply strips the
 * escape framing, parses the metadata and passes over replies that don't belong to the read in
 * progress; the rest go to accept, which acts on their status. An OK must come before the first
 * DATA or DONE, and started, mime, received and data carry the progress from one call to the next.
 * In the returned pair the bool says the read has ended, and a set Error says why it failed.
 */
#include "tui/chat/detail/clipboard_read.hpp"

#include <fmt/format.h>

#include "platform/base64.hpp"

namespace veltra::chat {

namespace {

constexpr std::string_view kIntroducer = "\x1b]5522;";
constexpr size_t kMaxMetadata = 1024;
constexpr size_t kMaxReplyBody = 22872;
constexpr size_t kMaxMimeChunk = 64;
constexpr size_t kMaxDataChunk = 16384;
constexpr int64_t kMaxPicture = int64_t{20} << 20;

}  // namespace

Result<std::string> decodeClipboardChunk(std::string_view text, size_t limit) {
  const Error invalid = New("invalid or oversized clipboard chunk");
  // The encoded length is checked first so that an oversized text is never decoded. In padded
  // base64 a limit of 64 bytes allows 88 characters, which can decode to 66 bytes, so the decoded
  // size is checked as well.
  if (text.size() > Base64EncodedLen(limit)) return invalid;
  if (text.find_first_of("\r\n") != std::string_view::npos) return invalid;
  auto decoded = Base64Decode(text);
  if (!decoded.ok() || decoded->size() > limit) return invalid;
  return std::move(*decoded);
}

std::pair<bool, Error> terminalClipboardRead::accept(
    const std::map<std::string, std::string>& metadata, std::string_view payload) {
  const auto it = metadata.find("status");
  const std::string status = it == metadata.end() ? "" : it->second;
  if (status == "OK") {
    started = true;
    return {false, {}};
  }
  if (status == "DATA") {
    if (!started) return {true, New("clipboard data arrived before its acknowledgement")};
    const auto m = metadata.find("mime");
    auto type = decodeClipboardChunk(m == metadata.end() ? "" : m->second, kMaxMimeChunk);
    if (!type.ok() || (*type != "image/png" && *type != "image/jpeg")) {
      return {true, New("unexpected clipboard image type")};
    }
    auto chunk = decodeClipboardChunk(payload, kMaxDataChunk);
    if (!chunk.ok()) return {true, chunk.error()};
    if (received + static_cast<int64_t>(chunk->size()) > kMaxPicture) {
      return {true,
              Errorf("clipboard image exceeds the {} MiB a paste may hold", kMaxPicture >> 20)};
    }
    received += static_cast<int64_t>(chunk->size());
    if (mime.empty()) mime = *type;
    // The first chunk fixes the type. A later chunk of the other image type is dropped, not mixed
    // into data, yet it still counted towards received above.
    if (*type == mime) data += *chunk;
    return {false, {}};
  }
  if (status == "DONE") {
    if (!started) return {true, New("clipboard response ended before its acknowledgement")};
    return {true, {}};
  }
  if (status == "EBUSY") return {true, New("the terminal clipboard is busy; try again")};
  if (status == "EPERM") {
    return {
        true,
        New("clipboard access denied; allow the clipboard read in your terminal and try again")};
  }
  if (status == "ENOSYS") return {true, New("the terminal does not support image clipboard reads")};
  return {true, New("invalid terminal clipboard response")};
}

std::optional<std::pair<bool, Error>> terminalClipboardRead::reply(std::string_view raw) {
  if (!raw.starts_with(kIntroducer)) return std::nullopt;
  std::string_view body = raw.substr(kIntroducer.size());
  if (body.size() >= 2 && body.ends_with("\x1b\\")) body.remove_suffix(2);
  if (body.ends_with('\x07')) body.remove_suffix(1);
  const size_t semi = body.find(';');
  const std::string_view meta = body.substr(0, semi);
  const std::string_view payload =
      semi == std::string_view::npos ? std::string_view{} : body.substr(semi + 1);
  if (meta.size() > kMaxMetadata) return std::pair<bool, Error>{false, {}};
  std::map<std::string, std::string> metadata;
  for (std::string_view rest = meta; !rest.empty();) {
    const size_t colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first "=", so base64 padding at the end of a mime value stays in it. A
    // repeated key keeps its last value.
    metadata[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
  }
  if (id.empty() || probing) return std::pair<bool, Error>{false, {}};
  if (auto type = metadata.find("type"); type == metadata.end() || type->second != "read") {
    return std::pair<bool, Error>{false, {}};
  }
  if (auto other = metadata.find("id"); other != metadata.end() && other->second != id) {
    return std::pair<bool, Error>{false, {}};
  }
  // Checked only after the type and id, so an oversized reply to something else is ignored and
  // cannot end this read.
  if (body.size() > kMaxReplyBody) {
    return std::pair<bool, Error>{true, New("oversized terminal clipboard response")};
  }
  return accept(metadata, payload);
}

}  // namespace veltra::chat
