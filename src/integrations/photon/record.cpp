#include "integrations/photon/record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/sys/fd.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::integrations {
namespace {

constexpr size_t kMaxRecord = 65536;

Error invalidFile() { return New("invalid Dizivo pairing file"); }
Error invalidPairing() { return New("invalid Dizivo pairing"); }

std::string recordPath(const std::string& home) { return sys::JoinPath({home, "photon.json"}); }

// A string member; absent or null counts as empty, another kind fails.
bool stringMember(json::Value object, std::string_view key, std::string& out) {
  auto v = object.Find(key);
  if (!v || v->IsNull()) return true;
  if (!v->IsString()) return false;
  auto s = v->GetString();
  if (!s.ok()) return false;
  out = std::move(*s);
  return true;
}

}  // namespace

bool isE164(std::string_view phone) {
  if (phone.size() < 9 || phone.size() > 16 || phone[0] != '+') return false;
  if (phone[1] < '1' || phone[1] > '9') return false;
  for (char c : phone.substr(2)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string normalizePhone(std::string_view phone) {
  std::string out;
  for (char c : phone) {
    if (c == '+' || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool photonProject::valid() const {
  return !projectId.empty() && !projectSecret.empty() && !session.empty() && isE164(recipient) &&
         (!assignedNumber || isE164(*assignedNumber));
}

std::string encodePhoton(const photonProject& r) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("assignedNumber");
  if (r.assignedNumber) {
    w.String(*r.assignedNumber);
  } else {
    w.Null();
  }
  w.Key("projectId");
  w.String(r.projectId);
  w.Key("projectSecret");
  w.String(r.projectSecret);
  w.Key("session");
  w.String(r.session);
  w.Key("recipient");
  w.String(r.recipient);
  w.EndObject();
  return out;
}

Result<photonProject> readPhoton(const std::string& home) {
  const std::string path = recordPath(home);
  struct stat looked {};
  if (::lstat(path.c_str(), &looked) != 0) return sys::ErrnoError(errno, "lstat", path);
  if (!S_ISREG(looked.st_mode) || (looked.st_mode & 077) != 0 ||
      looked.st_size > static_cast<off_t>(kMaxRecord)) {
    return invalidFile();
  }
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO swapped in since the look
  // is refused rather than followed or waited on.
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return invalidFile();
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != looked.st_dev ||
      opened.st_ino != looked.st_ino || !S_ISREG(opened.st_mode) || (opened.st_mode & 077) != 0) {
    return invalidFile();
  }
  std::string content;
  char buf[8192];
  while (content.size() <= kMaxRecord) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::ErrnoError(errno, "read", path);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  if (content.size() > kMaxRecord) return New("saved Dizivo pairing exceeds the size limit");

  auto doc = json::Parse(content);
  if (!doc.ok() || !doc->Root().IsObject()) return invalidPairing();
  const json::Value root = doc->Root();
  auto assigned = root.Find("assignedNumber");
  if (!assigned) return invalidPairing();
  photonProject r;
  if (!assigned->IsNull()) {
    if (!assigned->IsString()) return invalidPairing();
    std::string number;
    if (!stringMember(root, "assignedNumber", number)) return invalidPairing();
    r.assignedNumber = std::move(number);
  }
  if (!stringMember(root, "projectId", r.projectId) ||
      !stringMember(root, "projectSecret", r.projectSecret) ||
      !stringMember(root, "session", r.session) || !stringMember(root, "recipient", r.recipient) ||
      !r.valid()) {
    return invalidPairing();
  }
  return r;
}

Error save(const photonProject& record, const std::string& home) {
  const std::string encoded = encodePhoton(record);
  if (!record.valid() || encoded.size() > 65535) return invalidPairing();
  VELTRA_RETURN_IF_ERROR(sys::EnsurePrivateDir(home));
  return sys::WritePrivateFile(recordPath(home), encoded + "\n");
}

Result<std::map<std::string, std::string>> parseCredentials(std::string_view content) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = content.find('\n', start);
    lines.push_back(content.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = TrimSpace(lines[i]);
    if (line.size() > 6 && line.starts_with("export ")) line = line.substr(7);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(TrimSpace(line.substr(0, eq)));
    std::string_view value = TrimSpace(line.substr(eq + 1));
    if (!value.empty() && (value[0] == '"' || value[0] == '\'' || value[0] == '`')) {
      const char quote = value[0];
      std::string text(value.substr(1));
      size_t close = text.find(quote);
      while (close == std::string::npos) {
        if (++i >= lines.size()) return New("invalid quoted Dizivo credential");
        text += "\n";
        text += lines[i];
        close = text.find(quote);
      }
      out[key] = text.substr(0, close);
      continue;
    }
    if (const size_t hash = value.find('#'); hash != std::string_view::npos) {
      value = TrimSpace(value.substr(0, hash));
    }
    out[key] = std::string(value);
  }
  return out;
}

}  // namespace veltra::integrations
