/*
 * Serves work items in two forms, as a page of rows and actions and as plain resources, and lets
 * tests shape the replies. items_ stores the items, gives their tags and handles GET, PATCH and
 * DELETE of a single item; the code here supplies how an item is written, edited and reported.
 * PageCommand() leads a client to page(), whose actions describe the very requests that create(),
 * patch() and remove() answer, so the actions and Routes() must change together. Methods that
 * touch the shared state take mu_, and the Locked helpers rely on that.
 */
#include "testdaemon/work.hpp"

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
const RegisterFamily<WorkItems> kWorkRegistered("work");
}  // namespace
namespace pj = pagejson;

namespace {

constexpr std::string_view kWorkItems = "/extensions/work/items";
// One fixed time serves for created_at and updated_at, so replies repeat exactly and a change does
// not move them.
constexpr std::string_view kWorkTime = "2026-01-02T03:04:05Z";

// The workspace goes in the query because get() hides an item from any other workspace; it is
// escaped so that characters such as & cannot end the value.
std::string workItemURL(const WorkItems::Item& item) {
  return fmt::format("{}/{}?workspace={}", kWorkItems, item.id, pj::QueryEscape(item.workspace));
}

// An item as the daemon stores it.
std::string workValueOf(const WorkItems::Item& item) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("created_at");
  w.String(kWorkTime);
  w.Key("id");
  w.String(std::to_string(item.id));
  w.Key("notes");
  w.String(item.notes);
  w.Key("parent_id");
  w.Null();
  w.Key("revision");
  w.String(fmt::format("r{}", item.version));
  w.Key("run_id");
  w.Null();
  w.Key("session_id");
  w.Null();
  w.Key("status");
  w.String(item.status);
  w.Key("title");
  w.String(item.title);
  w.Key("updated_at");
  w.String(kWorkTime);
  w.Key("workspace");
  w.String(item.workspace);
  w.EndObject();
  return out;
}

const std::vector<pj::Choice>& statusChoices() {
  // The second part of each choice is JSON text, quotes included, so the value for open is a JSON
  // string and not a bare word. The list is built once and shared by reference.
  static const std::vector<pj::Choice> kChoices = {
      {"open", R"("open")"}, {"doing", R"("doing")"}, {"done", R"("done")"}};
  return kChoices;
}

// Built anew on each call, so page() may alter its copy. A Bind names where a value comes from
// when the action is used: the session, the row or the form.
std::vector<pj::Action> workPageActions() {
  pj::Action create("create", "add item", {"POST", std::string(kWorkItems), "createWork"});
  create.key = "a";
  // The true goes with create(), which refuses an item without a title; edit passes false, as
  // patch() keeps what is not sent.
  create.fields = {pj::Field("title", "text", true)};
  create.operation.query = {{"workspace", pj::Bind("session", "/workspace")}};
  create.operation.body = {{"/title", pj::Bind("form", "/title")}};

  pj::Action edit("edit", "edit item",
                  {"PATCH", std::string(kWorkItems) + "/{item_id}", "patchWork"});
  edit.key = "e";
  edit.fields = {pj::Field("title", "text", false),
                 pj::Field("status", "choice", false, statusChoices())};
  edit.operation.path = {{"item_id", pj::Bind("row", "/id")}};
  // The tag the row was shown with, so an edit is tied to the version the user saw.
  edit.operation.headers = {{"If-Match", pj::Bind("row", "/resource/etag")}};
  edit.operation.body = {{"/title", pj::Bind("form", "/title")},
                         {"/status", pj::Bind("form", "/status")}};

  pj::Action remove("delete", "remove item",
                    {"DELETE", std::string(kWorkItems) + "/{item_id}", "deleteWork"});
  remove.key = "d";
  remove.confirmation = "Remove this item?";
  remove.operation.path = {{"item_id", pj::Bind("row", "/id")}};
  remove.operation.headers = {{"If-Match", pj::Bind("row", "/resource/etag")}};
  return {create, edit, remove};
}

}  // namespace

std::string WorkItems::PageCommand(std::string_view status) {
  pj::Operation op("GET", std::string(kWorkItems), "listWork");
  op.query = {{"workspace", pj::Bind("session", "/workspace")}};
  // An empty status is left out, because page() would take it as a filter and match only items
  // whose status is empty.
  if (!status.empty()) op.query.emplace_back("status", pj::Literal(pj::Str(status)));
  return pj::HTTPCommand("work", "/work", "read", "Work items of this workspace", {}, op);
}

// Stores what the test gives without the checks in create(), so an empty title or a status outside
// the three choices is possible.
int64_t WorkItems::Add(std::string workspace, std::string title, std::string status,
                       std::string notes) {
  std::scoped_lock lock(mu_);
  Item item;
  item.workspace = std::move(workspace);
  item.title = std::move(title);
  item.status = std::move(status);
  item.notes = std::move(notes);
  return items_.Add(std::move(item)).id;
}

void WorkItems::Touch(int64_t id) {
  std::scoped_lock lock(mu_);
  items_.Touch(id);
}

void WorkItems::SetNotificationFailure(std::string detail) {
  std::scoped_lock lock(mu_);
  notification_failure_ = std::move(detail);
}

// The ids are those in workPageActions(): create, edit and delete. Each call replaces the earlier
// list, and only the page changes; the routes go on working.
void WorkItems::OmitActions(std::vector<std::string> ids) {
  std::scoped_lock lock(mu_);
  omitted_ = std::move(ids);
}

void WorkItems::OmitFields(std::vector<std::string> ids) {
  std::scoped_lock lock(mu_);
  fieldless_ = std::move(ids);
}

