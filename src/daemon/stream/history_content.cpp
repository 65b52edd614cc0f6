// Content that the daemon keeps out of its history replies and tool events
// and sends by reference: fetched in batches, checked piece by piece, put
// back into the entries before they become events. Also the history page
// reads, where hydration is used first.
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "daemon/core/chat.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/pagination.hpp"
#include "daemon/stream/detail/history.hpp"
#include "daemon/stream/history.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/reader.hpp"
#include "platform/utf8.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

namespace {

// One page of the content endpoint. Its parts are checked by the walk (not
// by the reply decoding), so a page without them is that walk's field error.
struct contentBatchReply {
  std::optional<std::string> Next;
  std::optional<std::vector<protocol::EntryContentBatchPart>> Parts;
};
template <typename R = contentBatchReply>
constexpr auto JsonFields(const contentBatchReply*) {
  using namespace json;
  return Fields("daemon.contentBatchReply", Field(&R::Next, "next", MayBeNull),
                Field(&R::Parts, "parts", AbsentOrNull));
}

// Reads one page of content for a comma-separated list of entry identifiers. The request builder
// holds its own copies of the session and parameters, while the body callback fills the local page
// by reference.
Result<fetchedPage<contentBatchReply>> fetchContentPage(const Context& ctx, Connection* conn,
                                                        std::string_view sessionID,
                                                        const std::string& entries,
                                                        const pageCursor& cursor) {
  operation op;
  op.Name = "read history content";
  op.Endpoint = &protocol::kGetHistoryContentBatch;
  op.Policy = retryIdempotent;
  op.BuildRequest = [session = std::string(sessionID),
                     params = protocol::GetHistoryContentBatchParams{entries, cursor}](
                        std::string_view base, std::string) {
    return protocol::NewGetHistoryContentBatchRequest(base, session, &params);
  };
  fetchedPage<contentBatchReply> page;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        // Strict: every piece must carry all of its members.
        return json::Decode(body, page.page);
      },
      op);
  if (err) return err;
  page.next = page.page.Next;
  return page;
}

// The progress of one field while its pieces arrive.
struct fieldProgress {
  // Bytes taken so far, and so the only offset at which the field's next piece may start.
  size_t received = 0;
  // Set from the latest piece; once true, a further piece for the field is an error.
  bool complete = false;
};

// The entry identifier that a tool content URL names, or nothing when the
// URL is not a history entry of this session.
std::optional<std::string> toolContentEntry(const boost::urls::url_view& u,
                                            std::string_view sessionID) {
  // The reference has to be a bare path on the daemon itself. For session s1,
  // /sessions/s1/history/e7 yields e7, while a path with a further segment after e7 yields
  // nothing.
  if (u.has_scheme() || u.has_authority() || u.has_query()) return std::nullopt;
  std::string prefix = "/sessions/";
  protocol::AppendPathSegment(prefix, sessionID);
  prefix += "/history/";
  const std::string_view path = u.encoded_path();
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  auto segments = u.segments();
  if (segments.empty()) return std::nullopt;
  // The segments are percent-decoded, unlike the encoded path above. An escaped a%2Fb has no slash
  // in rest but decodes to a/b, so the slash is looked for again on the decoded name.
  std::string entry = *std::prev(segments.end());
  if (entry.empty() || entry.find('/') != std::string::npos) return std::nullopt;
  return entry;
}

bool validJSON(std::string_view bytes) { return !json::Validate(bytes); }

}  // namespace

