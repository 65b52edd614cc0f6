// What the collection stream publishes by itself: "invalidate" as sessions
// are created, renamed or deleted, "activity" as each turn starts and ends
// (at the session's "status" events, with the stream position of that
// event), and "mail" delivered between sessions.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/rfc3339.hpp"
#include "testdaemon/collections.hpp"
#include "testdaemon/control_json.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

namespace {

// The limits a client holds an activity record to.
constexpr size_t kFeedLines = 12;
// Counted in code points, not bytes. A code point takes at most four bytes in UTF-8, so 256 of
// them fit exactly into the 1024 bytes allowed below.
constexpr size_t kFeedLineChars = 256;
constexpr size_t kFeedLineBytes = 1024;
constexpr size_t kFeedRequestChars = 512;

// True for the second and later bytes of a UTF-8 character, which have the bit form 10xxxxxx. In
// "é" (C3 A9), A9 is a continuation byte and C3 is not.
bool feedContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// At most chars code points and bytes bytes of text, cut at a character.
std::string feedCut(std::string_view text, size_t chars, size_t bytes) {
  // end moves only over whole characters, so the cut never splits one. With "aé" and a limit of 2
  // bytes, "a" ends at 1 and "é" would end at 3, so the result is "a".
  size_t end = 0;
  size_t count = 0;
  while (end < text.size() && end < bytes) {
    size_t next = end + 1;
    while (next < text.size() && feedContinuation(static_cast<unsigned char>(text[next]))) ++next;
    // Both limits are tested before end moves: next is where the character would end, count how
    // many are already taken.
    if (next > bytes || count == chars) break;
    end = next;
    ++count;
  }
  return std::string(text.substr(0, end));
}

// Counts the bytes that start a character: "aé" has three bytes and gives 2.
size_t feedScalars(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !feedContinuation(static_cast<unsigned char>(c));
  }));
}

// Without a newline find returns npos, and substr then takes the whole text.
std::string feedFirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// The phases for which an activity event is published. A status with another phase is dropped by
// publishActivityLocked.
bool feedPhase(std::string_view phase) {
  for (std::string_view known :
       {"idle", "running", "preparing", "compacting", "generating", "interrupting"}) {
    if (phase == known) return true;
  }
  return false;
}

// A missing member and one that is not a string both give an empty string, so callers treat empty
// as absent.
std::string feedString(const json::Value& object, std::string_view key) {
  auto v = object.Find(key);
  std::string out;
  if (v && v->IsString()) v->AppendString(out);
  return out;
}

}  // namespace

// A session's activity as the daemon sums it up from its events.
struct SessionCollections::Feed {
  // Kept per session between events: noteMessageLocked fills it, publishActivityLocked writes it
  // out. The answer and input records are stored as finished JSON, so they can be inserted raw.
  struct sessionActivity {
    std::optional<std::pair<std::string, std::string>> request;  // input id, text
    std::optional<std::string> latest_input;                     // its JSON record
    std::optional<std::string> latest_answer;
    std::deque<std::pair<std::string, std::string>> lines;  // kind, text
    int64_t output_bytes = 0;
    int64_t output_scalars = 0;
  };
  // Not owned. Both stay null when SendMail made the Feed and Watch was never called, which is why
  // the destructor tests them.
  Sessions* sessions = nullptr;
  SessionEvents* events = nullptr;
  std::map<std::string, sessionActivity, std::less<>> activity;
  // The number behind the last generated mail id.
  int64_t mail = 0;
};

SessionCollections::SessionCollections() = default;

SessionCollections::~SessionCollections() {
  // Without a Feed, Watch never ran and there are no observers to take back.
  if (!feed_) return;
  // The observers are called under their families' locks, so once these
  // return none is running and none comes.
  if (feed_->sessions) feed_->sessions->OnChange({});
  if (feed_->events) feed_->events->OnPublish({});
}

void SessionCollections::Watch(Sessions& sessions, SessionEvents& events) {
  {
    // The lock ends before the observers are registered. They run under their families' locks and
    // then take mu_, so holding mu_ while calling into those families would reverse that order.
    std::scoped_lock lock(mu_);
    if (!feed_) feed_ = std::make_unique<Feed>();
    feed_->sessions = &sessions;
    feed_->events = &events;
  }
  // For ids ["a"] the urls are "/sessions" and "/sessions/a". The JSON is built before mu_ is
  // taken, so the lock covers only the shared state.
  sessions.OnChange([this](const std::vector<std::string>& ids, bool membership) {
    std::vector<std::string> urls{"/sessions"};
    for (const std::string& id : ids) urls.push_back("/sessions/" + id);
    std::string data;
    json::Writer w(data);
    w.BeginObject();
    w.Key("scope_dirty");
    w.Bool(membership);
    w.Key("session_ids");
    w.BeginArray();
    for (const std::string& id : ids) w.String(id);
    w.EndArray();
    w.Key("urls");
    w.BeginArray();
    for (const std::string& url : urls) w.String(url);
    w.EndArray();
    w.EndObject();
    std::scoped_lock lock(mu_);
    // A change of membership drops what was collected for these sessions, so a later message under
    // the same id starts with zero totals and no lines. Other changes keep it.
    if (membership) {
      for (const std::string& id : ids) feed_->activity.erase(id);
    }
    publishLocked({Event("invalidate", data)});
  });
  events.OnPublish([this](const std::string& session, std::string_view generation, int64_t sequence,
                          std::string_view type, std::string_view data) {
    // Other event types are dropped before the cost of parsing, and parsing itself is done outside
    // mu_.
    if (type != "message" && type != "status") return;
    auto doc = json::Parse(data);
    if (!doc.ok() || !doc->Root().IsObject()) return;
    std::scoped_lock lock(mu_);
    if (type == "message") {
      noteMessageLocked(session, doc->Root());
    } else {
      publishActivityLocked(session, generation, sequence, doc->Root());
    }
  });
}

