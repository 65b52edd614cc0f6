// The attachment markers and their sets, and the strip of chip cards above
// the composer: one card per distinct marker that names a held attachment.
#include <re2/re2.h>

#include "fmt/format.h"
#include "platform/sys/unicode.hpp"
#include "platform/utf8.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chat {
namespace {

// Each compiled once, on first use: not every start reaches a composer, and
// compiling them all before main cost every start of the program.
const RE2& imagePattern() {
  // The digits must stay the only capture group, because findAll reads the number from it and
  // finds the marker's start by walking back from it.
  static const RE2 re(R"(\[(?:Image|Audio|Video) #(\d+)\])");
  return re;
}
const RE2& pastePattern() {
  // The part after the comma is optional, so "[Paste #3]" and "[Paste #3, +12 lines]" both match.
  // It may not hold a bracket close or a newline, which keeps a match from running past its own
  // marker.
  static const RE2 re(R"(\[Paste #(\d+)(?:, [^\]\n]*)?\])");
  return re;
}
const RE2& anyPattern() {
  static const RE2 re(R"(\[(?:Image|Audio|Video|Paste) #(\d+)(?:, [^\]\n]*)?\])");
  return re;
}

// The number of a marker, or none when its digits overflow.
std::optional<int64_t> markerNumber(std::string_view digits) {
  int64_t n = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Tested before multiplying, since signed overflow is undefined. After 922337203685477580, a
    // digit 7 passes and gives exactly INT64_MAX, while an 8 lowers the bound to
    // 922337203685477579 and yields none.
    if (n > (INT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Returns matches in text order with byte offsets, end exclusive. A marker whose number overflows
// is still listed, with no number, so callers must check before using it.
std::vector<markerMatch> findAll(const RE2& re, std::string_view text) {
  std::vector<markerMatch> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece digits;
  const re2::StringPiece start = input;
  while (RE2::FindAndConsume(&input, re, &digits)) {
    // FindAndConsume gives only the group; the match ends where the input
    // now starts and begins at the "[" before the group.
    const size_t end = static_cast<size_t>(input.data() - start.data());
    // In "see [Image #2]" the digits start at 12, the walk back stops at 4, and end is 14.
    size_t begin = static_cast<size_t>(digits.data() - start.data());
    while (begin > 0 && text[begin] != '[') --begin;
    out.push_back({begin, end, markerNumber(std::string_view(digits.data(), digits.size()))});
  }
  return out;
}

bool fullMatch(const RE2& re, std::string_view text) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

int64_t runeCount(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é" counts
    // once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string topLevel(std::string_view mime) {
  const size_t slash = mime.find('/');
  // A type without a slash gives an empty string, which marker and imageChip both treat as an
  // image.
  if (slash == std::string_view::npos) return {};
  return std::string(mime.substr(0, slash));
}

// Clamped because a negative count cast to size_t would ask for a huge string; card passes one
// when a row is wider than 12 columns.
std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }
std::string dashes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "─";
  return s;
}

}  // namespace

std::string imageKind::marker(int64_t n, const pastedImage& item) {
  const std::string top = topLevel(item.image.MimeType);
  // These three words must match the ones in imagePattern and anyPattern, or a marker written here
  // would not be found again.
  const char* word = top == "audio" ? "Audio" : top == "video" ? "Video" : "Image";
  return fmt::format("[{} #{}]", word, n);
}
std::vector<markerMatch> imageKind::matches(std::string_view text) {
  return findAll(imagePattern(), text);
}

std::string pasteKind::marker(int64_t n, const std::string& item) {
  // Counts newlines plus one, so text that ends in a newline has one more line than it seems:
  // "a\nb\n" gives 3. Ten lines still show a character count; eleven show "+11 lines".
  const int64_t lines = std::count(item.begin(), item.end(), '\n') + 1;
  if (lines > 10) return fmt::format("[Paste #{}, +{} lines]", n, lines);
  return fmt::format("[Paste #{}, {} chars]", n, runeCount(item));
}
std::vector<markerMatch> pasteKind::matches(std::string_view text) {
  return findAll(pastePattern(), text);
}

std::vector<markerMatch> anyMarkers(std::string_view text) { return findAll(anyPattern(), text); }
bool isImageMarker(std::string_view text) { return fullMatch(imagePattern(), text); }
bool isPasteMarker(std::string_view text) { return fullMatch(pastePattern(), text); }

std::vector<daemon::ImageAttachment> imagesOf(const std::vector<pastedImage>& items) {
  std::vector<daemon::ImageAttachment> out;
  out.reserve(items.size());
  for (const pastedImage& p : items) out.push_back(p.image);
  return out;
}
std::vector<pastedImage> pastedImages(const std::vector<daemon::ImageAttachment>& images) {
  std::vector<pastedImage> out;
  out.reserve(images.size());
  // Images that arrive this way have no thumb, so imageChip draws their label in its place.
  for (const daemon::ImageAttachment& a : images) out.push_back({a, std::nullopt});
  return out;
}

// The line and cursor count characters while the marker search works on UTF-8 bytes, so the line
// is encoded first and the byte offsets are mapped back through runeAt.
markerRange markerSpan(std::u32string_view line, int cursor, bool backward) {
  std::string text;
  std::vector<int> runeAt;  // the character each byte of text belongs to
  for (size_t i = 0; i < line.size(); ++i) {
    AppendRune(text, line[i]);
    runeAt.resize(text.size(), static_cast<int>(i));
  }
  // One entry past the last byte, because a marker that closes the line has its end equal to
  // text.size().
  runeAt.push_back(static_cast<int>(line.size()));
  for (const markerMatch& m : anyMarkers(text)) {
    const int start = runeAt[m.start], end = runeAt[m.end];
    // Going backward the marker's end counts and its start does not; going forward it is the
    // reverse. For "a[Image #1]" the span is 1 to 11: backward accepts cursors 2 to 11, forward 1
    // to 10.
    if (backward ? (start < cursor && cursor <= end) : (start <= cursor && cursor < end)) {
      return {start, end, true};
    }
  }
  return {};
}

// ---- chips ----

std::vector<chip> chatRecord::chips() const {
  std::vector<chip> out;
  // A chip stands for a held attachment: with none held, the text (read
  // on every key for the layout) need not be searched.
  if (Images.empty() && Pastes.empty()) return out;
  const std::string& text = TextArea.Value();
  // Duplicates are judged by the marker's whole text, not its number. The views point into the
  // composer's text, which must not change during the loop.
  std::vector<std::string_view> seen;
  for (const markerMatch& m : anyMarkers(text)) {
    const std::string_view marker = std::string_view(text).substr(m.start, m.end - m.start);
    if (std::find(seen.begin(), seen.end(), marker) != seen.end()) continue;
    seen.push_back(marker);
    if (!m.number) continue;
    if (isImageMarker(marker)) {
      // A marker typed by hand or left behind may name nothing held; find then gives null and no
      // card is made.
      if (const pastedImage* p = Images.find(*m.number)) out.push_back(imageChip(*m.number, *p));
    } else if (isPasteMarker(marker)) {
      if (const std::string* p = Pastes.find(*m.number)) out.push_back(pasteChip(*m.number, *p));
    }
  }
  return out;
}

chip chatRecord::imageChip(int64_t n, const pastedImage& image) const {
  std::string label = topLevel(image.image.MimeType);
  std::string caption;
  // Images are captioned with their pixel size, other media with their full MIME type.
  if (label.empty() || label == "image") {
    label = "image";
    caption = fmt::format("{}×{}", image.image.Width, image.image.Height);
  } else {
    caption = image.image.MimeType;
  }
  chip c;
  c.title = fmt::format("{} #{}", label, n);
  c.caption = std::move(caption);
  if (image.thumb) {
    c.content = placeholderRows(*image.thumb);
  } else {
    // The blank first row puts the label on the third of the card's four rows once card centres
    // the pair.
    c.content = {"", chrome::FaintStyle().Render(label)};
  }
  return c;
}

chip chatRecord::pasteChip(int64_t n, const std::string& text) const {
  const std::vector<std::string_view> lines = terminalui::SplitLines(text);
  chip c;
  c.title = fmt::format("paste #{}", n);
  c.caption = lines.size() > 10 ? fmt::format("+{} lines", lines.size())
                                : fmt::format("{} chars", runeCount(text));
  for (size_t i = 0; i < std::min<size_t>(lines.size(), 4); ++i) {
    std::string line;
    for (char ch : lines[i]) {
      if (ch == '\t') {
        line += "  ";
      } else {
        line += ch;
      }
    }
    line = terminalui::Truncate(line, 12, "");
    // Padding to the full 12 columns keeps pasted text at the left edge, since card centres
    // shorter rows.
    line += spaces(12 - static_cast<int>(sys::DisplayWidth(line)));
    c.content.push_back(chrome::FaintStyle().Render(line));
  }
  return c;
}

std::vector<std::string> chatRecord::card(std::string_view title, std::string_view caption,
                                          const std::vector<std::string>& content) const {
  const auto edge = [](std::string_view text, const char* left, const char* right) {
    const std::string t = terminalui::Truncate(text, 10);
    const int w = static_cast<int>(sys::DisplayWidth(t));
    // The title and the dashes share 10 columns, and with two spaces and two corners the edge is
    // 14 wide, like the rows between. An odd dash goes left: "640×480" is 7 wide, so it gets 2 on
    // the left and 1 on the right.
    const int r = (10 - w) / 2, l = 10 - w - r;
    return chrome::RuleStyle().Render(std::string(left) + dashes(l) + " ") +
           chrome::TextStyle().Render(t) +
           chrome::RuleStyle().Render(" " + dashes(r) + std::string(right));
  };
  std::vector<std::string> rows;
  rows.push_back(edge(title, "╭", "╮"));
  const int n = static_cast<int>(std::min<size_t>(content.size(), 4));
  for (int i = 0; i < 4; ++i) {
    // Centres short content among the four rows: one or two rows start at the second, three or
    // four at the first.
    const int k = i - (4 - n) / 2;
    const std::string row = k >= 0 && k < n ? content[static_cast<size_t>(k)] : std::string();
    const int w = terminalui::Width(row);
    const int left = (12 - w) / 2;
    rows.push_back(chrome::RuleStyle().Render("│") + spaces(left) + row + spaces(12 - w - left) +
                   chrome::RuleStyle().Render("│"));
  }
  rows.push_back(edge(caption, "╰", "╯"));
  return rows;
}

std::vector<std::string> chatRecord::chipStrip(int width) const {
  const std::vector<chip> all = chips();
  if (all.empty()) return {};
  // A card takes 14 columns and a gap of one, so n cards need 15n - 1. If some stay hidden, four
  // more columns are kept for the " +N" count, or one card fewer is shown. With five chips, width
  // 44 fits three but shows two and " +3"; width 48 shows three and " +2".
  int shown = std::min<int>((width + 1) / 15, static_cast<int>(all.size()));
  if (shown < static_cast<int>(all.size()) && width < 15 * shown + 3)
    shown = std::max(shown - 1, 0);
  // Six rows match what card returns, two edges and four content rows. They are returned even when
  // no card fits, so the count still has a row to sit on.
  std::vector<std::string> rows(6);
  for (int i = 0; i < shown; ++i) {
    const chip& c = all[static_cast<size_t>(i)];
    const std::vector<std::string> cardRows = card(c.title, c.caption, c.content);
    for (size_t j = 0; j < 6; ++j) rows[j] += (i > 0 ? " " : "") + cardRows[j];
  }
  const int more = static_cast<int>(all.size()) - shown;
  if (more > 0) rows[3] += chrome::FaintStyle().Render(fmt::format(" +{}", more));
  return rows;
}

// ---- the sets as a prompt sends them ----

chatRecord::resolvedDraft chatRecord::resolveComposer(std::string_view text) const {
  // Images are resolved on the composer's text before the pastes are, so nothing the paste step
  // adds is searched for image markers.
  auto [withImages, images] = Images.resolve(text);
  auto [resolved, pastes] = Pastes.resolve(withImages);
  return {std::move(resolved), imagesOf(images), std::move(pastes)};
}

std::string chatRecord::adoptMessage(std::string_view text,
                                     const std::vector<daemon::ImageAttachment>& images,
                                     const std::vector<std::string>& pastes) {
  // The same order as in resolveComposer: the text that Images.adopt returns is what Pastes.adopt
  // works on.
  return Pastes.adopt(Images.adopt(text, pastedImages(images)), pastes);
}

}  // namespace veltra::chat
