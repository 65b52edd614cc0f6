/*
 * Carries out one run: the arguments become options, the options select a mode, and that mode
 * reads its input, writes image files into the output directory and builds the report. Failures
 * travel up as error values, and Main prints either the report or the error. Text pages take the
 * longest path: the file is checked for size and NUL bytes, decoded and highlighted, then
 * textPages counts rows, cuts them into pages and draws as many as the options allow. What is left
 * over is reported in a form from which a later run can continue.
 */
#include "render/run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/sys/sys_error.hpp"
#include "platform/utf8.hpp"
#include "render/fit.hpp"
#include "render/grid.hpp"
#include "render/highlight.hpp"
#include "render/layout.hpp"
#include "render/options.hpp"
#include "render/page.hpp"
#include "render/png.hpp"
#include "render/text.hpp"

namespace veltra::render {

namespace {

// In bytes of the file, before decoding.
constexpr uint64_t kTextSizeLimit = 8388608;
// A NUL after this many bytes does not make a file count as binary.
constexpr size_t kBinaryProbe = 8192;

// err is passed in rather than read from errno here, so callers that close a descriptor first must
// save it beforehand.
Error pathError(const std::string& path, int err) {
  return Errorf("{}: {}", LossyUTF8(path), sys::ErrnoText(err));
}

// The whole file; opened without blocking so that a FIFO cannot hang the run.
Result<std::string> readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return pathError(path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(fd);
    return pathError(path, e);
  }
  // Tested on the open descriptor, so the answer is about the very file that would be read, even
  // if the path has changed meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return pathError(path, EISDIR);
    return Errorf("{}: not a regular file", LossyUTF8(path));
  }
  // Room for the size the file had; the end is found with a small probe, so
  // that a file that did not grow is held once, not in a doubled buffer.
  std::string out;
  out.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  size_t len = 0;
  char probe[4096];
  while (true) {
    // Once out is full, reads go to the probe and are appended, which keeps out.size() equal to
    // len. If fstat said 100 bytes and the file has grown to 150, one read can fill the 100, the
    // next brings 50 through the probe, and the last returns 0. A reported size of 0 starts with
    // the probe at once.
    const bool full = len == out.size();
    const ssize_t n =
        full ? ::read(fd, probe, sizeof probe) : ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return pathError(path, e);
    }
    if (n == 0) break;
    if (full) {
      out.append(probe, static_cast<size_t>(n));
    }
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  // Cuts the unused zero bytes when the file shrank after fstat.
  out.resize(len);
  return out;
}

// Grid input must be valid UTF-8 and is refused otherwise, unlike text pages, where bad bytes are
// replaced.
Result<std::string> readUTF8(const std::string& path) {
  VELTRA_ASSIGN_OR_RETURN(std::string text, readWhole(path));
  if (!ValidUTF8(text)) return Errorf("{}: stream did not contain valid UTF-8", LossyUTF8(path));
  return text;
}

// Replaces a file that is already there. A failure midway leaves the part written so far on disk.
Error writeWhole(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return pathError(path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return pathError(path, e);
    }
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return pathError(path, errno);
  return {};
}

void appendImageLine(std::string& report, const std::string& path, uint32_t w, uint32_t h) {
  report += fmt::format("image {} {}x{}\n", LossyUTF8(path), w, h);
}

Result<std::string> fitMode(const Options& o) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, readWhole(*o.input));
  FittedImage fitted;
  if (o.webp) {
    // The smaller of the requested edge and the WebP limit bounds the decoded picture, so a larger
    // --fit cannot get past the format's limit.
    VELTRA_ASSIGN_OR_RETURN(DecodedImage decoded,
                            DecodeBounded(bytes, std::min(*o.fit, kWebPEdgeLimit)));
    std::string().swap(bytes);  // decoded: the file is not needed again
    VELTRA_ASSIGN_OR_RETURN(fitted, EncodeWebP(std::move(decoded.picture)));
  } else {
    VELTRA_ASSIGN_OR_RETURN(fitted, FitImage(std::move(bytes), *o.fit));
  }
  const std::string path = JoinPath(*o.out, "fit." + fitted.extension);
  VELTRA_RETURN_IF_ERROR(writeWhole(path, fitted.bytes));
  std::string report;
  appendImageLine(report, path, fitted.width, fitted.height);
  return report;
}