// Fetches the content of several entries in one paged walk and joins its pieces by entry and
// field. The result is all or nothing: a bad identifier, a piece out of order or a field left open
// fails the whole call. The limit on the number of entries counts duplicates too.
Result<entryContents> readEntryContents(const Context& ctx, Connection* conn,
                                        std::string_view sessionID,
                                        const std::vector<std::string>& entryIDs) {
  if (entryIDs.size() > kMaxContentEntries) return newResponseFieldError("content entries");
  std::vector<std::string_view> unique;
  std::set<std::string_view> requested;
  for (const std::string& id : entryIDs) {
    if (id.empty() || id.size() > kMaxContentEntryIDBytes) {
      return newResponseFieldError("content entries");
    }
    // Keeps the first of each identifier in the order given, so a, b, a is requested as "a,b". The
    // views point into entryIDs, which outlives them.
    if (requested.insert(id).second) unique.push_back(id);
  }
  std::string joined;
  for (std::string_view id : unique) {
    if (!joined.empty()) joined += ',';
    joined += id;
  }

  entryContents contents;
  // Keyed by entry and field and kept across pages, so pieces of different fields may alternate as
  // long as each field's own pieces are in order.
  std::map<std::pair<std::string, std::string>, fieldProgress> progress;
  int64_t total = 0;
  Error err = walkPages<contentBatchReply>(
      [&](const pageCursor& cursor) {
        return fetchContentPage(ctx, conn, sessionID, joined, cursor);
      },
      [&](contentBatchReply& page) -> Error {
        if (!page.Parts) return newResponseFieldError("content parts");
        for (protocol::EntryContentBatchPart& part : *page.Parts) {
          // A piece for an entry that was not asked for fails the read instead of being added to
          // the contents.
          if (part.Field.empty() || part.Encoding != "utf8" || !requested.contains(part.EntryID)) {
            return newResponseFieldError("content part");
          }
          // A field seen for the first time starts with 0 bytes received, so its first piece must
          // have offset 0. After "abc" the next offset must be 3; 2 would overlap and 4 would
          // leave a gap. The sign is tested before the cast, which would turn -1 into a huge size.
          fieldProgress& field = progress[{part.EntryID, part.Field}];
          if (field.complete || part.OffsetBytes < 0 ||
              static_cast<size_t>(part.OffsetBytes) != field.received) {
            return newResponseFieldError("content byte offset");
          }
          // Each piece is checked on its own, so a character of several bytes may not be split
          // between two pieces.
          if (!ValidUTF8(part.Text)) return newResponseFieldError("content UTF-8");
          // The sum runs over all entries, fields and pages, and is tested before the piece is
          // appended, so contents never grows past the limit.
          total += static_cast<int64_t>(part.Text.size());
          if (total > kMaxEntryContentBytes) {
            return New("entry content exceeds the client display limit");
          }
          std::string& bytes = contents[part.EntryID][part.Field];
          bytes += part.Text;
          field.received = bytes.size();
          field.complete = part.Complete;
        }
        return {};
      },
      "repeated content page");
  if (err) return err;
  // Only after the last page can a field be judged cut short. An entry for which no piece came has
  // no record here and is simply absent from the result.
  for (const auto& [key, field] : progress) {
    if (!field.complete) return newResponseFieldError("incomplete content field");
  }
  return contents;
}

Result<std::map<std::string, std::string>> ReadEntryContent(const Context& ctx, Connection* conn,
                                                            std::string_view sessionID,
                                                            std::string_view entryID) {
  VELTRA_ASSIGN_OR_RETURN(entryContents contents,
                          readEntryContents(ctx, conn, sessionID, {std::string(entryID)}));
  auto found = contents.find(std::string(entryID));
  if (found == contents.end()) return std::map<std::string, std::string>();
  return std::move(found->second);
}

