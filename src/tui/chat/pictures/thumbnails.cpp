// Thumbnails of pasted pictures on terminals that show kitty-graphics images
// through Unicode placeholders: detecting the support once, transmitting a
// small PNG under an image id, and the placeholder rows a chip prints.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "fmt/format.h"
#include "loginservice/bounded_run.hpp"
#include "platform/base64.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace veltra::chat {
namespace {

// The row and column diacritics of the placeholder protocol: number k is
// written as entry k, combined onto U+10EEEE.
constexpr char32_t kDiacritics[] = {
    0x0305,  0x030D,  0x030E,  0x0310,  0x0312,  0x033D,  0x033E,  0x033F,  0x0346,  0x034A,
    0x034B,  0x034C,  0x0350,  0x0351,  0x0352,  0x0357,  0x035B,  0x0363,  0x0364,  0x0365,
    0x0366,  0x0367,  0x0368,  0x0369,  0x036A,  0x036B,  0x036C,  0x036D,  0x036E,  0x036F,
    0x0483,  0x0484,  0x0485,  0x0486,  0x0487,  0x0592,  0x0593,  0x0594,  0x0595,  0x0597,
    0x0598,  0x0599,  0x059C,  0x059D,  0x059E,  0x059F,  0x05A0,  0x05A1,  0x05A8,  0x05A9,
    0x05AB,  0x05AC,  0x05AF,  0x05C4,  0x0610,  0x0611,  0x0612,  0x0613,  0x0614,  0x0615,
    0x0616,  0x0617,  0x0657,  0x0658,  0x0659,  0x065A,  0x065B,  0x065D,  0x065E,  0x06D6,
    0x06D7,  0x06D8,  0x06D9,  0x06DA,  0x06DB,  0x06DC,  0x06DF,  0x06E0,  0x06E1,  0x06E2,
    0x06E4,  0x06E7,  0x06E8,  0x06EB,  0x06EC,  0x0730,  0x0732,  0x0733,  0x0735,  0x0736,
    0x073A,  0x073D,  0x073F,  0x0740,  0x0741,  0x0743,  0x0745,  0x0747,  0x0749,  0x074A,
    0x07EB,  0x07EC,  0x07ED,  0x07EE,  0x07EF,  0x07F0,  0x07F1,  0x07F3,  0x0816,  0x0817,
    0x0818,  0x0819,  0x081B,  0x081C,  0x081D,  0x081E,  0x081F,  0x0820,  0x0821,  0x0822,
    0x0823,  0x0825,  0x0826,  0x0827,  0x0829,  0x082A,  0x082B,  0x082C,  0x082D,  0x0951,
    0x0953,  0x0954,  0x0F82,  0x0F83,  0x0F86,  0x0F87,  0x135D,  0x135E,  0x135F,  0x17DD,
    0x193A,  0x1A17,  0x1A75,  0x1A76,  0x1A77,  0x1A78,  0x1A79,  0x1A7A,  0x1A7B,  0x1A7C,
    0x1B6B,  0x1B6D,  0x1B6E,  0x1B6F,  0x1B70,  0x1B71,  0x1B72,  0x1B73,  0x1CD0,  0x1CD1,
    0x1CD2,  0x1CDA,  0x1CDB,  0x1CE0,  0x1DC0,  0x1DC1,  0x1DC3,  0x1DC4,  0x1DC5,  0x1DC6,
    0x1DC7,  0x1DC8,  0x1DC9,  0x1DCB,  0x1DCC,  0x1DD1,  0x1DD2,  0x1DD3,  0x1DD4,  0x1DD5,
    0x1DD6,  0x1DD7,  0x1DD8,  0x1DD9,  0x1DDA,  0x1DDB,  0x1DDC,  0x1DDD,  0x1DDE,  0x1DDF,
    0x1DE0,  0x1DE1,  0x1DE2,  0x1DE3,  0x1DE4,  0x1DE5,  0x1DE6,  0x1DFE,  0x20D0,  0x20D1,
    0x20D4,  0x20D5,  0x20D6,  0x20D7,  0x20DB,  0x20DC,  0x20E1,  0x20E7,  0x20E9,  0x20F0,
    0x2CEF,  0x2CF0,  0x2CF1,  0x2DE0,  0x2DE1,  0x2DE2,  0x2DE3,  0x2DE4,  0x2DE5,  0x2DE6,
    0x2DE7,  0x2DE8,  0x2DE9,  0x2DEA,  0x2DEB,  0x2DEC,  0x2DED,  0x2DEE,  0x2DEF,  0x2DF0,
    0x2DF1,  0x2DF2,  0x2DF3,  0x2DF4,  0x2DF5,  0x2DF6,  0x2DF7,  0x2DF8,  0x2DF9,  0x2DFA,
    0x2DFB,  0x2DFC,  0x2DFD,  0x2DFE,  0x2DFF,  0xA66F,  0xA67C,  0xA67D,  0xA6F0,  0xA6F1,
    0xA8E0,  0xA8E1,  0xA8E2,  0xA8E3,  0xA8E4,  0xA8E5,  0xA8E6,  0xA8E7,  0xA8E8,  0xA8E9,
    0xA8EA,  0xA8EB,  0xA8EC,  0xA8ED,  0xA8EE,  0xA8EF,  0xA8F0,  0xA8F1,  0xAAB0,  0xAAB2,
    0xAAB3,  0xAAB7,  0xAAB8,  0xAABE,  0xAABF,  0xAAC1,  0xFE20,  0xFE21,  0xFE22,  0xFE23,
    0xFE24,  0xFE25,  0xFE26,  0x10A0F, 0x10A38, 0x1D185, 0x1D186, 0x1D187, 0x1D188, 0x1D189,
    0x1D1AA, 0x1D1AB, 0x1D1AC, 0x1D1AD, 0x1D242, 0x1D243, 0x1D244,
};
// The length is pinned because an entry lost or doubled while editing would shift the number of
// each one after it. placeholderRows indexes this table with a row and a column, so a thumbnail
// may have at most 297 of either; thumbnailCells stays far below that with 4 and 12.
static_assert(std::size(kDiacritics) == 297);

// Shared by the whole process and atomic, so two pictures sent at once draw different numbers.
std::atomic<uint32_t> thumbnailCounter{0};

// One command of the graphics protocol, wrapped for tmux when asked: every
// ESC of the command doubled inside a DCS passthrough.
std::string graphicsCommand(std::string_view keys, std::string_view payload, bool withPayload,
                            bool wrapped) {
  std::string cmd = "\x1b_G";
  cmd += keys;
  if (withPayload) {
    cmd += ';';
    cmd += payload;
  }
  cmd += "\x1b\\";
  if (!wrapped) return cmd;
  std::string out = "\x1bPtmux;";
  for (char c : cmd) {
    out += c;
    if (c == '\x1b') out += c;
  }
  out += "\x1b\\";
  return out;
}

}  // namespace