// Reads one text file, renders it as a grid and writes it as snap-<number>.png. The numbers start
// at 1, and its report line is added after the file is written.
Error gridImage(const Options& o, const std::string& input, size_t number, std::string& report) {
  VELTRA_ASSIGN_OR_RETURN(std::string text, readUTF8(input));
  VELTRA_ASSIGN_OR_RETURN(GridImage image, RenderGrid(text, o.advance, o.pitch, o.width));
  const std::string path = JoinPath(*o.out, fmt::format("snap-{}.png", number));
  VELTRA_RETURN_IF_ERROR(writeWhole(path, image.png));
  appendImageLine(report, path, image.width, image.height);
  return {};
}

// A chunk's name has a last dot that is not its first character, followed
// by exactly "txt".
bool isChunkName(std::string_view name) {
  // "a.b.txt" passes; ".txt", "txt" and "a.TXT" do not.
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "txt";
}

Result<std::string> chunkDirectoryMode(const Options& o) {
  const std::string& dir = *o.input;
  struct stat st;
  // A path that cannot be examined, for example a missing one, gets the same message as a file.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Errorf("{}: not a directory", LossyUTF8(dir));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return pathError(dir, errno);
  std::vector<std::string> chunks;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (isChunkName(name)) chunks.push_back(JoinPath(dir, name));
  }
  ::closedir(d);
  if (chunks.empty()) return Errorf("{}: no .txt chunks", LossyUTF8(dir));
  // readdir gives no fixed order, and the position in this list becomes the image number. The
  // order is by bytes, so "c10.txt" comes before "c2.txt".
  std::sort(chunks.begin(), chunks.end());
  std::string report;
  for (size_t i = 0; i < chunks.size(); ++i)
    VELTRA_RETURN_IF_ERROR(gridImage(o, chunks[i], i + 1, report));
  return report;
}

