/*
 * Serves paperclips as a declared page and as single resources, both drawn from items_. Each
 * public method and handler takes mu_ once and then calls the store, which does the numbering, the
 * validators and the record of writes. The page's actions describe the PATCH and DELETE requests
 * that the routes below accept, so binding names, body pointers and route paths have to agree. A
 * row carries the id and etag that those bindings point at.
 */
#include "testdaemon/paperclips.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "testdaemon/family_json.hpp"
#include "testdaemon/page_json.hpp"
#include "testdaemon/registry.hpp"

namespace veltra::testdaemon {

using http::ServerRequest;
using http::ServerResponse;

// The family registers itself with every test daemon (registry.hpp).
namespace {
const RegisterFamily<Paperclips> kPaperclipsRegistered("paperclips");
}  // namespace
namespace pj = pagejson;

namespace {

constexpr std::string_view kItems = "/extensions/paperclips/items";
constexpr std::string_view kTime = "2026-01-02T03:04:05Z";

std::string itemURL(const Paperclips::Item& item) { return fmt::format("{}/{}", kItems, item.id); }

// The id is written as a string, and version 1 gives the revision "r1". Both times are the same
// constant, so a change shows in the revision but never in updated_at.
std::string valueOf(const Paperclips::Item& item) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("created_at");
  w.String(kTime);
  w.Key("id");
  w.String(std::to_string(item.id));
  w.Key("message");
  w.String(item.message);
  w.Key("reply");
  w.String(item.reply);
  w.Key("resolution");
  w.String(item.resolution);
  w.Key("resolving_session_id");
  w.Null();
  w.Key("revision");
  w.String(fmt::format("r{}", item.version));
  w.Key("session_id");
  w.Null();
  w.Key("status");
  w.String(item.status);
  w.Key("suggestion");
  w.String("");
  w.Key("title");
  w.String(item.title);
  w.Key("topic");
  w.String("general");
  w.Key("updated_at");
  w.String(kTime);
  w.Key("workspace");
  w.Null();
  w.EndObject();
  return out;
}

// A change of one paperclip's status, with the form fields it takes.
pj::Action statusAction(std::string id, std::string label, std::string status,
                        std::vector<std::string> fields = {}) {
  pj::Action a(std::move(id), std::move(label),
               {"PATCH", std::string(kItems) + "/{item_id}", "patchPaperclips"});
  a.fields = std::move(fields);
  // Path and header bindings are keyed by plain name, body bindings by JSON pointer. "/id" and
  // "/resource/etag" point into the text that ResourceRow builds, so they must follow its layout.
  a.operation.path = {{"item_id", pj::Bind("row", "/id")}};
  a.operation.headers = {{"If-Match", pj::Bind("row", "/resource/etag")}};
  // Literal inserts its argument as raw JSON, so Str has to quote the status first: replied
  // becomes {"source":"literal","value":"replied"}.
  a.operation.body = {{"/status", pj::Literal(pj::Str(status))}};
  return a;
}

std::vector<pj::Action> pageActions() {
  pj::Action reply = statusAction("reply", "reply", "replied", {pj::Field("reply", "text", true)});
  // Adds to the status literal already in the body. The pointer "/reply" must match both the form
  // field's name and the member that patch reads.
  reply.operation.body.emplace_back("/reply", pj::Bind("form", "/reply"));
  pj::Action resolve =
      statusAction("resolve", "resolve", "resolved", {pj::Field("resolution", "text", false)});
  resolve.operation.body.emplace_back("/resolution", pj::Bind("form", "/resolution"));
  pj::Action dismiss = statusAction("dismiss", "dismiss", "dismissed");
  dismiss.confirmation = "Dismiss this paperclip?";
  pj::Action acknowledge = statusAction("acknowledge", "acknowledge", "acknowledged");
  // The id is "delete" while the label is "remove"; OmitActions compares ids, so only "delete"
  // leaves this one out.
  pj::Action remove("delete", "remove",
                    {"DELETE", std::string(kItems) + "/{item_id}", "deletePaperclips"});
  remove.confirmation = "Remove this paperclip?";
  remove.operation.path = {{"item_id", pj::Bind("row", "/id")}};
  remove.operation.headers = {{"If-Match", pj::Bind("row", "/resource/etag")}};
  return {reply, resolve, dismiss, acknowledge, remove};
}

}  // namespace

std::string Paperclips::PageCommand() {
  // Has no bindings, because the page's GET takes no parameters. The path must stay that of the
  // page route.
  pj::Operation op("GET", std::string(kItems), "listPaperclips");
  return pj::HTTPCommand("paperclips", "/paperclips", "read", "Notes the agents left for you", {},
                         op);
}

int64_t Paperclips::Add(std::string title, std::string message, std::string status) {
  std::scoped_lock lock(mu_);
  Item item;
  item.title = std::move(title);
  item.message = std::move(message);
  item.status = std::move(status);
  // The store assigns the number. It is copied out of the stored item while the lock is still
  // held.
  return items_.Add(std::move(item)).id;
}