// The terminal name is searched for a part, so xterm-kitty and xterm-ghostty both match, while the
// program name has to be equal.
bool placeholderTerminal(std::string_view term, std::string_view program) {
  return term.find("kitty") != std::string_view::npos ||
         term.find("ghostty") != std::string_view::npos || program == "ghostty";
}

graphics detectGraphics(const envLookup& env, const tmuxRunner& tmux) {
  graphics g;
  // A TMUX variable that is set but empty still counts as running inside tmux. There TERM
  // describes tmux and not the terminal around it, so the attached client's terminal name is asked
  // for instead.
  if (env("TMUX")) {
    const std::string client =
        std::string(TrimSpace(tmux({"display-message", "-p", "#{client_termname}"})));
    // Returned without a hint: changing the tmux option would bring no pictures on this terminal.
    if (!placeholderTerminal(client, "")) return g;
    const std::string pass =
        std::string(TrimSpace(tmux({"show-options", "-gv", "allow-passthrough"})));
    if (pass == "on" || pass == "all") {
      g.supported = true;
      g.wrapped = true;
    } else {
      g.hint = "image thumbnails need tmux's allow-passthrough: set -g allow-passthrough on";
    }
    return g;
  }
  const std::string term = env("TERM").value_or(""), program = env("TERM_PROGRAM").value_or("");
  const std::string kitty = env("KITTY_WINDOW_ID").value_or("");
  // A non-empty window id from kitty is enough alone, for shells in which TERM was set to
  // something else.
  g.supported = placeholderTerminal(term, program) || !kitty.empty();
  return g;
}

