/*
 * Answers GET /sessions in three ways: as a live event stream, as a page of a family, or through
 * the plain list route taken over from the sessions family. Tests and the feed change the shared
 * state under mu_, and open streams wait on changed_ for new batches or for the hold to end.
 * Published batches sit in a bounded window with a running count of those dropped, so each stream
 * needs only one number to know what it has sent. Functions ending in Locked expect the caller to
 * hold mu_. Network writes are done without it, so a slow reader does not block publishers.
 */
#include "testdaemon/collections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/json/writer.hpp"
#include "platform/rfc3339.hpp"
#include "testdaemon/control_json.hpp"
#include "testdaemon/registry.hpp"
#include "testdaemon/sessions.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<SessionCollections> kCollectionsRegistered(
    "collections",
    [](Families& f) {
      // It takes GET /sessions over from the sessions family (and hands plain
      // list requests back), so the sessions family's routes come first.
      Sessions& sessions = f.Get<Sessions>();
      auto collections = std::make_unique<SessionCollections>();
      // Watched from the start, so changes in the sessions reach the collection stream without any
      // call from a test.
      collections->Watch(sessions, f.Get<SessionEvents>());
      return collections;
    },
    [](SessionCollections& c, std::vector<FamilyRoute>& earlier) { return c.Routes(earlier); });
}  // namespace