void Paperclips::Touch(int64_t id) {
  std::scoped_lock lock(mu_);
  // Makes a validator that a client already holds stale, so its next write under If-Match is
  // refused.
  items_.Touch(id);
}

void Paperclips::OmitActions(std::vector<std::string> ids) {
  std::scoped_lock lock(mu_);
  // Replaces the earlier list instead of adding to it, so an empty list brings all actions back.
  // Only the page changes; the routes still accept the requests.
  omitted_ = std::move(ids);
}

std::optional<Paperclips::Item> Paperclips::Find(int64_t id) const {
  std::scoped_lock lock(mu_);
  const Item* item = items_.Find(id);
  // Returns a copy, since the pointer into the store may be used only under the lock.
  return item ? std::optional<Item>(*item) : std::nullopt;
}

std::string Paperclips::ETag(int64_t id) const {
  std::scoped_lock lock(mu_);
  return items_.ETag(id);
}

std::vector<ExtensionWrite> Paperclips::Writes() const {
  std::scoped_lock lock(mu_);
  return items_.Writes();
}

// The caller must hold mu_. It asks items_ for the validator because the public ETag would lock
// the same mutex again, which std::mutex does not allow.
std::string Paperclips::changeLocked(const Item& item) const {
  return fmt::format(R"({{"notification":{{"code":null,"detail":null,"state":"sent"}},)"
                     R"("resource":{{"etag":{},"url":{},"value":{}}}}})",
                     pj::Str(items_.ETag(item)), pj::Str(itemURL(item)), valueOf(item));
}

ServerResponse Paperclips::page(const ServerRequest&) {
  std::scoped_lock lock(mu_);
  std::vector<std::string> rows;
  for (const auto& [id, item] : items_.Items()) {
    // A paperclip without a title shows its message as the row's text, so the message then appears
    // twice, as text and as detail.
    rows.push_back(pj::ResourceRow(std::to_string(id),
                                   item.title.empty() ? item.message : item.title, item.status,
                                   item.message, items_.ETag(item), itemURL(item), valueOf(item)));
  }
  std::vector<std::string> actions;
  for (const pj::Action& a : pageActions()) {
    if (std::find(omitted_.begin(), omitted_.end(), a.id) == omitted_.end()) {
      actions.push_back(pj::ActionText(a));
    }
  }
  return ServerResponse::Json(
      200, pj::PageReply("Paperclips", "Notes the agents left for you", rows, actions));
}

ServerResponse Paperclips::create(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  auto message = StringMember(request.body, "message");
  if (!message || message->empty()) {
    // The refusal goes through Recorded as well, so Writes also reports requests that stored
    // nothing.
    return items_.Recorded(
        request, ServerResponse::Problem(400, "invalid_request", "a paperclip needs a message"));
  }
  Item item;
  item.title = StringMember(request.body, "title").value_or("");
  item.message = *message;
  item.status = "open";
  // The local item is moved from here; the reply must use stored, which has the assigned number.
  const Item& stored = items_.Add(std::move(item));
  return items_.Recorded(request, ServerResponse::Json(201, changeLocked(stored)));
}

ServerResponse Paperclips::get(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  return items_.Get(request, valueOf);
}

ServerResponse Paperclips::patch(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  return items_.Patch(
      request,
      [](Item& item, const json::Value& patch) {
        // A member that is absent keeps its old value: {"status":"replied","reply":"ok"} leaves
        // resolution alone. The status is taken as sent, without a check against a list.
        if (auto v = StringMember(patch, "status")) item.status = *v;
        if (auto v = StringMember(patch, "reply")) item.reply = *v;
        if (auto v = StringMember(patch, "resolution")) item.resolution = *v;
      },
      [this](const Item& item) { return changeLocked(item); });
}

ServerResponse Paperclips::remove(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  // The reply needs only the number, written as a string as in valueOf: removing paperclip 3
  // answers with "id":"3".
  return items_.Remove(request, [](int64_t id) {
    return fmt::format(R"({{"id":"{}","notification":)"
                       R"({{"code":null,"detail":null,"state":"sent"}}}})",
                       id);
  });
}

std::vector<FamilyRoute> Paperclips::Routes() {
  return {
      {"GET", kItems, [this](ServerRequest& r, const FaultPlan&) { return page(r); }, 0},
      {"POST", kItems, [this](ServerRequest& r, const FaultPlan&) { return create(r); }, 1 << 16},
      {"GET", "/extensions/paperclips/items/{item_id}",
       [this](ServerRequest& r, const FaultPlan&) { return get(r); }, 0},
      {"PATCH", "/extensions/paperclips/items/{item_id}",
       [this](ServerRequest& r, const FaultPlan&) { return patch(r); }, 1 << 16},
      {"DELETE", "/extensions/paperclips/items/{item_id}",
       [this](ServerRequest& r, const FaultPlan&) { return remove(r); }, 1 << 16},
  };
}

}  // namespace veltra::testdaemon