// Needs mu_ held and feed_ set. Watch makes the Feed before it registers the observer that calls
// this.
void SessionCollections::noteMessageLocked(const std::string& session, const json::Value& data) {
  auto entry = data.Find("entry");
  if (!entry || !entry->IsObject()) return;
  const std::string kind = feedString(*entry, "kind");
  if (kind != "user" && kind != "assistant") return;
  std::string text;
  // Text parts are joined with nothing between them and other parts are skipped. A message without
  // text still counts: it gives a record of 0 bytes and an empty line.
  if (auto content = entry->Find("content"); content && content->IsArray()) {
    for (const json::Value& part : content->Elements()) {
      if (part.IsObject() && feedString(part, "kind") == "text") text += feedString(part, "text");
    }
  }
  Feed::sessionActivity& a = feed_->activity[session];
  // The size of the full text, whatever is cut from the copies kept for display.
  const auto bytes = static_cast<int64_t>(text.size());
  std::string record;
  json::Writer w(record);
  w.BeginObject();
  w.Key("bytes");
  w.Int(bytes);
  if (kind == "user") {
    const std::string input = feedString(*entry, "input_id");
    w.Key("input_id");
    w.String(input);
    w.Key("source");
    w.String("chat");
    w.EndObject();
    a.latest_input = std::move(record);
    // Passing the text's own size as byte limit leaves only the 512 code points to bind. A user
    // message without an input id updates latest_input but leaves the current request alone.
    if (!input.empty()) a.request.emplace(input, feedCut(text, kFeedRequestChars, text.size()));
  } else {
    w.Key("message_id");
    w.String(feedString(*entry, "id"));
    w.EndObject();
    a.latest_answer = std::move(record);
    // Totals over the session's assistant messages, while latest_answer holds only the newest.
    // User text is not counted.
    a.output_bytes += bytes;
    a.output_scalars += static_cast<int64_t>(feedScalars(text));
  }
  // Only the first line of the message is kept, cut to both limits. The oldest lines then go until
  // 12 are left.
  a.lines.emplace_back(kind == "user" ? "input" : "assistant",
                       feedCut(feedFirstLine(text), kFeedLineChars, kFeedLineBytes));
  while (a.lines.size() > kFeedLines) a.lines.pop_front();
}

