#include "background/qr.hpp"

#include <qrencode.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <memory>

#include "platform/sys/sys_error.hpp"

namespace veltra::background {

namespace {

constexpr size_t kMaxText = 520;

struct qrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

bool dark(const Code& code, int i, int j) {
  int n = static_cast<int>(code.Rows.size());
  if (i < 0 || j < 0 || i >= n || j >= n) return false;
  return code.Rows[i][j];
}

}  // namespace

Result<Code> Encode(std::string_view text) {
  if (text.size() > kMaxText) return Errorf("qr: text is too long");
  // The encoder reads a NUL-terminated text; 8-bit mode keeps every byte.
  std::string data(text);
  errno = 0;
  std::unique_ptr<QRcode, qrFree> raw(
      QRcode_encodeData(static_cast<int>(data.size()),
                        reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_L));
  if (!raw) {
    int e = errno != 0 ? errno : EINVAL;
    return sys::ErrnoError(e, "qr");
  }
  // libqrencode gives one byte per module with bit 0 set for dark.
  int n = raw->width;
  Code code;
  code.Rows.assign(n, std::vector<bool>(n, false));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) code.Rows[i][j] = (raw->data[i * n + j] & 1) != 0;
  }
  return code;
}

std::string Code::Render() const {
  int n = static_cast<int>(Rows.size());
  std::string out;
  for (int i = -2; i < n + 2; i += 2) {
    out += "\x1b[30;47m";
    for (int j = -2; j <= n + 1; ++j) {
      bool top = dark(*this, i, j);
      bool bottom = dark(*this, i + 1, j);
      if (top && bottom) {
        out += "\u2588";
      } else if (top) {
        out += "\u2580";
      } else if (bottom) {
        out += "\u2584";
      } else {
        out += ' ';
      }
    }
    out += "\x1b[0m\n";
  }
  return out;
}

std::function<bool(const sys::Writer&)> isTerminalOutput = [](const sys::Writer& w) {
  int fd = w.Fd();
  if (fd < 0) return false;
  struct winsize ws {};
  return ::ioctl(fd, TIOCGWINSZ, &ws) == 0;
};

std::string terminalQR(const sys::Writer& out, std::string_view text) {
  if (!isTerminalOutput(out)) return "";
  auto code = Encode(text);
  if (!code.ok()) return "";
  return code.value().Render();
}

}  // namespace veltra::background