// The answer holds for the life of the process, so turning on allow-passthrough later has no
// effect until a restart.
const graphics& processGraphics() {
  // Computed by the first caller; a static's initialisation makes later
  // callers wait for it.
  static const graphics g = detectGraphics(
      [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      [](const std::vector<std::string>& args) {
        loginservice::BoundedRunOptions o;
        o.Program = "tmux";
        o.Args = args;
        // Detection runs tmux at most twice, and each run has its own limit, so a tmux that hangs
        // holds up the first caller for a bounded time.
        o.Limit = std::chrono::seconds(1);
        // The run's error is ignored: what it printed, possibly nothing, is read.
        return loginservice::BoundedRun(Context::Background(), o).Stdout;
      });
  return g;
}

// Fits a picture into 12 by 4 cells, taking a cell as twice as tall as wide and rounding to the
// nearest. 1600x900 gives (1600 + 10800) / 3200 = 3 rows at 12 columns. 900x1600 would need 11
// rows, so rows become 4 and columns (800 + 7200) / 1600 = 5. The width must be at least 1, as it
// is a divisor.
std::pair<int, int> thumbnailCells(int64_t w, int64_t h) {
  int64_t rows = std::max<int64_t>(1, (w + 12 * h) / (2 * w));
  int64_t cols = 12;
  if (rows > 4) {
    rows = 4;
    cols = std::min<int64_t>(12, std::max<int64_t>(1, (h / 2 + 8 * w) / h));
  }
  return {static_cast<int>(cols), static_cast<int>(rows)};
}

// Scales down so that the longer side becomes exactly most, keeping the proportions; a picture
// that already fits is returned unchanged and not enlarged. The shorter side is held at 1 or more:
// 1000x5 with most 100 would otherwise come out 0 high.
rgbaImage shrink(const rgbaImage& image, int most) {
  if (image.width <= most && image.height <= most) return image;
  int64_t w, h;
  if (image.width >= image.height) {
    w = most;
    h = std::max<int64_t>(1, image.height * most / image.width);
  } else {
    h = most;
    w = std::max<int64_t>(1, image.width * most / image.height);
  }
  rgbaImage out;
  out.width = w;
  out.height = h;
  out.pix.resize(static_cast<size_t>(w * h) * 4);
  for (int64_t y = 0; y < h; ++y) {
    // Nearest source row, without blending. As y is at most h - 1, the result stays below
    // image.height; 300 rows shrunk to 100 read rows 0, 3, 6 and so on. The columns work the same
    // way.
    const int64_t sy = y * image.height / h;
    for (int64_t x = 0; x < w; ++x) {
      const int64_t sx = x * image.width / w;
      std::copy_n(image.pix.data() + static_cast<size_t>(sy * image.width + sx) * 4, 4,
                  out.pix.data() + static_cast<size_t>(y * w + x) * 4);
    }
  }
  return out;
}

// Nothing is written to the terminal here: the caller gets the commands in transmit and the id and
// size that placeholderRows needs. An unsupported terminal or a failed decode or encode gives
// nullopt.
std::optional<transmitted> transmitThumbnail(bool supported, bool wrapped,
                                             const daemon::ImageAttachment& image) {
  if (!supported) return std::nullopt;
  auto bytes = Base64Decode(image.Data);
  if (!bytes.ok()) return std::nullopt;
  auto picture = decodePicture(*bytes);
  if (!picture.ok()) return std::nullopt;
  // Measured on the full picture, before the rounding in shrink can alter its proportions.
  const auto [cols, rows] = thumbnailCells(picture->width, picture->height);
  transmitted t;
  // Ids run from 16 to 255 and then start again, so the 241st thumbnail takes the id of the first.
  // They have to fit a 256-colour index, because placeholderRows writes the id as a foreground
  // colour.
  t.thumb.id = static_cast<int>(thumbnailCounter.fetch_add(1) % 240 + 16);
  t.thumb.cols = cols;
  t.thumb.rows = rows;
  auto png = encodePicture(shrink(*picture, kThumbPixels), "png", 0);
  if (!png.ok()) return std::nullopt;  // the id stays used
  const std::string data = Base64Encode(*png);
  // The protocol's limit for one payload. It is a multiple of 4, so each full piece decodes by
  // itself.
  constexpr size_t kPiece = 4096;
  for (size_t at = 0; at < data.size(); at += kPiece) {
    const bool first = at == 0, last = at + kPiece >= data.size();
    std::string keys;
    if (first) {
      // A PNG (f=100) is sent and given a virtual placement (U=1) of cols by rows cells, with the
      // terminal's replies silenced (q=2) so that they do not arrive as typed input. Later pieces
      // carry no id or size.
      keys = fmt::format("f=100,q=2,i={},U=1,c={},r={},a=T", t.thumb.id, cols, rows);
      // A lone piece carries no m key, unless an empty closing command follows.
      if (!last || data.size() % kPiece == 0) keys += ",m=1";
    } else {
      // m=1 announces more data and m=0 ends it. 5000 characters go out as 4096 with m=1 and 904
      // with m=0; 8192 go out as two pieces with m=1, and the empty command after the loop ends
      // them.
      keys = (last && data.size() % kPiece != 0) ? "q=2,m=0" : "q=2,m=1";
    }
    t.transmit += graphicsCommand(keys, std::string_view(data).substr(at, kPiece), true, wrapped);
  }
  if (data.size() % kPiece == 0) t.transmit += graphicsCommand("q=2,m=0", "", false, wrapped);
  return t;
}

// Each returned row stands alone, with its own colour setting, so rows can be printed at any
// indentation. The cols and rows must be those sent with the image.
std::vector<std::string> placeholderRows(const thumbnail& thumb) {
  std::vector<std::string> out;
  for (int r = 0; r < thumb.rows; ++r) {
    std::string row = fmt::format("\x1b[38;5;{}m", thumb.id);
    for (int c = 0; c < thumb.cols; ++c) {
      AppendRune(row, 0x10EEEE);
      // The row mark comes before the column mark. The cell at row 2, column 1 is U+10EEEE
      // followed by 0x030E and 0x030D.
      AppendRune(row, kDiacritics[r]);
      AppendRune(row, kDiacritics[c]);
    }
    // Restores the default foreground, so the id's colour does not spill onto the text after the
    // picture.
    row += "\x1b[39m";
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace veltra::chat