namespace {

// Both the largest limit a request may ask for and the one used when it names none.
constexpr size_t kMaxFamilyLimit = 200;
// Page cursors are this prefix and a page number counted from 0, so "p2" is the third page.
constexpr std::string_view kPagePrefix = "p";

std::string optionalQuoted(const std::optional<std::string>& s) {
  return s ? quoted(*s) : std::string("null");
}

// Digits only, with no sign or space. Nine digits at most keep the value at or below 999999999, so
// the sum cannot overflow. Leading zeros pass: "007" gives 7.
std::optional<size_t> parseCount(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// Lowers ASCII letters by hand, so the result does not depend on the locale. It looks for a
// substring, so the type is also found in a list such as "text/html, Text/Event-Stream".
bool wantsEventStream(const ServerRequest& request) {
  std::string accept(request.Header("Accept"));
  std::transform(accept.begin(), accept.end(), accept.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return accept.find("text/event-stream") != std::string::npos;
}

}  // namespace

// Changes the caller's vector: the list route has to leave it, as the route returned here has the
// same method and pattern. The handlers capture this, so the object must outlive the routes.
std::vector<FamilyRoute> SessionCollections::Routes(std::vector<FamilyRoute>& earlier) {
  auto plain = std::find_if(earlier.begin(), earlier.end(), [](const FamilyRoute& r) {
    return r.method == "GET" && r.pattern == "/sessions";
  });
  if (plain != earlier.end()) {
    // Moved out before the erase, which shifts later routes into its place.
    plain_list_ = std::move(*plain);
    earlier.erase(plain);
  }
  return {
      {"GET", "/sessions",
       [this](ServerRequest& r, const FaultPlan& plan) { return list(r, plan); }, 0},
      {"PUT", "/testdaemon/families/{root}",
       [this](ServerRequest& r, const FaultPlan&) { return putFamily(r); }},
      {"POST", "/testdaemon/mail",
       [this](ServerRequest& r, const FaultPlan&) { return postMail(r); }},
  };
}

// ---- the collection stream ----------------------------------------------------------------------

void SessionCollections::Queue(std::vector<std::string> events) {
  std::scoped_lock lock(mu_);
  // Batches are never taken out again. Each stream request copies the list as it stands, so a
  // batch queued later does not reach streams already open.
  queued_.push_back(std::move(events));
}

void SessionCollections::Publish(std::vector<std::string> events) {
  std::scoped_lock lock(mu_);
  publishLocked(std::move(events));
}

// published_base_ plus the window's size is the number of batches ever published, and dropping
// from the front does not change it. With a window of 2, a third batch leaves base 1 and size 2,
// still 3 in all. Streams compare their own position with that sum.
void SessionCollections::publishLocked(std::vector<std::string> events) {
  published_.push_back(std::move(events));
  while (published_.size() > published_window_) {
    published_.pop_front();
    ++published_base_;
  }
  changed_.notify_all();
}

void SessionCollections::SetPublishedWindow(size_t batches) {
  std::scoped_lock lock(mu_);
  // At least 1, so the newest batch survives its own publishing. A smaller window takes effect at
  // the next publish, which does the trimming.
  published_window_ = std::max<size_t>(1, batches);
}

void SessionCollections::SetHold(bool hold) {
  {
    std::scoped_lock lock(mu_);
    hold_ = hold;
  }
  // Waiting streams test hold_ in their wait condition, so they must be woken to see that they may
  // end.
  changed_.notify_all();
}

void SessionCollections::SetIdleComment(std::chrono::milliseconds every) {
  {
    std::scoped_lock lock(mu_);
    idle_comment_ = every;
  }
  changed_.notify_all();
}

void SessionCollections::Script(std::vector<StreamStep> steps) {
  std::scoped_lock lock(mu_);
  // Each script serves one stream request, in the order they were added.
  scripts_.push_back(std::move(steps));
}

std::vector<std::string> SessionCollections::StreamQueries() const {
  std::scoped_lock lock(mu_);
  return stream_queries_;
}

int SessionCollections::OpenStreams() const {
  std::scoped_lock lock(mu_);
  return open_;
}

// ---- family pages ------------------------------------------------------------------------------

void SessionCollections::SetFamily(const std::string& root, std::string revision,
                                   std::vector<std::string> rows) {
  std::scoped_lock lock(mu_);
  // Creates the family or replaces its revision and rows. Pages set with SetFamilyPages are kept,
  // and familyPage prefers them to the rows.
  Family& f = families_[root];
  f.revision = std::move(revision);
  f.rows = std::move(rows);
}

void SessionCollections::SetFamilyPageSize(size_t rows) {
  std::scoped_lock lock(mu_);
  page_size_ = rows;
}

void SessionCollections::SetFamilyPages(const std::string& root, std::vector<std::string> pages) {
  std::scoped_lock lock(mu_);
  // Creates the family if there is none, with an empty revision and no rows; neither is used while
  // pages are set.
  families_[root].pages = std::move(pages);
}

std::vector<std::string> SessionCollections::FamilyQueries() const {
  std::scoped_lock lock(mu_);
  return family_queries_;
}

// ---- helpers -----------------------------------------------------------------------------------

std::string SessionCollections::Frame(const std::vector<std::string>& events) {
  // The blank line ends the event for an event-stream reader. The events go in as they are, so
  // each must be JSON on a single line: a raw newline would break the data line apart.
  return fmt::format("data: {{\"events\":[{}]}}\n\n", fmt::join(events, ","));
}

std::string SessionCollections::Event(std::string_view type, std::string_view data) {
  // Only the type is quoted. data must already be JSON, as it is inserted unchanged.
  return fmt::format(R"({{"type":{},"data":{}}})", quoted(type), data);
}

std::string SessionCollections::Activity() {
  return fmt::format(R"({{"latest_answer":null,"latest_input":null,"lines":[],"observed_at":{},)"
                     R"("output_scalars":0,"output_utf8_bytes":0}})",
                     quoted(FormatRFC3339(std::chrono::system_clock::now())));
}

std::string SessionCollections::Summary(const AgentRow& row) {
  // The sequence counts only together with a generation; without one the cursor is null whatever
  // the sequence says.
  const std::string cursor = row.generation ? fmt::format(R"({{"generation":{},"sequence":{}}})",
                                                          quoted(*row.generation), row.sequence)
                                            : std::string("null");
  // Derived from the phase to keep the status consistent: an idle row has no run, and row "kid" in
  // another phase has "run-kid".
  const std::string run = row.phase == "idle" ? "null" : quoted("run-" + row.id);
  // current_progress goes in raw and must be a JSON array, while strings pass through quoted. An
  // empty root_id means that the row is its own root, so its id is used.
  return fmt::format(
      R"({{"activity":{activity},"activity_at":null,"address":{address},"automatic_name":"",)"
      R"("closed":{closed},"created_at":null,"current_progress":{progress},"cursor":{cursor},)"
      R"("depth":{depth},"effort":null,"fast":false,"id":{id},)"
      R"("location":{{"host":null,"label":null,"path":"/work","user":null}},"model":null,)"
      R"("name":{name},"parent_id":{parent},)"
      R"("preferences":{{"archived":false,"opens":0,"pin_order":null,"pinned":false}},)"
      R"("preview":{{"text":"","transcript_count":0,"truncated":false}},"provider_profile":null,)"
      R"("role":{role},"root_id":{root},"started_by":null,)"
      R"("status":{{"blocking_reason":null,"interrupt_requested":false,"phase":{phase},)"
      R"("run_id":{run}}},"workspace":"/work"}})",
      fmt::arg("activity", Activity()), fmt::arg("address", optionalQuoted(row.address)),
      fmt::arg("closed", row.closed ? "true" : "false"), fmt::arg("progress", row.current_progress),
      fmt::arg("cursor", cursor), fmt::arg("depth", row.depth), fmt::arg("id", quoted(row.id)),
      fmt::arg("name", quoted(row.name)), fmt::arg("parent", optionalQuoted(row.parent_id)),
      fmt::arg("role", quoted(row.parent_id ? "child" : "root")),
      fmt::arg("root", quoted(row.root_id.empty() ? row.id : row.root_id)),
      fmt::arg("phase", quoted(row.phase)), fmt::arg("run", run));
}

// ---- endpoint ----------------------------------------------------------------------------------

ServerResponse SessionCollections::list(ServerRequest& request, const FaultPlan& plan) {
  // The order decides: a request that accepts an event stream gets the stream even if it also has
  // a family_id.
  if (wantsEventStream(request)) return stream(request);
  if (auto root = request.Query("family_id")) return familyPage(request, std::string(*root));
  std::optional<FamilyRoute> plain;
  {
    // The route is copied so that its handler runs without mu_. The sessions family calls the
    // change observer under its own lock, and that observer takes mu_, so calling the handler with
    // mu_ held could lock in the opposite order.
    std::scoped_lock lock(mu_);
    plain = plain_list_;
  }
  if (plain) return plain->handler(request, plan);
  return ServerResponse::Problem(404, "not_found", "no resource at this path");
}

ServerResponse SessionCollections::familyPage(const ServerRequest& request,
                                              const std::string& root) {
  size_t limit = kMaxFamilyLimit;
  if (auto l = request.Query("limit")) {
    auto n = parseCount(*l);
    if (!n || *n < 1 || *n > kMaxFamilyLimit) {
      return ServerResponse::Problem(400, "invalid_request", "limit must be from 1 to 200");
    }
    limit = *n;
  }
  size_t page = 0;
  // No cursor means page 0, the same as "p0". A missing prefix or a bad number is refused.
  if (auto next = request.Query("next")) {
    auto n = next->starts_with(kPagePrefix) ? parseCount(next->substr(kPagePrefix.size()))
                                            : std::nullopt;
    if (!n) return ServerResponse::Problem(400, "invalid_cursor", "unknown page cursor");
    page = *n;
  }

  std::scoped_lock lock(mu_);
  // Recorded once limit and next have parsed, so FamilyQueries includes requests refused below for
  // their scope or root but not those refused above.
  family_queries_.push_back(request.raw_query);
  if (request.Query("scope").value_or("") != "all") {
    return ServerResponse::Problem(400, "invalid_request", "a family query needs scope all");
  }
  auto it = families_.find(root);
  if (it == families_.end()) {
    return ServerResponse::Problem(404, "session_not_found", "no family with this root");
  }
  const Family& f = it->second;
  // Here the cursor is an index into the given pages and one past the end is an error. The limit
  // has been checked but does not change the page.
  if (f.pages) {
    if (page >= f.pages->size()) {
      return ServerResponse::Problem(400, "invalid_cursor", "unknown page cursor");
    }
    return ServerResponse::Json(200, (*f.pages)[page]);
  }
  // With 5 rows, a page size of 2 and no limit, p1 covers rows 2 and 3 and names p2; p2 covers row
  // 4 and has next null. A page past the end is clamped to an empty one instead of an error.
  // Cursors hold page numbers, not row positions, so a client must keep its limit the same from
  // page to page.
  const size_t size = page_size_ == 0 ? limit : std::min(limit, page_size_);
  const size_t begin = std::min(f.rows.size(), page * size);
  const size_t end = std::min(f.rows.size(), begin + size);
  // Views into the stored rows, valid because mu_ is held until the response has been formatted.
  std::vector<std::string_view> rows(f.rows.begin() + static_cast<ptrdiff_t>(begin),
                                     f.rows.begin() + static_cast<ptrdiff_t>(end));
  const std::string next =
      end < f.rows.size() ? quoted(fmt::format("{}{}", kPagePrefix, page + 1)) : "null";
  return ServerResponse::Json(
      200, fmt::format(R"({{"family":{{"revision":{},"root_id":{}}},"items":[{}],"next":{}}})",
                       quoted(f.revision), quoted(root), fmt::join(rows, ","), next));
}

ServerResponse SessionCollections::stream(const ServerRequest& request) {
  std::optional<std::vector<StreamStep>> script;
  std::vector<std::vector<std::string>> queued;
  size_t published = 0;
  {
    // The queued batches and the published position are taken under one lock. A batch published
    // after this point but before the body starts writing is therefore still sent by the loop
    // below.
    std::scoped_lock lock(mu_);
    stream_queries_.push_back(request.raw_query);
    if (!scripts_.empty()) {
      script = std::move(scripts_.front());
      scripts_.erase(scripts_.begin());
    }
    queued = queued_;
    published = published_base_ + published_.size();
  }
  const http::Headers headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
  return ServerResponse::Stream(
      [this, script = std::move(script), queued = std::move(queued), published,
       headers](http::ResponseStream& out) {
        {
          std::scoped_lock lock(mu_);
          ++open_;
        }
        // Takes the stream off the count on each way out of the body. Its destructor locks mu_, so
        // mu_ must be free by then; the returns inside the wait below release their inner lock
        // first.
        struct closeCount {
          SessionCollections* self;
          ~closeCount() {
            std::scoped_lock lock(self->mu_);
            --self->open_;
          }
        } counted{this};
        if (out.WriteHead(200, headers)) return;
        // A script replaces everything after the head: no ready, no reset and no queued batches
        // unless its own bytes contain them.
        if (script) {
          for (const StreamStep& step : *script) {
            switch (step.kind) {
              case StreamStep::Kind::kWrite:
                if (out.Write(step.bytes)) return;
                break;
              case StreamStep::Kind::kCut:
                out.Abort();
                return;
              case StreamStep::Kind::kStall:
                // Keeps the connection open without sending anything until the wait on the
                // stream's context returns.
                out.context().Wait();
                return;
            }
          }
          return;
        }
        if (out.Write(Frame({Event("ready", "{}"), Event("reset", R"({"reason":"initial"})")}))) {
          return;
        }
        for (const std::vector<std::string>& batch : queued) {
          if (out.Write(Frame(batch))) return;
        }
        // The number of published batches this stream is past, on the same scale as
        // published_base_ plus the window's size. Batches from before the connection are thus
        // skipped.
        size_t sent = published;
        auto quietSince = std::chrono::steady_clock::now();
        for (;;) {
          std::vector<std::vector<std::string>> batches;
          bool comment = false;
          {
            std::unique_lock lock(mu_);
            const auto total = [&] { return published_base_ + published_.size(); };
            // Evaluated with mu_ held, as total and hold_ are shared. New batches, the end of the
            // hold, a client that left and a shutdown each end the wait.
            auto ready = [&] {
              return total() > sent || !hold_ || out.ClientGone() || out.ShuttingDown();
            };
            comment = WaitOrIdle(lock, changed_, ready, quietSince, idle_comment_);
            if (out.ClientGone() || out.ShuttingDown()) return;
            if (!comment) {
              // Reached with nothing new only when the hold is off. Batches still waiting are sent
              // first, and the next round then ends the stream here.
              if (total() <= sent) return;  // let go: end at a frame boundary
              // Take a window of 2 and three batches published since this stream last looked, with
              // sent 0: base is 1, so the first batch is gone and the stream overflows. With sent
              // 1 both kept batches can still be sent.
              if (sent < published_base_) {
                // What this reader missed is gone: it starts over.
                lock.unlock();
                (void)out.Write(Frame({Event("overflow", "{}")}));
                return;
              }
              // Copied so that the writes below run without mu_. The difference sent -
              // published_base_ is the index of the first unsent batch and cannot be negative
              // after the check above.
              batches.assign(published_.begin() + static_cast<ptrdiff_t>(sent - published_base_),
                             published_.end());
              sent = total();
            }
          }
          // A comment restarts the quiet time just as a batch does, so comments on an idle stream
          // stay a full interval apart.
          quietSince = std::chrono::steady_clock::now();
          // Ignored by the frame reader; it shows that the stream is alive.
          if (comment && out.Write(": idle\n\n")) return;
          for (const std::vector<std::string>& batch : batches) {
            if (out.Write(Frame(batch))) return;
          }
        }
      },
      200, headers);
}

}  // namespace veltra::testdaemon
