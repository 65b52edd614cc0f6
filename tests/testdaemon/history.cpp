#include "testdaemon/history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/control_json.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/reply_writer.hpp"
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
    return h->TailPieces(session, tail);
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
// The client reads a reply of at most 1 MiB, counted as sent: escapes and
// all.
constexpr size_t kMaxReplyBytes = 1 << 20;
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

using historyText = std::shared_ptr<const std::string>;

// An entry as pages send it: compacted, as the writer writes a raw value,
// so that a page can be written from the stored bytes as they are.
historyText compactEntry(std::string_view raw) {
  std::string out;
  json::Writer w(out);
  w.Raw(raw);
  return std::make_shared<const std::string>(w.ok() ? std::move(out) : std::string(raw));
}

// What one page's items may take: the client reads a reply (and an
// event-stream frame, which a reset's history tail shares with the session
// record) of at most 1 MiB.
constexpr size_t kPageItemBytes = (1 << 20) - (64 << 10);

using entryList = std::vector<std::pair<int64_t, historyText>>;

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
    const size_t size = pageBytes(*entries[begin - 1].second) + 1;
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
    const size_t size = pageBytes(*entries[end].second) + 1;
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

// What a piece being made still takes (one byte at least, so that it moves
// on).
size_t pieceRoom(const std::string& piece) {
  return piece.size() < kReplyPieceBytes ? kReplyPieceBytes - piece.size() : 1;
}

// A history page object made as its reader takes it: the high water, the
// items (the stored entries themselves) and the cursors (null when absent).
BodyPieces pagePieces(int64_t highWater, std::vector<historyText> items,
                      const std::optional<std::string>& newer,
                      const std::optional<std::string>& older) {
  auto cursor = [](const std::optional<std::string>& c) {
    return c ? quoted(*c) : std::string("null");
  };
  std::string head = fmt::format(R"({{"high_water":{},"items":[)", highWater);
  std::string tail = fmt::format(R"(],"newer":{},"older":{}}})", cursor(newer), cursor(older));
  size_t bytes = head.size() + tail.size();
  for (const historyText& item : items) bytes += item->size() + 1;
  return BodyPieces{bytes,
                    [head = std::move(head), tail = std::move(tail), items = std::move(items),
                     started = false, item = size_t{0}, at = size_t{0}](std::string& out) mutable {
                      if (!started) {
                        out += head;
                        started = true;
                      }
                      if (item == items.size()) {
                        out += tail;
                        return false;
                      }
                      const std::string& raw = *items[item];
                      if (at == 0 && item > 0) out += ',';
                      const size_t n = std::min(raw.size() - at, pieceRoom(out));
                      out.append(raw, at, n);
                      at += n;
                      if (at == raw.size()) {
                        ++item;
                        at = 0;
                      }
                      return true;
                    }};
}

// One field of content that a content page sends from.
struct contentField {
  std::string entry;
  std::string name;
  historyText body;
};

// A piece of a field on a content page: the bytes [offset, end).
struct contentPiece {
  size_t field;
  size_t offset;
  size_t end;
};

// The bytes of a content part around its text, at most ("complete" false).
size_t partFrame(const contentField& f, size_t offset) {
  return fmt::formatted_size(
      R"({{"complete":false,"encoding":"utf8","entry_id":{},"field":{},"offset_bytes":{},"text":""}})",
      quoted(f.entry), quoted(f.name), offset);
}

}  // namespace

SessionHistories::SessionHistories(const Sessions& sessions) : sessions_(sessions) {}

Error SessionHistories::SetEntries(const std::string& session, std::vector<std::string> entries) {
  std::vector<std::pair<int64_t, text>> positioned;
  positioned.reserve(entries.size());
  for (std::string& raw : entries) {
    VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(raw));
    std::optional<json::Value> pos =
        doc.Root().IsObject() ? doc.Root().Find("position") : std::nullopt;
    std::optional<int64_t> position;
    if (pos && pos->IsNumber()) position = ParseInt(pos->Raw());
    if (!position) return New("history entry without a position");
    positioned.emplace_back(*position, compactEntry(raw));
  }
  std::scoped_lock lock(mu_);
  History& h = histories_[session];
  h.entries = std::move(positioned);
  h.derived.clear();
  h.derived_scanned = 0;
  return {};
}

