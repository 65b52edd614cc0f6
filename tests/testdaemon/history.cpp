#include "testdaemon/history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <optional>
#include <set>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<SessionHistories> kHistoryRegistered("histories", [](Families& f) {
  auto histories = std::make_unique<SessionHistories>(f.Get<Sessions>());
  // A session read with "tail" carries the last entries of its history.
  f.Get<Sessions>().SetHistoryTail([h = histories.get()](std::string_view session, int64_t tail) {
    return h->TailJSON(session, tail);
  });
  return histories;
});
}  // namespace

namespace {

constexpr std::string_view kBeforeToken = "before:";
// A page read forward names the index of the entry that the next one starts
// at, so that entries sharing a position are never skipped between pages.
constexpr std::string_view kNewerToken = "newer:";
constexpr std::string_view kPiecesToken = "pieces:";
constexpr std::string_view kScriptedToken = "scripted:";
constexpr size_t kMaxContentEntries = 200;
constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 200;

std::vector<std::string_view> splitComma(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t comma = s.find(',');
    out.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// Where the piece that starts at from ends: at most max bytes on, moved back
// so that it does not split a UTF-8 sequence (unless one character is
// longer than max).
size_t pieceEnd(std::string_view text, size_t from, size_t max) {
  size_t end = std::min(text.size(), from + std::max<size_t>(1, max));
  if (end == text.size()) return end;
  size_t back = end;
  while (back > from && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
  return back > from ? back : end;
}

// A history page object: the high water, the items as they are, and the
// cursors (null when absent).
Result<std::string> pageJSON(int64_t highWater, const std::vector<std::string_view>& items,
                             const std::optional<std::string>& newer,
                             const std::optional<std::string>& older) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("high_water");
  w.Int(highWater);
  w.Key("items");
  w.BeginArray();
  for (std::string_view raw : items) w.Raw(raw);
  w.EndArray();
  for (auto [key, cursor] : {std::pair{"newer", &newer}, std::pair{"older", &older}}) {
    w.Key(key);
    if (*cursor) {
      w.String(**cursor);
    } else {
      w.Null();
    }
  }
  w.EndObject();
  if (!w.ok()) return w.error();
  return out;
}

// What one page's items may take: the client reads a reply (and an
// event-stream frame, which a reset's history tail shares with the session
// record) of at most 1 MiB.
constexpr size_t kPageItemBytes = (1 << 20) - (64 << 10);

using entryList = std::vector<std::pair<int64_t, std::string>>;

// What an entry takes of a page: one too large for a page alone goes by
// reference (referencedEntry), which takes little more than the entry's
// other members.
size_t pageBytes(const std::string& raw) { return raw.size() > kPageItemBytes ? 4096 : raw.size(); }

// Where a page that reads backwards from end begins: at most limit entries
// and no more than kPageItemBytes of them (one at least), the newest kept.
size_t newestWithin(const entryList& entries, size_t end, size_t limit) {
  size_t begin = end;
  size_t bytes = 0;
  while (begin > 0 && end - begin < limit) {
    const size_t size = pageBytes(entries[begin - 1].second) + 1;
    if (begin < end && bytes + size > kPageItemBytes) break;
    bytes += size;
    --begin;
  }
  return begin;
}

// Where a page that reads forwards from begin ends, by the same rules.
size_t oldestWithin(const entryList& entries, size_t begin, size_t limit) {
  size_t end = begin;
  size_t bytes = 0;
  while (end < entries.size() && end - begin < limit) {
    const size_t size = pageBytes(entries[end].second) + 1;
    if (end > begin && bytes + size > kPageItemBytes) break;
    bytes += size;
    ++end;
  }
  return end;
}

// The text of an entry's "text" parts, joined, and the entry's id; nothing
// for an entry that is not an object with an id.
std::optional<std::pair<std::string, std::string>> entryText(std::string_view raw) {
  auto doc = json::Parse(raw);
  if (!doc.ok() || !doc->Root().IsObject()) return std::nullopt;
  auto id = doc->Root().Find("id");
  if (!id || !id->IsString()) return std::nullopt;
  std::pair<std::string, std::string> out;
  id->AppendString(out.first);
  if (auto content = doc->Root().Find("content"); content && content->IsArray()) {
    for (const json::Value part : content->Elements()) {
      if (!part.IsObject()) continue;
      auto kind = part.Find("kind");
      auto text = part.Find("text");
      if (kind && kind->IsString() && kind->Raw() == R"("text")" && text && text->IsString()) {
        text->AppendString(out.second);
      }
    }
  }
  return out;
}

// An entry too large for a page alone, as a daemon sends it: its text parts
// give way to one content reference (fetched from the content endpoint),
// everything else as it was.
std::string referencedEntry(std::string_view session, std::string_view raw) {
  auto doc = json::Parse(raw);
  auto text = entryText(raw);
  if (!doc.ok() || !text) return std::string(raw);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const json::Member m : doc->Root().Members()) {
    std::string key;
    m.key.AppendString(key);
    w.Key(key);
    if (key != "content" || !m.value.IsArray()) {
      w.Raw(m.value.Raw());
      continue;
    }
    w.BeginArray();
    bool referenced = false;
    for (const json::Value part : m.value.Elements()) {
      auto kind = part.IsObject() ? part.Find("kind") : std::nullopt;
      if (!kind || kind->Raw() != R"("text")") {
        w.Raw(part.Raw());
        continue;
      }
      if (referenced) continue;
      referenced = true;
      w.BeginObject();
      w.Key("kind");
      w.String("reference");
      w.Key("reference");
      w.BeginObject();
      w.Key("bytes");
      w.Uint(text->second.size());
      w.Key("field");
      w.String("text");
      w.Key("url");
      w.String(fmt::format("/sessions/{}/history/{}", session, text->first));
      w.EndObject();
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return w.ok() ? out : std::string(raw);
}

struct piece {
  std::string_view entry;
  std::string_view field;
  size_t offset;
  std::string_view text;
  bool complete;
};

}  // namespace

SessionHistories::SessionHistories(const Sessions& sessions) : sessions_(sessions) {}

Error SessionHistories::SetEntries(const std::string& session, std::vector<std::string> entries) {
  std::vector<std::pair<int64_t, std::string>> positioned;
  positioned.reserve(entries.size());
  for (std::string& raw : entries) {
    VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(raw));
    std::optional<json::Value> pos =
        doc.Root().IsObject() ? doc.Root().Find("position") : std::nullopt;
    std::optional<int64_t> position;
    if (pos && pos->IsNumber()) position = ParseInt(pos->Raw());
    if (!position) return New("history entry without a position");
    positioned.emplace_back(*position, std::move(raw));
  }
  std::scoped_lock lock(mu_);
  histories_[session].entries = std::move(positioned);
  return {};
}

int64_t SessionHistories::Append(const std::string& session,
                                 const std::function<std::string(int64_t position)>& entry) {
  std::scoped_lock lock(mu_);
  auto& entries = histories_[session].entries;
  const int64_t position = entries.empty() ? 1 : entries.back().first + 1;
  entries.emplace_back(position, entry(position));
  return position;
}

void SessionHistories::SetView(const std::string& session, const std::string& view,
                               std::vector<std::string> entries) {
  std::scoped_lock lock(mu_);
  histories_[session].views[view] = std::move(entries);
}

void SessionHistories::SetContent(const std::string& session, const std::string& entry,
                                  const std::string& field, std::string text) {
  std::scoped_lock lock(mu_);
  histories_[session].content[entry][field] = std::move(text);
}

void SessionHistories::SetOptions(const std::string& session, HistoryOptions options) {
  std::scoped_lock lock(mu_);
  histories_[session].options = options;
}

int64_t SessionHistories::LastPosition(std::string_view session) const {
  std::scoped_lock lock(mu_);
  auto it = histories_.find(session);
  if (it == histories_.end() || it->second.entries.empty()) return 0;
  return it->second.entries.back().first;
}

void SessionHistories::Clear() {
  std::scoped_lock lock(mu_);
  histories_.clear();
  history_queries_.clear();
  content_requests_.clear();
}

std::vector<std::string> SessionHistories::HistoryQueries() const {
  std::scoped_lock lock(mu_);
  return history_queries_;
}

std::vector<std::string> SessionHistories::ContentRequests() const {
  std::scoped_lock lock(mu_);
  return content_requests_;
}

const SessionHistories::History* SessionHistories::findLocked(std::string_view session,
                                                              bool known) const {
  auto it = histories_.find(session);
  if (it != histories_.end()) return &it->second;
  static const History kEmpty;
  return known ? &kEmpty : nullptr;
}

void SessionHistories::DelegateView(std::string view,
                                    std::function<ServerResponse(ServerRequest&)> handler) {
  delegated_views_.insert_or_assign(std::move(view), std::move(handler));
}

ServerResponse SessionHistories::getHistory(ServerRequest& request) {
  if (auto view = request.Query("view")) {
    if (auto it = delegated_views_.find(*view); it != delegated_views_.end()) {
      return it->second(request);
    }
  }
  // Asked before this family's lock: the sessions family reads a tail of
  // this one under its own.
  const bool known = sessions_.Exists(request.Param("session_id"));
  std::scoped_lock lock(mu_);
  history_queries_.push_back(request.raw_query);
  const History* h = findLocked(request.Param("session_id"), known);
  if (!h) return ServerResponse::Problem(404, "session_not_found", "no such session");

  int64_t limit = kDefaultLimit;
  if (auto text = request.Query("limit")) {
    std::optional<int64_t> asked = ParseInt(*text);
    if (!asked || *asked < 1 || *asked > kMaxLimit) {
      return ServerResponse::Problem(400, "invalid_request", "limit must be 1 to 200");
    }
    limit = *asked;
  }
  std::optional<int64_t> before;
  if (auto text = request.Query("before")) {
    before = ParseInt(*text);
    if (!before || *before < 1) {
      return ServerResponse::Problem(400, "invalid_request", "before must be a positive integer");
    }
  }
  // Reading forward: the first entry after a position, or the entry that a
  // newer cursor names.
  std::optional<size_t> from;
  if (auto text = request.Query("after")) {
    std::optional<int64_t> after = ParseInt(*text);
    if (!after || *after < 0) {
      return ServerResponse::Problem(400, "invalid_request",
                                     "after must be a non-negative integer");
    }
    from = 0;
    while (*from < h->entries.size() && h->entries[*from].first <= *after) ++*from;
  }
  if (auto token = request.Query("next")) {
    bool known = false;
    if (token->starts_with(kBeforeToken)) {
      before = ParseInt(token->substr(kBeforeToken.size()));
      known = before.has_value();
    } else if (token->starts_with(kNewerToken)) {
      std::optional<int64_t> at = ParseInt(token->substr(kNewerToken.size()));
      known = at && *at >= 0;
      if (known) from = std::min(static_cast<size_t>(*at), h->entries.size());
    }
    if (!known) return ServerResponse::Problem(400, "invalid_cursor", "unknown history page token");
  }
  // A view that is an older cursor of an earlier page reads that page, as
  // the history window of a preview asks for it.
  std::optional<std::string_view> view = request.Query("view");
  if (view && view->starts_with(kBeforeToken) && !h->views.contains(std::string(*view))) {
    before = ParseInt(view->substr(kBeforeToken.size()));
    if (!before || *before < 1) {
      return ServerResponse::Problem(400, "invalid_cursor", "unknown history page token");
    }
    view.reset();
  }
  if (before && from) {
    return ServerResponse::Problem(400, "invalid_request",
                                   "a page reads before or after, not both");
  }

  std::vector<std::string_view> items;
  // An entry too large for a page alone goes by reference.
  std::deque<std::string> referenced;
  auto pageItem = [&](std::string_view raw) -> std::string_view {
    if (raw.size() <= kPageItemBytes) return raw;
    return referenced.emplace_back(referencedEntry(request.Param("session_id"), raw));
  };
  std::optional<std::string> older;
  std::optional<std::string> newer;
  if (view) {
    auto it = h->views.find(std::string(*view));
    if (it == h->views.end()) return ServerResponse::Problem(404, "view_not_found", "no such view");
    for (const std::string& raw : it->second) items.push_back(raw);
  } else if (from) {
    const size_t begin = *from;
    const size_t end = h->options.ignore_limit
                           ? h->entries.size()
                           : oldestWithin(h->entries, begin, static_cast<size_t>(limit));
    for (size_t i = begin; i < end; ++i) items.push_back(pageItem(h->entries[i].second));
    if (end < h->entries.size()) newer = fmt::format("{}{}", kNewerToken, end);
    if (begin > 0 && begin < h->entries.size()) {
      older = fmt::format("{}{}", kBeforeToken, h->entries[begin].first);
    }
  } else {
    size_t end = h->entries.size();
    if (before) {
      end = 0;
      while (end < h->entries.size() && h->entries[end].first < *before) ++end;
    }
    size_t begin =
        h->options.ignore_limit ? 0 : newestWithin(h->entries, end, static_cast<size_t>(limit));
    for (size_t i = begin; i < end; ++i) items.push_back(pageItem(h->entries[i].second));
    if (begin > 0) older = fmt::format("{}{}", kBeforeToken, h->entries[begin].first);
  }

  Result<std::string> out =
      pageJSON(h->entries.empty() ? 0 : h->entries.back().first, items, newer, older);
  if (!out.ok()) return ServerResponse::Problem(500, "internal", out.error().Message());
  return ServerResponse::Json(200, std::move(out).value());
}

std::optional<std::string> SessionHistories::TailJSON(std::string_view session,
                                                      int64_t tail) const {
  std::scoped_lock lock(mu_);
  auto it = histories_.find(session);
  if (it == histories_.end()) return std::nullopt;
  const auto& entries = it->second.entries;
  // At most the tail asked for, never more than 200 entries, and no more
  // than keep the reset's frame within its limit.
  const size_t begin =
      newestWithin(entries, entries.size(), static_cast<size_t>(std::clamp<int64_t>(tail, 0, 200)));
  std::vector<std::string_view> items;
  std::deque<std::string> referenced;
  for (size_t i = begin; i < entries.size(); ++i) {
    std::string_view raw = entries[i].second;
    if (raw.size() > kPageItemBytes) raw = referenced.emplace_back(referencedEntry(session, raw));
    items.push_back(raw);
  }
  std::optional<std::string> older;
  if (begin > 0) {
    older = fmt::format("{}{}", kBeforeToken,
                        begin < entries.size() ? entries[begin].first : entries.back().first + 1);
  }
  Result<std::string> out =
      pageJSON(entries.empty() ? 0 : entries.back().first, items, std::nullopt, older);
  if (!out.ok()) return std::nullopt;
  return std::move(out).value();
}

ServerResponse SessionHistories::getContent(const ServerRequest& request) {
  const bool known = sessions_.Exists(request.Param("session_id"));  // as for pages
  std::scoped_lock lock(mu_);
  const History* h = findLocked(request.Param("session_id"), known);
  if (!h) return ServerResponse::Problem(404, "session_not_found", "no such session");
  const std::string_view asked = request.Query("entries").value_or("");
  content_requests_.emplace_back(asked);
  std::vector<std::string_view> ids = splitComma(asked);
  if (asked.empty() || ids.size() > kMaxContentEntries) {
    return ServerResponse::Problem(400, "invalid_request", "entries must name 1 to 200 entries");
  }
  if (!h->options.scripted_content_pages.empty()) {
    const std::vector<std::string>& pages = h->options.scripted_content_pages;
    size_t k = 0;
    if (auto token = request.Query("next")) {
      std::optional<int64_t> at;
      if (!token->starts_with(kScriptedToken) ||
          !(at = ParseInt(token->substr(kScriptedToken.size()))) || *at < 0 ||
          static_cast<size_t>(*at) >= pages.size()) {
        return ServerResponse::Problem(400, "invalid_cursor", "unknown content page token");
      }
      k = static_cast<size_t>(*at);
    }
    return ServerResponse::Json(200, pages[k]);
  }
  size_t from = 0;
  if (auto token = request.Query("next")) {
    std::optional<int64_t> at;
    if (!token->starts_with(kPiecesToken) || !(at = ParseInt(token->substr(kPiecesToken.size())))) {
      return ServerResponse::Problem(400, "invalid_cursor", "unknown content page token");
    }
    from = static_cast<size_t>(*at);
  }

  // Every piece of every asked-for field in order; only this page's are
  // written.
  const size_t perPage = std::max<size_t>(1, h->options.pieces_per_page);
  std::vector<piece> page;
  size_t index = 0;
  bool more = false;
  std::set<std::string_view> seen;
  // An entry whose text a page sent by reference (it was too large for a
  // page alone) serves that text, unless a test gave its content.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> derived;
  for (std::string_view id : ids) {
    if (h->content.contains(id) || derived.contains(id)) continue;
    for (const auto& [position, raw] : h->entries) {
      if (raw.size() <= kPageItemBytes) continue;
      auto text = entryText(raw);
      if (text && text->first == id) {
        derived[text->first]["text"] = std::move(text->second);
        break;
      }
    }
  }
  for (std::string_view id : ids) {
    if (!seen.insert(id).second) continue;
    const std::map<std::string, std::string>* fields = nullptr;
    if (auto given = h->content.find(id); given != h->content.end()) {
      fields = &given->second;
    } else if (auto made = derived.find(id); made != derived.end()) {
      fields = &made->second;
    }
    if (!fields) continue;
    for (const auto& [field, text] : *fields) {
      size_t offset = 0;
      do {
        const size_t end = pieceEnd(text, offset, h->options.piece_bytes);
        if (index >= from + perPage) {
          more = true;
          break;
        }
        if (index >= from) {
          page.push_back(piece{id, field, offset,
                               std::string_view(text).substr(offset, end - offset),
                               end == text.size()});
        }
        ++index;
        offset = end;
      } while (offset < text.size());
      if (more) break;
    }
    if (more) break;
  }

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("next");
  if (more) {
    w.String(fmt::format("{}{}", kPiecesToken, from + perPage));
  } else {
    w.Null();
  }
  w.Key("parts");
  w.BeginArray();
  for (const piece& p : page) {
    w.BeginObject();
    w.Key("complete");
    w.Bool(p.complete);
    w.Key("encoding");
    w.String("utf8");
    w.Key("entry_id");
    w.String(p.entry);
    w.Key("field");
    w.String(p.field);
    w.Key("offset_bytes");
    w.Int(static_cast<int64_t>(p.offset));
    w.Key("text");
    w.String(p.text);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  if (!w.ok()) return ServerResponse::Problem(500, "internal", w.error().Message());
  return ServerResponse::Json(200, std::move(out));
}

std::vector<FamilyRoute> SessionHistories::Routes() {
  return {
      {"GET", "/sessions/{session_id}/history",
       [this](ServerRequest& r, const FaultPlan&) { return getHistory(r); }, 0},
      {"GET", "/sessions/{session_id}/history/content",
       [this](ServerRequest& r, const FaultPlan&) { return getContent(r); }, 0},
  };
}

}  // namespace veltra::testdaemon