// Works in three steps: list the entries that hold fetchable references, read their content with
// one call, then replace the parts in a copy. Entries keep their number and order, so the listed
// indexes also fit the copy.
Result<std::vector<historyEntry>> hydrateHistory(const Context& ctx, Connection* conn,
                                                 std::string_view sessionID,
                                                 const std::vector<historyEntry>& entries) {
  // The reference parts to replace, by entry index; image content is never
  // fetched.
  std::vector<std::pair<size_t, std::vector<std::string>>> listed;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].parts) continue;
    std::vector<std::string> fields;
    for (const historyPart& part : *entries[i].parts) {
      if (part.Kind != "reference") continue;
      // A reference part without its Reference is listed under the empty name. No fetched field
      // can have that name, because readEntryContents refuses it, so such a part ends in an error
      // below.
      const std::string field = part.Reference ? part.Reference->Field : std::string();
      if (!field.starts_with("image-")) fields.push_back(field);
    }
    if (!fields.empty()) listed.emplace_back(i, std::move(fields));
  }
  // Without anything to fetch, no request is made.
  if (listed.empty()) return entries;

  std::vector<std::string> ids;
  ids.reserve(listed.size());
  for (const auto& [index, fields] : listed) ids.push_back(entries[index].wire.ID);
  VELTRA_ASSIGN_OR_RETURN(entryContents contents, readEntryContents(ctx, conn, sessionID, ids));

  std::vector<historyEntry> out = entries;
  // A shared empty map lets fetched be a reference in both cases, without copying the content. An
  // entry with nothing fetched then fails at its first listed field.
  static const std::map<std::string, std::string> kNone;
  for (const auto& [index, fields] : listed) {
    historyEntry& entry = out[index];
    auto found = contents.find(entry.wire.ID);
    const std::map<std::string, std::string>& fetched =
        found == contents.end() ? kNone : found->second;
    for (const std::string& field : fields) {
      if (!fetched.contains(field)) return newResponseFieldError("referenced content size");
    }
    // The parts are known to exist here, since entries without them were never listed.
    for (historyPart& part : *entry.parts) {
      if (part.Kind != "reference") continue;
      if (part.Reference && part.Reference->Field.starts_with("image-")) continue;
      VELTRA_ASSIGN_OR_RETURN(part, expandReference(fetched, part));
    }
  }
  return out;
}

// Builds the part that takes a reference's place. The length must equal the promised byte count,
// and the field name picks the kind: text and trace become parts of their own, and any other name
// becomes a json part with that field. A "result" of 4 bytes holding "ok" with its quotes becomes
// a json part that applyHistoryJSONPart later unquotes.
Result<historyPart> expandReference(const std::map<std::string, std::string>& fields,
                                    const historyPart& reference) {
  const std::string field = reference.Reference ? reference.Reference->Field : std::string();
  auto found = fields.find(field);
  if (found == fields.end() || !reference.Reference ||
      static_cast<int64_t>(found->second.size()) != reference.Reference->Bytes) {
    return newResponseFieldError("referenced content size");
  }
  const std::string& bytes = found->second;
  historyPart out;
  // Text returns before the JSON check because it is plain text, not a JSON value.
  if (field == "text") {
    out.Kind = "text";
    out.Text = bytes;
    return out;
  }
  if (!validJSON(bytes)) return newResponseFieldError("referenced JSON");
  if (field == "trace") {
    out.Kind = "trace";
    out.Trace.text = bytes;
    return out;
  }
  out.Kind = "json";
  out.Field = field;
  out.Value.text = bytes;
  return out;
}

// Completes a tool event whose content was sent by reference. Without a reference, the payload
// must already be marked complete; otherwise it is an error.
Error eventContentReader::hydrateTool(toolEventData& payload) const {
  if (!payload.Reference) {
    if (payload.ContentComplete) return {};
    return newResponseFieldError("incomplete tool content");
  }
  const protocol::ContentReference& ref = *payload.Reference;
  auto parsed = boost::urls::parse_uri_reference(ref.URL);
  if (!parsed) return Errorf("parse tool content reference: {}", parsed.error().message());
  std::optional<std::string> entry = toolContentEntry(*parsed, session);
  // The entry must belong to the reader's own session, since the read below uses that session and
  // not one taken from the URL.
  if (!entry) return newResponseFieldError("tool content reference");

  VELTRA_ASSIGN_OR_RETURN(auto fields, ReadEntryContent(ctx, conn, session, *entry));
  auto named = fields.find(ref.Field);
  // Only the field that the reference names has a promised size to compare with.
  if (named == fields.end() || static_cast<int64_t>(named->second.size()) != ref.Bytes) {
    return newResponseFieldError("tool content size");
  }
  if (ref.Field != "arguments" && ref.Field != "result" && ref.Field != "trace") {
    return newResponseFieldError("tool content field");
  }
  if (!validJSON(named->second)) return newResponseFieldError("tool content JSON");
  // The entry's other tool fields came with the same read, so all three are filled from it. A
  // field that was not sent leaves the payload's value as it is.
  for (auto [name, slot] :
       {std::pair{"arguments", &payload.Arguments}, std::pair{"result", &payload.Result},
        std::pair{"trace", &payload.Trace}}) {
    auto got = fields.find(name);
    if (got == fields.end()) continue;
    if (!validJSON(got->second)) return newResponseFieldError("tool content JSON");
    slot->text = std::move(got->second);
  }
  // Changed only after every field has passed, so a failed call keeps its reference, and a
  // repeated call after success returns at once.
  payload.Reference.reset();
  payload.ContentComplete = true;
  return {};
}