// Needs mu_ held, as it reads the Feed and ends in publishLocked. The record combines the state
// gathered from earlier messages with the status event at hand.
void SessionCollections::publishActivityLocked(const std::string& session,
                                               std::string_view generation, int64_t sequence,
                                               const json::Value& status) {
  const std::string phase = feedString(status, "phase");
  if (!feedPhase(phase)) return;
  Feed::sessionActivity& a = feed_->activity[session];
  // Idle ends the request, and it is cleared before the record is written, so the idle event
  // itself already says current_request null. The latest input and answer, the lines and the
  // totals stay.
  if (phase == "idle") a.request.reset();
  std::string data;
  json::Writer w(data);
  w.BeginObject();
  w.Key("activity");
  w.BeginObject();
  w.Key("current_request");
  if (a.request) {
    w.BeginObject();
    w.Key("input_id");
    w.String(a.request->first);
    w.Key("text");
    w.String(a.request->second);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("latest_answer");
  // Raw, because the stored record is already JSON; String would quote it as text.
  a.latest_answer ? w.Raw(*a.latest_answer) : w.Null();
  w.Key("latest_input");
  a.latest_input ? w.Raw(*a.latest_input) : w.Null();
  w.Key("latest_progress");
  w.Null();
  w.Key("lines");
  w.BeginArray();
  for (const auto& [kind, text] : a.lines) {
    w.BeginObject();
    w.Key("kind");
    w.String(kind);
    w.Key("text");
    w.String(text);
    w.EndObject();
  }
  w.EndArray();
  w.Key("observed_at");
  w.String(FormatRFC3339(std::chrono::system_clock::now()));
  w.Key("output_scalars");
  w.Int(a.output_scalars);
  w.Key("output_utf8_bytes");
  w.Int(a.output_bytes);
  w.EndObject();
  w.Key("current_progress");
  w.BeginArray();
  w.EndArray();
  // The position of the status event that caused this record, not a count of the activity events.
  w.Key("cursor");
  w.BeginObject();
  w.Key("generation");
  w.String(generation);
  w.Key("sequence");
  w.Int(sequence);
  w.EndObject();
  w.Key("session_id");
  w.String(session);
  w.Key("status");
  w.BeginObject();
  w.Key("blocking_reason");
  auto blocking = status.Find("blocking_reason");
  // Copied through unchanged when it is an object; anything else becomes null.
  blocking && blocking->IsObject() ? w.Raw(blocking->Raw()) : w.Null();
  w.Key("compaction");
  w.Null();
  w.Key("interrupt_requested");
  auto interrupt = status.Find("interrupt_requested");
  // A missing or non-boolean member counts as false.
  w.Bool(interrupt && interrupt->IsBool() && interrupt->AsBool());
  w.Key("phase");
  w.String(phase);
  w.Key("run_id");
  const std::string run = feedString(status, "run_id");
  run.empty() ? w.Null() : w.String(run);
  w.EndObject();
  w.EndObject();
  publishLocked({Event("activity", data)});
}

// Works without Watch, since it makes the Feed itself when there is none.
std::string SessionCollections::SendMail(const Mail& mail) {
  std::string data;
  json::Writer w(data);
  std::scoped_lock lock(mu_);
  if (!feed_) feed_ = std::make_unique<Feed>();
  // Only generated ids advance the counter: two mails without an id and one with id "x" between
  // them become mail-1, x and mail-2.
  const std::string id = mail.id.empty() ? fmt::format("mail-{}", ++feed_->mail) : mail.id;
  w.BeginObject();
  w.Key("answer");
  w.Bool(mail.answer);
  w.Key("bytes");
  // The event carries the length of the text in bytes, not the text.
  w.Uint(mail.text.size());
  w.Key("external");
  w.Bool(mail.external);
  w.Key("kind");
  w.String(mail.kind);
  w.Key("mail_id");
  w.String(id);
  w.Key("notifies");
  w.Bool(mail.notifies);
  w.Key("receiver_session_id");
  w.String(mail.to);
  w.Key("sender_label");
  mail.label ? w.String(*mail.label) : w.Null();
  w.Key("sender_session_id");
  mail.from ? w.String(*mail.from) : w.Null();
  w.EndObject();
  // publishLocked and not Publish: mu_ is already held here, and std::mutex must not be locked
  // twice by one thread.
  publishLocked({Event("mail", data)});
  return id;
}

// POST /testdaemon/mail {"to", "from", "label", "kind", "text", "mail_id",
// "answer", "external", "notifies"}: mail delivered, as the daemon reports
// it on the collection stream.
ServerResponse SessionCollections::postMail(const ServerRequest& request) {
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return ServerResponse::Problem(422, "invalid_request", "the body must be a JSON object");
  }
  Mail mail;
  for (const json::Member& m : doc->Root().Members()) {
    std::string key;
    m.key.AppendString(key);
    Error err;
    // For members that may be null: null leaves the optional unset, and any other value must read
    // as a string. The string is made in place by emplace and filled there.
    auto nullable = [&](std::optional<std::string>& out) {
      if (m.value.IsNull()) return Error();
      return readString(m.value, key, out.emplace());
    };
    if (key == "to") {
      err = readString(m.value, key, mail.to);
    } else if (key == "from") {
      err = nullable(mail.from);
    } else if (key == "label") {
      err = nullable(mail.label);
    } else if (key == "kind") {
      err = readString(m.value, key, mail.kind);
    } else if (key == "text") {
      err = readString(m.value, key, mail.text);
    } else if (key == "mail_id") {
      err = readString(m.value, key, mail.id);
    } else if (key == "answer") {
      err = readBool(m.value, key, mail.answer);
    } else if (key == "external") {
      err = readBool(m.value, key, mail.external);
    } else if (key == "notifies") {
      err = readBool(m.value, key, mail.notifies);
    } else {
      err = Errorf("unknown member {}", key);
    }
    if (err) return ServerResponse::Problem(422, "invalid_request", err.Message());
  }
  // Also catches an explicit empty "to". Mail is sent only after all members have been read, so a
  // refused request publishes nothing.
  if (mail.to.empty()) {
    return ServerResponse::Problem(422, "invalid_request", "to: the receiving session is required");
  }
  // The doubled braces are literal ones for fmt, so a generated id gives a body like
  // {"mail_id":"mail-1"}.
  return ServerResponse::Json(200, fmt::format(R"({{"mail_id":{}}})", quoted(SendMail(mail))));
}

}  // namespace veltra::testdaemon