int64_t SessionHistories::Append(const std::string& session,
                                 const std::function<std::string(int64_t position)>& entry) {
  std::scoped_lock lock(mu_);
  auto& entries = histories_[session].entries;
  const int64_t position = entries.empty() ? 1 : entries.back().first + 1;
  entries.emplace_back(position, compactEntry(entry(position)));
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
  histories_[session].content[entry][field] = std::make_shared<const std::string>(std::move(text));
}

std::string SessionHistories::ReferenceLiveEntry(const std::string& session,
                                                 std::string_view entry) {
  auto text = entryText(entry);
  if (!text || text->second.empty()) return std::string(entry);
  std::string referenced = referencedEntry(session, entry);
  SetContent(session, text->first, "text", std::move(text->second));
  return referenced;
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

  std::vector<historyText> items;
  // An entry too large for a page alone goes by reference.
  auto pageItem = [&](const historyText& raw) -> historyText {
    if (raw->size() <= kPageItemBytes) return raw;
    return std::make_shared<const std::string>(referencedEntry(request.Param("session_id"), *raw));
  };
  std::optional<std::string> older;
  std::optional<std::string> newer;
  if (view) {
    auto it = h->views.find(std::string(*view));
    if (it == h->views.end()) return ServerResponse::Problem(404, "view_not_found", "no such view");
    for (const std::string& raw : it->second) items.push_back(compactEntry(raw));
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

  return PiecewiseJson(200, pagePieces(h->entries.empty() ? 0 : h->entries.back().first,
                                       std::move(items), newer, older));
}

std::optional<BodyPieces> SessionHistories::TailPieces(std::string_view session,
                                                       int64_t tail) const {
  std::scoped_lock lock(mu_);
  auto it = histories_.find(session);
  if (it == histories_.end()) return std::nullopt;
  const auto& entries = it->second.entries;
  // At most the tail asked for, never more than 200 entries, and no more
  // than keep the reset's frame within its limit.
  const size_t begin =
      newestWithin(entries, entries.size(), static_cast<size_t>(std::clamp<int64_t>(tail, 0, 200)));
  std::vector<historyText> items;
  for (size_t i = begin; i < entries.size(); ++i) {
    const historyText& raw = entries[i].second;
    items.push_back(raw->size() <= kPageItemBytes
                        ? raw
                        : std::make_shared<const std::string>(referencedEntry(session, *raw)));
  }
  std::optional<std::string> older;
  if (begin > 0) {
    older = fmt::format("{}{}", kBeforeToken,
                        begin < entries.size() ? entries[begin].first : entries.back().first + 1);
  }
  return pagePieces(entries.empty() ? 0 : entries.back().first, std::move(items), std::nullopt,
                    older);
}

SessionHistories::text SessionHistories::derivedLocked(const History& h, std::string_view entry) {
  // Entries are only added to, or replaced together (which starts this
  // afresh): each large one is read once.
  for (; h.derived_scanned < h.entries.size(); ++h.derived_scanned) {
    const std::string& raw = *h.entries[h.derived_scanned].second;
    if (raw.size() <= kPageItemBytes) continue;
    if (auto t = entryText(raw); t && !h.derived.contains(t->first)) {
      h.derived.emplace(std::move(t->first), std::make_shared<const std::string>(t->second));
    }
  }
  auto it = h.derived.find(entry);
  return it == h.derived.end() ? nullptr : it->second;
}

ServerResponse SessionHistories::getContent(const ServerRequest& request) {
  std::vector<contentField> fields;
  HistoryOptions options;
  size_t fromField = 0;
  size_t fromOffset = 0;
  const bool known = sessions_.Exists(request.Param("session_id"));  // as for pages
  {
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
    // Every asked-for field in order: the content a test gave, else the
    // text of an entry that a page sent by reference (it was too large for
    // a page alone).
    std::set<std::string_view> seen;
    for (std::string_view id : ids) {
      if (!seen.insert(id).second) continue;
      if (auto given = h->content.find(id); given != h->content.end()) {
        for (const auto& [name, body] : given->second) {
          fields.push_back(contentField{std::string(id), name, body});
        }
      } else if (text body = derivedLocked(*h, id)) {
        fields.push_back(contentField{std::string(id), "text", std::move(body)});
      }
    }
    options = h->options;
  }
  // The cursor names the field and the byte that the page starts at.
  if (auto token = request.Query("next")) {
    std::optional<int64_t> field;
    std::optional<int64_t> offset;
    if (token->starts_with(kPiecesToken)) {
      std::string_view rest = token->substr(kPiecesToken.size());
      const size_t colon = rest.find(':');
      if (colon != std::string_view::npos) {
        field = ParseInt(rest.substr(0, colon));
        offset = ParseInt(rest.substr(colon + 1));
      }
    }
    if (!field || !offset || *field < 0 || *offset < 0 ||
        static_cast<size_t>(*field) >= fields.size() ||
        static_cast<size_t>(*offset) > fields[static_cast<size_t>(*field)].body->size()) {
      return ServerResponse::Problem(400, "invalid_cursor", "unknown content page token");
    }
    fromField = static_cast<size_t>(*field);
    fromOffset = static_cast<size_t>(*offset);
  }

  // The page's pieces: at most pieces_per_page of them, and no more than
  // the reply limit takes once their texts are escaped. The frame of the
  // page (with room for any cursor) and of each part count too.
  constexpr std::string_view kPageFrame = R"({"next":,"parts":[]})";
  constexpr size_t kCursorRoom = 64;
  const size_t perPage = std::max<size_t>(1, options.pieces_per_page);
  std::vector<contentPiece> page;
  size_t used = kPageFrame.size() + kCursorRoom;
  size_t f = fromField;
  size_t offset = fromOffset;
  bool more = false;
  while (f < fields.size()) {
    if (page.size() == perPage) {
      more = true;
      break;
    }
    const std::string& body = *fields[f].body;
    const size_t frame = partFrame(fields[f], offset) + (page.empty() ? 0 : 1);
    const size_t room = used + frame < kMaxReplyBytes ? kMaxReplyBytes - used - frame : 0;
    const quotedPiece cut = quotedPieceEnd(body, offset, options.piece_bytes, room);
    if (!page.empty() && used + frame + cut.quoted_bytes > kMaxReplyBytes) {
      more = true;
      break;
    }
    page.push_back(contentPiece{f, offset, cut.end});
    used += frame + cut.quoted_bytes;
    offset = cut.end;
    if (offset == body.size()) {
      ++f;
      offset = 0;
    }
  }
  std::string next =
      more ? quoted(fmt::format("{}{}:{}", kPiecesToken, f, offset)) : std::string("null");

  // Written as the reader takes it: each piece's text escaped a little at a
  // time from the shared field.
  return PiecewiseJson(
      200, used,
      [fields = std::move(fields), page = std::move(page), next = std::move(next), started = false,
       piece = size_t{0}, at = std::optional<size_t>()](std::string& out) mutable {
        if (!started) {
          out += R"({"next":)";
          out += next;
          out += R"(,"parts":[)";
          started = true;
        }
        if (piece == page.size()) {
          out += "]}";
          return false;
        }
        const contentPiece& p = page[piece];
        const contentField& field = fields[p.field];
        if (!at) {
          if (piece > 0) out += ',';
          fmt::format_to(std::back_inserter(out),
                         R"({{"complete":{},"encoding":"utf8","entry_id":{},"field":{},)"
                         R"("offset_bytes":{},"text":")",
                         p.end == field.body->size(), quoted(field.entry), quoted(field.name),
                         p.offset);
          at = p.offset;
        }
        at = AppendEscapedPiece(out, *field.body, *at, p.end);
        if (*at == p.end) {
          out += "\"}";
          ++piece;
          at.reset();
        }
        return true;
      });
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
