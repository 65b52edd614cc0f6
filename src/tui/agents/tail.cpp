// An agent's output tail: a byte ring that grows by doubling up to 64 KiB and
// a fixed ring of 120 line spans over it. Old output is dropped whole lines
// first; a line cut at the front starts again on a character boundary.
#include <algorithm>
#include <string>

#include "tui/agents/detail/records.hpp"

namespace veltra::agents {

namespace {

// Text is kept as lines whose spans hold running byte offsets, each mapped into the ring modulo
// its size. Callers feed it through write, push or setCode; write cuts at newlines and appendText
// stores each piece, growing the ring first, then dropping or trimming spans the new bytes
// overwrote. Spans stay in order and back to back, since the oldest start and the shared end bound
// what is live.
std::string untabbed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out.append("    ");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void agentTail::grow(size_t n) {
  const uint64_t base = count > 0 ? span(0).start : end;
  const size_t used = static_cast<size_t>(std::min<uint64_t>(end - base, kMaxBytes));
  const size_t need = std::min(used + n, kMaxBytes);
  if (data.size() >= need) return;
  // With 60 live bytes in a 64-byte ring, adding 10 needs 70, so the ring doubles to 128.
  size_t size = std::max({need, size_t{64}, data.size() * 2});
  size = std::min(size, kMaxBytes);
  std::string ring(size, '\0');
  for (size_t i = 0; i < used; ++i) {
    ring[i] = data[(base + i) % data.size()];
  }
  data = std::move(ring);
  // An offset maps to another slot once the size changes, so the live bytes now begin at slot 0
  // and the offsets are rebased to match.
  for (size_t k = 0; k < count; ++k) {
    agentTailSpan& s = spanAt(k);
    s.start -= base;
    s.end -= base;
  }
  end -= base;
}

void agentTail::appendText(std::string_view text) {
  if (text.empty()) return;
  grow(text.size());
  const size_t size = data.size();
  std::string_view stored = text.size() > size ? text.substr(text.size() - size) : text;
  const uint64_t newEnd = end + text.size();
  const uint64_t from = newEnd - stored.size();
  for (size_t i = 0; i < stored.size(); ++i) {
    data[(from + i) % size] = stored[i];
  }
  end = newEnd;
  if (count > 0) spanAt(count - 1).end = end;
  if (end <= size) return;
  // Offsets below limit have been overwritten. The newest line is never dropped here, only cut at
  // its front.
  const uint64_t limit = end - size;
  while (count > 1 && span(0).end <= limit) {
    dropOldest();
  }
  agentTailSpan& oldest = spanAt(0);
  if (oldest.start < limit) {
    oldest.start = limit;
    while (oldest.start < oldest.end &&
           (static_cast<unsigned char>(data[oldest.start % size]) & 0xC0) == 0x80) {
      ++oldest.start;
    }
    omitted = true;
  }
}

void agentTail::dropOldest() {
  lines[head] = agentTailSpan{};
  head = (head + 1) % kMaxLines;
  --count;
  omitted = true;
}

void agentTail::write(std::string_view text, tailKind kind) {
  for (;;) {
    // Text without a closing newline leaves its line open, so the next write extends that line,
    // which keeps its first kind.
    if (!open) {
      if (count == kMaxLines) dropOldest();
      spanAt(count) = agentTailSpan{end, end, kind};
      ++count;
      open = true;
    }
    const size_t brk = text.find('\n');
    appendText(text.substr(0, brk));
    if (brk == std::string_view::npos) return;
    open = false;
    text.remove_prefix(brk + 1);
  }
}

void agentTail::push(std::string_view text, tailKind kind) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Closing before and after keeps pushed text from joining a neighbouring write's line.
  open = false;
  write(text, kind);
  open = false;
}

void agentTail::setCode(const std::optional<daemon::ToolCodePreview>& code) {
  reset();
  if (code) write(untabbed(code->Text), tailCode);
}

std::string agentTail::text(const agentTailSpan& s) const {
  if (s.end <= s.start || data.empty()) return {};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(s.end - s.start, kMaxBytes));
  std::string out(n, '\0');
  const size_t size = data.size();
  for (size_t i = 0; i < n; ++i) {
    out[i] = data[(s.start + i) % size];
  }
  return out;
}

}  // namespace veltra::agents