Result<protocol::HistoryPage> readHistory(const Context& ctx, Connection* conn,
                                          std::string_view sessionID,
                                          const protocol::GetHistoryParams& query) {
  operation op;
  op.Name = "read history";
  op.Endpoint = &protocol::kGetHistory;
  op.Policy = retryIdempotent;
  op.BuildRequest = [session = std::string(sessionID), query](std::string_view base, std::string) {
    return protocol::NewGetHistoryRequest(base, session, &query);
  };
  protocol::HistoryPage page;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        if (Error decodeErr = decodeRequired(body, page)) {
          // Without its items the reply is not a history page at all.
          Result<json::Document> doc = json::Parse(body);
          // The body is parsed again only after a failed decode, to report missing or null items
          // as a "history" field error; any other failure keeps the decoder's own error.
          if (doc.ok() && doc->Root().IsObject()) {
            std::optional<json::Value> items = doc->Root().Find("items");
            if (!items || items->IsNull()) return newResponseFieldError("history");
          }
          return decodeErr;
        }
        // A page longer than the largest limit that can be requested, or a negative high water, is
        // refused even though it decoded.
        if (page.Items.size() > static_cast<size_t>(kMaxHistoryPageEntries) || page.HighWater < 0) {
          return newResponseFieldError("history");
        }
        return {};
      },
      op);
  if (err) return err;
  return page;
}

// The order is fixed: read, decode the parts, fetch what they refer to, then convert. Conversion
// refuses a reference other than an image's, so hydration has to come first.
Result<HistoryPage> historyPage(const Context& ctx, Connection* conn, std::string_view sessionID,
                                protocol::GetHistoryParams query, int64_t limit) {
  // A limit of 0 or less becomes 1, and 500 becomes 200.
  query.Limit = std::clamp<int64_t>(limit, 1, kMaxHistoryPageEntries);
  VELTRA_ASSIGN_OR_RETURN(protocol::HistoryPage wire, readHistory(ctx, conn, sessionID, query));
  HistoryPage page;
  page.More = wire.Older.has_value();
  page.Older = wire.Older.value_or("");
  // Read here because the items are moved away by the decoding that follows.
  if (!wire.Items.empty()) page.Before = wire.Items.front().Position;
  VELTRA_ASSIGN_OR_RETURN(std::vector<historyEntry> entries,
                          decodeHistoryEntries(std::move(wire.Items)));
  VELTRA_ASSIGN_OR_RETURN(entries, hydrateHistory(ctx, conn, sessionID, entries));
  VELTRA_ASSIGN_OR_RETURN(page.Events, historyEvents(entries));
  return page;
}

// Sets only the position; historyPage adds the clamped limit, as it does for HistoryWindow.
Result<HistoryPage> History(const Context& ctx, const ChatClient& chat, int64_t before, int limit) {
  protocol::GetHistoryParams query;
  if (before > 0) query.Before = before;
  return historyPage(ctx, chat.Conn(), chat.SessionID(), std::move(query), limit);
}

Result<HistoryPage> HistoryWindow(const Context& ctx, const ChatClient& chat, std::string_view view,
                                  int limit) {
  protocol::GetHistoryParams query;
  if (!view.empty()) query.View = std::string(view);
  return historyPage(ctx, chat.Conn(), chat.SessionID(), std::move(query), limit);
}

}  // namespace veltra::daemon
