// A clipboard read through the terminal (OSC 5522) fed arbitrary replies,
// one per line of the input after its first byte, which sets the read's
// state and the replies' terminator. The read never holds more than a paste
// may, takes nothing while it is not in flight, keeps to the two picture
// types, and what it ends with is taken as a pasted picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tui/chat/detail/clipboard_read.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr int64_t kMaxPicture = int64_t{20} << 20;
constexpr int64_t kHarnessPixels = int64_t{1} << 22;  // as fuzz_chat_pictures keeps to

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra::chat;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  terminalClipboardRead read;
  read.id = (mode & 1) ? "" : "veltra-1";
  read.probing = (mode & 2) != 0;
  const bool inFlight = !read.id.empty() && !read.probing;
  const std::string_view end = (mode & 4) ? "\x07" : "\x1b\\";
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);

    if (auto chunk = decodeClipboardChunk(line, 64); chunk.ok()) check(chunk->size() <= 64);
    std::string raw(line);
    if (!line.starts_with("\x1b]")) raw = "\x1b]5522;" + raw + std::string(end);
    auto replied = read.reply(raw);
    if (!raw.starts_with("\x1b]5522;")) {
      check(!replied);
      continue;
    }
    check(replied.has_value());
    check(static_cast<int64_t>(read.data.size()) <= read.received);
    check(read.received <= kMaxPicture);
    check(read.mime.empty() || read.mime == "image/png" || read.mime == "image/jpeg");
    if (!inFlight) {
      check(!replied->first && !read.started && read.received == 0);
      continue;
    }
    if (!replied->first) continue;
    if (!replied->second && !read.data.empty()) {
      auto shape = pictureShape(read.data);
      if (shape.ok() && shape->width * shape->height > kHarnessPixels) return 0;
      (void)attachPicture(read.data);
    }
    return 0;
  }
  return 0;
}