std::optional<WorkItems::Item> WorkItems::Find(int64_t id) const {
  std::scoped_lock lock(mu_);
  const Item* item = items_.Find(id);
  return item ? std::optional<Item>(*item) : std::nullopt;
}

std::string WorkItems::ETag(int64_t id) const {
  std::scoped_lock lock(mu_);
  return items_.ETag(id);
}

size_t WorkItems::Count() const {
  std::scoped_lock lock(mu_);
  return items_.Items().size();
}

std::vector<ExtensionWrite> WorkItems::Writes() const {
  std::scoped_lock lock(mu_);
  return items_.Writes();
}

int64_t WorkItems::PageReads() const {
  std::scoped_lock lock(mu_);
  return page_reads_;
}

// The first text is used as it stands; the second goes through fmt, so its braces are doubled, and
// pj::Str supplies the quotes around the detail.
std::string WorkItems::notificationLocked() const {
  if (notification_failure_.empty()) return R"({"code":null,"detail":null,"state":"sent"})";
  return fmt::format(R"({{"code":"delivery_failed","detail":{},"state":"failed"}})",
                     pj::Str(notification_failure_));
}

std::string WorkItems::changeLocked(const Item& item) const {
  return fmt::format(R"({{"notification":{},"resource":{{"etag":{},"url":{},"value":{}}}}})",
                     notificationLocked(), pj::Str(items_.ETag(item)), pj::Str(workItemURL(item)),
                     workValueOf(item));
}

ServerResponse WorkItems::page(const ServerRequest& request) {
  const auto workspace = request.Query("workspace");
  const auto status = request.Query("status");
  std::scoped_lock lock(mu_);
  ++page_reads_;
  std::vector<std::string> rows;
  for (const auto& [id, item] : items_.Items()) {
    // An absent filter lets every item through; when both are given, an item must match both.
    if (workspace && item.workspace != *workspace) continue;
    if (status && item.status != *status) continue;
    rows.push_back(pj::ResourceRow(std::to_string(id), item.title, item.status, item.notes,
                                   items_.ETag(item), workItemURL(item), workValueOf(item)));
  }
  std::vector<std::string> actions;
  for (pj::Action& a : workPageActions()) {
    if (std::find(omitted_.begin(), omitted_.end(), a.id) != omitted_.end()) continue;
    if (std::find(fieldless_.begin(), fieldless_.end(), a.id) != fieldless_.end()) {
      // The action stays on the page without its form fields, though its body bindings still name
      // form values.
      a.fields.clear();
    }
    actions.push_back(pj::ActionText(a));
  }
  return ServerResponse::Json(200,
                              pj::PageReply("Work", "Work items of this workspace", rows, actions));
}

ServerResponse WorkItems::create(const ServerRequest& request) {
  // Held from the start because the refusals also go through items_.Recorded.
  std::scoped_lock lock(mu_);
  auto title = StringMember(request.body, "title");
  if (!title || title->empty()) {
    return items_.Recorded(
        request, ServerResponse::Problem(400, "invalid_request", "a work item needs a title"));
  }
  auto workspace = request.Query("workspace");
  if (!workspace || workspace->empty()) {
    return items_.Recorded(
        request, ServerResponse::Problem(400, "invalid_request", "workspace is required"));
  }
  Item item;
  item.workspace = std::string(*workspace);
  item.title = *title;
  item.status = StringMember(request.body, "status").value_or("open");
  item.notes = StringMember(request.body, "notes").value_or("");
  const Item& stored = items_.Add(std::move(item));
  return items_.Recorded(request, ServerResponse::Json(201, changeLocked(stored)));
}

ServerResponse WorkItems::get(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  // An item read under another workspace is not there.
  const auto workspace = request.Query("workspace");
  return items_.Get(request, workValueOf,
                    [&](const Item& item) { return !workspace || *workspace == item.workspace; });
}

ServerResponse WorkItems::patch(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  // Both functions run while mu_ is held, so they must not call a method that locks it. A member
  // that is absent leaves its field as it was.
  return items_.Patch(
      request,
      [](Item& item, const json::Value& patch) {
        if (auto v = StringMember(patch, "title")) item.title = *v;
        if (auto v = StringMember(patch, "status")) item.status = *v;
        if (auto v = StringMember(patch, "notes")) item.notes = *v;
      },
      [this](const Item& item) { return changeLocked(item); });
}

ServerResponse WorkItems::remove(const ServerRequest& request) {
  std::scoped_lock lock(mu_);
  return items_.Remove(request, [this](int64_t id) {
    return fmt::format(R"({{"id":"{}","notification":{}}})", id, notificationLocked());
  });
}

std::vector<FamilyRoute> WorkItems::Routes() {
  // The item paths are spelled out here, but the page's actions build theirs from kWorkItems, so
  // changing that constant means changing these too.
  return {
      {"GET", kWorkItems, [this](ServerRequest& r, const FaultPlan&) { return page(r); }, 0},
      {"POST", kWorkItems, [this](ServerRequest& r, const FaultPlan&) { return create(r); },
       1 << 16},
      {"GET", "/extensions/work/items/{item_id}",
       [this](ServerRequest& r, const FaultPlan&) { return get(r); }, 0},
      {"PATCH", "/extensions/work/items/{item_id}",
       [this](ServerRequest& r, const FaultPlan&) { return patch(r); }, 1 << 16},
      {"DELETE", "/extensions/work/items/{item_id}",
       [this](ServerRequest& r, const FaultPlan&) { return remove(r); }, 1 << 16},
  };
}

}  // namespace veltra::testdaemon
