#include "daemon/stream/detail/active_output_stage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/pagination.hpp"
#include "platform/sys/sys_error.hpp"
#include "platform/utf8.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

// ---- the file --------------------------------------------------------------------------------

Error activeOutputStage::createFile() {
  const char* env = std::getenv("TMPDIR");
  std::string tmpl = env && *env ? env : "/tmp";
  while (tmpl.size() > 1 && tmpl.back() == '/') tmpl.pop_back();
  if (tmpl.back() != '/') tmpl += '/';
  tmpl.append(kActiveOutputFilePrefix).append("XXXXXX");
  // mkstemp makes the file 0600 and opens it exclusively.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return sys::ErrnoError(e, "mkstemp", tmpl);
  }
  file_.reset(fd);
  path_ = std::move(tmpl);
  return {};
}

void activeOutputStage::close() {
  file_.reset();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

namespace {

Error writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      return sys::ErrnoError(e, "write active output");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The reference's path and its query values (sorted by key), the latter
// re-encoded with next set to cursor when there is one.
struct referenceTarget {
  std::string path;
  std::string name;  // the path's last segment
  std::map<std::string, std::string> query;
};

Result<referenceTarget> parseReference(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return newResponseFieldError("active output reference");
  const boost::urls::url_view& u = *parsed;
  referenceTarget out;
  out.path = std::string(u.encoded_path());
  const size_t slash = out.path.rfind('/');
  out.name = std::string(u.path()).substr(std::string(u.path()).rfind('/') + 1);
  if (slash == std::string::npos || out.name.empty()) {
    return newResponseFieldError("active output reference");
  }
  for (auto p : u.params()) {
    out.query.insert_or_assign(std::string(p.key), p.has_value ? std::string(p.value) : "");
  }
  return out;
}

std::string pagePath(const referenceTarget& target, const pageCursor& cursor) {
  std::map<std::string, std::string> query = target.query;
  if (cursor) query.insert_or_assign("next", *cursor);
  std::string out = target.path;
  char sep = '?';
  for (const auto& [key, value] : query) {
    out += sep;
    sep = '&';
    protocol::AppendQueryComponent(out, key);
    out += '=';
    protocol::AppendQueryComponent(out, value);
  }
  return out;
}

}  // namespace

Error activeOutputStage::readReference(const Context& ctx, Connection* conn,
                                       const protocol::ActiveOutput& output) {
  VELTRA_ASSIGN_OR_RETURN(referenceTarget target, parseReference(output.Reference->URL));
  int64_t written = 0;
  bool complete = false;
  return walkPages<protocol::EntryContentPage>(
      [&](const pageCursor& cursor) -> Result<fetchedPage<protocol::EntryContentPage>> {
        operation op;
        op.Name = "read active output";
        op.Method = "GET";
        op.Path = pagePath(target, cursor);
        op.Policy = retryIdempotent;
        fetchedPage<protocol::EntryContentPage> got;
        Error err = executeRead(
            ctx, conn,
            [&](std::string_view body) -> Error { return decodeRequired(body, got.page); }, op);
        if (err) return err;
        got.next = got.page.Next;
        return got;
      },
      [&](protocol::EntryContentPage& page) -> Error {
        if (page.EntryID != target.name || page.Parts.empty() || complete) {
          return newResponseFieldError("active output content identity");
        }
        for (const protocol::ContentPart& part : page.Parts) {
          if (part.Field != output.Kind || part.Encoding != "utf8" || part.OffsetBytes != written ||
              !ValidUTF8(part.Text) || complete || (part.Text.empty() && !part.Complete)) {
            return newResponseFieldError("active output content offset");
          }
          written += static_cast<int64_t>(part.Text.size());
          if (written > output.Bytes) return newResponseFieldError("active output content cutoff");
          VELTRA_RETURN_IF_ERROR(writeAll(file_.get(), part.Text));
          complete = part.Complete;
        }
        const bool last = !page.Next.has_value();
        if (!last && complete) return newResponseFieldError("active output content completeness");
        if (last && (!complete || written != output.Bytes)) {
          return newResponseFieldError("active output content completeness");
        }
        return {};
      },
      "repeated active output page");
}

Error stageActiveOutput(const Context& ctx, Connection* conn,
                        const std::vector<protocol::ActiveOutput>& outputs,
                        activeOutputStage& stage) {
  int64_t offset = 0;
  for (const protocol::ActiveOutput& o : outputs) {
    stage.outputs_.push_back(stagedActiveOutput{o, offset});
    if (!o.Reference) continue;
    Error err;
    if (!stage.file_) err = stage.createFile();
    if (!err) err = stage.readReference(ctx, conn, o);
    if (err) {
      stage.close();
      stage.outputs_.clear();
      return err;
    }
    offset += o.Bytes;
  }
  return {};
}

// ---- replay ----------------------------------------------------------------------------------

namespace {

// Reads a source (inline text or a range of the file) through a small
// buffer, keeping an unfinished character across refills.
class outputSource {
 public:
  outputSource(std::string_view inlineText) : inline_(inlineText), remaining_(inlineText.size()) {}
  outputSource(int fd, int64_t offset, int64_t bytes)
      : fd_(fd), offset_(offset), remaining_(static_cast<size_t>(bytes)) {}

  // Ensures at least want bytes are buffered (fewer at the end of the
  // source). The view of what is buffered stays valid until the next call.
  Error fill(size_t want) {
    if (end_ - pos_ >= want || remaining_ == 0) return {};
    if (fd_ < 0) {
      // Inline text is read in place.
      data_ = inline_.data();
      end_ = inline_.size();
      remaining_ = 0;
      return {};
    }
    // Keep the unread tail, then top up.
    const size_t tail = end_ - pos_;
    buf_.resize(kActiveOutputReadBuffer + 4);
    if (tail > 0) std::memmove(buf_.data(), data_ + pos_, tail);
    data_ = buf_.data();
    pos_ = 0;
    end_ = tail;
    while (end_ < kActiveOutputReadBuffer && remaining_ > 0) {
      const size_t n = std::min(kActiveOutputReadBuffer - end_, remaining_);
      const ssize_t got = ::pread(fd_, buf_.data() + end_, n, offset_);
      if (got < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        return sys::ErrnoError(e, "read active output");
      }
      if (got == 0) return New("read active output: the staged file is shorter than its output");
      end_ += static_cast<size_t>(got);
      offset_ += got;
      remaining_ -= static_cast<size_t>(got);
    }
    return {};
  }

  bool empty() const { return pos_ == end_ && remaining_ == 0; }
  const unsigned char* at() const { return reinterpret_cast<const unsigned char*>(data_) + pos_; }
  size_t buffered() const { return end_ - pos_; }
  void advance(size_t n) { pos_ += n; }

 private:
  std::string_view inline_;
  int fd_ = -1;
  int64_t offset_ = 0;
  size_t remaining_ = 0;
  std::string buf_;
  const char* data_ = nullptr;
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace

Error activeOutputStage::deliver(const Context& ctx, streamEventConsumer consume) {
  for (const stagedActiveOutput& staged : outputs_) {
    const protocol::ActiveOutput& o = staged.output;
    outputSource source = o.Text ? outputSource(std::string_view(*o.Text))
                                 : outputSource(file_.get(), staged.offset, o.Bytes);
    auto event = [&](std::string text) {
      StreamEvent e;
      e.Type = o.Kind;
      e.Text = std::move(text);
      e.MessageID = o.MessageID;
      e.TurnID = o.RunID;
      e.SnapshotOrigin = true;
      return e;
    };
    std::string chunk;
    chunk.reserve(kActiveOutputChunkBytes);
    for (;;) {
      // The context is looked at whenever the buffer is topped up, so at
      // least once every 4096 bytes, and after every event handed over.
      if (source.buffered() < 4) {
        VELTRA_RETURN_IF_ERROR(ctx.Err());
        VELTRA_RETURN_IF_ERROR(source.fill(4));
      }
      if (source.empty()) break;
      const unsigned char* p = source.at();
      size_t len = 1;
      if (*p < 0x80) {
        // A run of ASCII characters goes in at once, up to the chunk's room.
        if (chunk.size() == kActiveOutputChunkBytes) {
          {
            StreamEvent e = event(std::exchange(chunk, std::string()));
            VELTRA_RETURN_IF_ERROR(consume(e));
          }
          VELTRA_RETURN_IF_ERROR(ctx.Err());
          chunk.reserve(kActiveOutputChunkBytes);
        }
        const size_t limit = std::min(kActiveOutputChunkBytes - chunk.size(), source.buffered());
        while (len < limit && p[len] < 0x80) ++len;
        chunk.append(reinterpret_cast<const char*>(p), len);
        source.advance(len);
        continue;
      }
      len = UTF8SequenceLength(p, p + source.buffered());
      if (len == 0) return newResponseFieldError("active output UTF-8");
      if (chunk.size() + len > kActiveOutputChunkBytes) {
        {
          StreamEvent e = event(std::exchange(chunk, std::string()));
          VELTRA_RETURN_IF_ERROR(consume(e));
        }
        VELTRA_RETURN_IF_ERROR(ctx.Err());
        chunk.reserve(kActiveOutputChunkBytes);
      }
      chunk.append(reinterpret_cast<const char*>(p), len);
      source.advance(len);
    }
    StreamEvent last = event(std::move(chunk));
    if (o.ElapsedMs) {
      last.ElapsedMs = *o.ElapsedMs;
      last.ElapsedObserved = true;
    }
    VELTRA_RETURN_IF_ERROR(consume(last));
  }
  return {};
}

}  // namespace veltra::daemon
