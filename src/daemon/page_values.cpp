#include "daemon/page_values.hpp"

#include <algorithm>

#include "daemon/detail/errors.hpp"
#include "daemon/detail/page_values.hpp"
#include "platform/rfc3339.hpp"
#include "platform/utf8.hpp"

namespace veltra::daemon {

namespace {

PageRow rowValue(const protocol::PageRow& row) {
  PageRow out;
  out.ID = row.ID;
  out.Text = row.Text;
  out.Badge = row.Badge.value_or("");
  out.Detail = row.Detail.value_or("");
  out.Tone = row.Tone;
  out.wire = row;
  return out;
}

constexpr size_t kMaxQuestionBytes = 16384;
constexpr size_t kMaxAnswerBytes = 65536;

}  // namespace

PageGlance glanceValue(const protocol::Glance& glance) {
  PageGlance out;
  out.Title = glance.Title;
  out.URL = glance.URL;
  out.Rows.reserve(glance.Rows.size());
  for (const protocol::PageRow& row : glance.Rows) out.Rows.push_back(rowValue(row));
  return out;
}

std::vector<PageGlance> glancesValue(const std::vector<protocol::Glance>& glances) {
  std::vector<PageGlance> out;
  out.reserve(glances.size());
  for (const protocol::Glance& g : glances) out.push_back(glanceValue(g));
  std::sort(out.begin(), out.end(),
            [](const PageGlance& a, const PageGlance& b) { return a.Title < b.Title; });
  return out;
}

std::optional<SessionMoved> movedValue(const std::optional<protocol::SessionMoved>& moved) {
  if (!moved) return std::nullopt;
  SessionMoved out;
  out.Host = moved->Host;
  out.Workspace = moved->Workspace;
  out.TransferID = moved->TransferID;
  if (auto at = ParseRFC3339Time(moved->At); at.ok()) out.At = *at;
  return out;
}

Error validSideQuestion(const protocol::SideQuestion& q) {
  if (q.ID.empty() || q.Question.empty() || q.Question.size() > kMaxQuestionBytes ||
      !ValidUTF8(q.Question) || q.Question.find('\0') != std::string::npos || q.AskedAt < 0) {
    return newResponseFieldError("side question");
  }
  if (q.ContinuationSessionID && (q.ContinuationSessionID->empty() || q.Status != "answered")) {
    return newResponseFieldError("side question continuation");
  }
  bool valid = false;
  if (q.Status == "running" || q.Status == "cancelled") {
    valid = !q.Answer && !q.Error;
  } else if (q.Status == "answered") {
    valid = q.Answer && ValidUTF8(*q.Answer) && q.Answer->size() <= kMaxAnswerBytes && !q.Error;
  } else if (q.Status == "failed") {
    valid = !q.Answer && q.Error && !q.Error->empty();
  }
  if (!valid) return newResponseFieldError("side question status");
  return {};
}

}  // namespace veltra::daemon