// 0 to 9 give 1, and 1000 gives 4.
uint64_t decimalDigits(uint64_t n) {
  uint64_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::string languageLine(const Highlight& h) {
  switch (h.outcome) {
    case Outcome::Highlighted:
      return fmt::format("language {}\n", h.text);
    case Outcome::NoGrammar:
      return fmt::format("language plain no grammar for {}\n", h.text);
    case Outcome::HighlightFailed:
      return fmt::format("language plain {}\n", h.text);
    case Outcome::NoLanguage:
      break;
  }
  return "language plain unknown file type\n";
}

// The line that begins at offset (its terminator and a carriage return
// before a line feed left out), and the offset after it.
LineRef lineAt(std::string_view text, size_t offset, size_t& next) {
  const size_t nl = text.find('\n', offset);
  const size_t stop = nl == std::string_view::npos ? text.size() : nl;
  std::string_view line = text.substr(offset, stop - offset);
  // Without a line feed after it the carriage return is text: "a\r\nb\r" gives "a" and then "b\r".
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  next = nl == std::string_view::npos ? text.size() : nl + 1;
  return {offset, line};
}

// Lines as SplitLines gives them: a final line without a line feed counts,
// text that ends with one has no empty line after it.
uint64_t countLines(std::string_view text) {
  const uint64_t feeds = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // "a\nb" counts 2 lines, "a\n" 1 and empty text 0.
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The pages of lines start to end. Only what one page needs is laid out in
// cells; the range is held as the row at which each of its lines starts,
// and only the pages drawn and the one after them are cut.
Error textPages(const Options& o, std::string_view text, uint64_t start, uint64_t end,
                const Highlight& highlight, std::string& report) {
  size_t offset = 0;
  // textPageMode has checked start against the line count, so each line skipped here ends in a
  // line feed and find succeeds.
  for (uint64_t line = 1; line < start; ++line) offset = text.find('\n', offset) + 1;
  const size_t startOffset = offset;
  // Rows from the first row of the start line.
  std::vector<uint32_t> lineStarts;
  lineStarts.reserve(end - start + 1);
  uint64_t rowCount = 0;
  for (uint64_t line = start; line <= end; ++line) {
    size_t next = 0;
    const LineRef ref = lineAt(text, offset, next);
    lineStarts.push_back(static_cast<uint32_t>(rowCount));
    rowCount += CountRows(ref.text, o.columns, o.tabWidth);
    offset = next;
  }
  const uint64_t first = o.startRow - 1;
  // The start line's own row count: where the next line's rows begin, or the total when the range
  // is a single line.
  const uint64_t startRows = lineStarts.size() > 1 ? lineStarts[1] : rowCount;
  if (first >= startRows) {
    return Errorf("{}: --start-row {} is past the end of line {}", LossyUTF8(*o.input), o.startRow,
                  start);
  }
  // The drawn rows begin at row first of the start line.
  std::vector<uint32_t> drawnStarts = std::move(lineStarts);
  // Shifts the starts by the skipped rows; entry 0 stays 0. With starts 0, 5, 7 and --start-row 3,
  // first is 2 and the result is 0, 3, 5. The check above keeps the subtraction from going below
  // zero.
  for (size_t i = 1; i < drawnStarts.size(); ++i) drawnStarts[i] -= static_cast<uint32_t>(first);
  const uint64_t drawnCount = rowCount - first;
  const std::vector<PageRange> pages =
      PaginateLines(drawnStarts, drawnCount, o.maxRows, static_cast<size_t>(o.maxImages) + 1);
  // The line (index into the range) holding drawn row r, and r's index
  // among that line's rows from its first.
  auto lineOf = [&](uint64_t r) {
    const size_t i = static_cast<size_t>(
        std::upper_bound(drawnStarts.begin() + 1, drawnStarts.end(), r) - drawnStarts.begin() - 1);
    return i;
  };
  // The first line gets its skipped rows added back: with first 2, drawn row 0 is its row 2.
  auto rowInLine = [&](size_t i, uint64_t r) { return i == 0 ? r + first : r - drawnStarts[i]; };

  std::unique_ptr<PageFont> font = PageFont::Prepare();
  PageSettings settings;
  // Taken from the last line of the range, so that the gutter has the same width on every page.
  settings.gutterDigits = o.lineNumbers ? decimalDigits(end) : 1;
  settings.columns = o.columns;
  settings.foreground = highlight.foreground;
  settings.background = highlight.background;
  settings.lineNumbers = o.lineNumbers;
  const size_t count = std::min<uint64_t>(o.maxImages, pages.size());
  // The lines are found going forward from the start line's, page by page.
  size_t cursorLine = 0, cursorOffset = startOffset;
  for (size_t p = 0; p < count; ++p) {
    const uint64_t a = pages[p].start, b = pages[p].end;
    // The end of a page is exclusive, so its last row is b - 1.
    const size_t firstLine = lineOf(a), lastLine = lineOf(b - 1);
    // The cursor stays at the page's first line instead of moving past its last, because the next
    // page may begin inside the line that this page ends in.
    while (cursorLine < firstLine) {
      cursorOffset = text.find('\n', cursorOffset) + 1;
      ++cursorLine;
    }
    std::vector<LineRef> lines;
    size_t at = cursorOffset;
    for (size_t i = firstLine; i <= lastLine; ++i) {
      size_t next = 0;
      lines.push_back(lineAt(text, at, next));
      at = next;
    }
    // Starts at the row within the first line where the page before stopped, and takes just this
    // page's b - a rows.
    const std::vector<TextRow> rows = WrapLines(lines, start + firstLine, highlight, o.columns,
                                                o.tabWidth, rowInLine(firstLine, a), b - a);
    // A view of rows, which must therefore stay alive until the page is drawn.
    settings.rows = rows;
    const std::string png = DrawPage(*font, settings);
    const std::string path = JoinPath(*o.out, fmt::format("view-{}.png", p + 1));
    VELTRA_RETURN_IF_ERROR(writeWhole(path, png));
    uint32_t w = 0, h = 0;
    PngSize(png, w, h);
    report += fmt::format("image {} {} {} {}x{}\n", LossyUTF8(path), rows.front().line,
                          rows.back().line, w, h);
  }
  if (count < pages.size()) {
    const uint64_t next = pages[count].start;
    const size_t i = lineOf(next);
    const uint64_t line = start + i;
    const uint64_t k = rowInLine(i, next) + 1;
    if (k == 1) {
      report += fmt::format("remaining {} {}\n", line, end);
    } else {
      report += fmt::format("remaining {} {} {}\n", line, end, k);
    }
  }
  return {};
}

Result<std::string> textPageMode(const Options& o) {
  const std::string& path = *o.input;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathError(path, errno);
  // Refuses a large file before any of it is read.
  if (static_cast<uint64_t>(st.st_size) > kTextSizeLimit) {
    return Errorf("{} is {} bytes; at most {} can be rendered", LossyUTF8(path), st.st_size,
                  kTextSizeLimit);
  }
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, readWhole(path));
  // The file may have grown since it was examined.
  if (bytes.size() > kTextSizeLimit) {
    return Errorf("{} is {} bytes; at most {} can be rendered", LossyUTF8(path), bytes.size(),
                  kTextSizeLimit);
  }
  if (std::string_view(bytes).substr(0, kBinaryProbe).find('\0') != std::string_view::npos) {
    return Errorf("{} looks binary (it contains NUL bytes)", LossyUTF8(path));
  }
  const std::string text = LossyUTF8(bytes);
  std::string().swap(bytes);  // decoded: the bytes are not needed again
  const uint64_t lineCount = countLines(text);
  // An empty file has 0 lines, so --start 1 is already past its end.
  if (*o.start > lineCount) {
    return Errorf("{} has {} lines; --start {} is past the end", LossyUTF8(path), lineCount,
                  *o.start);
  }
  // An --end past the last line is cut to it rather than refused.
  const uint64_t end = std::min<uint64_t>(*o.end, lineCount);
  std::optional<std::string> language = o.language;
  // A language given in the options wins over one detected from the path.
  if (!language) language = DetectLanguage(path);
  const Highlight highlight = HighlightText(text, language, GitHubLight());
  // Missing or failed highlighting is not an error here: this line says so, and the pages are
  // still drawn.
  std::string report = languageLine(highlight);
  VELTRA_RETURN_IF_ERROR(textPages(o, text, *o.start, end, highlight, report));
  return report;
}

}  // namespace

Result<std::string> Run(const std::vector<std::string>& args) {
  VELTRA_ASSIGN_OR_RETURN(Options options, ParseArguments(args));
  VELTRA_RETURN_IF_ERROR(ValidateOptions(options));
  switch (ChooseMode(options)) {
    case Mode::Fit:
      return fitMode(options);
    case Mode::ChunkDirectory:
      return chunkDirectoryMode(options);
    case Mode::Compact: {
      std::string report;
      VELTRA_RETURN_IF_ERROR(gridImage(options, *options.input, 1, report));
      return report;
    }
    case Mode::TextPage:
      return textPageMode(options);
  }
  return New("no mode");
}

int Main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Result<std::string> report = Run(args);
  if (!report.ok()) {
    // The message is decoded once more so that the line is valid UTF-8 whatever the error text
    // held.
    const std::string line = "veltra-render: " + LossyUTF8(report.error().Message()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  const std::string& text = *report;
  // Output is buffered, so a full disk or a closed pipe may show only at the flush. The status is
  // then 1 although the images have been written.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return 1;
  return 0;
}

}  // namespace veltra::render
