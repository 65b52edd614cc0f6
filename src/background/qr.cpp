#include "background/qr.hpp"

#include <dlfcn.h>
#include <qrencode.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/sys/sys_error.hpp"

namespace veltra::background {

namespace {

constexpr size_t kMaxText = 520;

// The encoder library is loaded the first time a code is drawn, not at every
// start of every program that could draw one: loading it and the thread
// library it needs cost a command line's start a tenth of its CPU, and most
// runs never draw a code. It stays loaded until the program ends.
struct qrLibrary {
  decltype(&QRcode_encodeData) encodeData = nullptr;
  decltype(&QRcode_free) free = nullptr;
  std::string failure;  // why it could not be loaded; empty once it is
};

const qrLibrary& qrEncoder() {
  static const qrLibrary lib = [] {
    qrLibrary l;
    void* handle = ::dlopen(VELTRA_QRENCODE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      l.failure = why != nullptr ? why : VELTRA_QRENCODE_SONAME " cannot be loaded";
      return l;
    }
    l.encodeData =
        reinterpret_cast<decltype(&QRcode_encodeData)>(::dlsym(handle, "QRcode_encodeData"));
    l.free = reinterpret_cast<decltype(&QRcode_free)>(::dlsym(handle, "QRcode_free"));
    if (l.encodeData == nullptr || l.free == nullptr) {
      l.encodeData = nullptr;
      l.free = nullptr;
      l.failure = VELTRA_QRENCODE_SONAME " lacks the encoder's functions";
    }
    return l;
  }();
  return lib;
}

struct qrFree {
  void operator()(QRcode* code) const { qrEncoder().free(code); }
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
  const qrLibrary& lib = qrEncoder();
  if (lib.encodeData == nullptr) return Errorf("qr: {}", lib.failure);
  errno = 0;
  std::unique_ptr<QRcode, qrFree> raw(
      lib.encodeData(static_cast<int>(data.size()),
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
