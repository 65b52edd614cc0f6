// The test daemon's work extension, in memory: work items numbered 1, 2, …
// in a workspace, each with a validator that changes on every write.
//   GET    /extensions/work/items            the "/work" page: one row per
//          item of the workspace (query "workspace"; "status" filters), with
//          the actions "create", "edit" and "delete"
//   POST   /extensions/work/items            a new item (201, a WorkChange)
//   GET    /extensions/work/items/{item_id}  one item, its validator in ETag
//   PATCH  /extensions/work/items/{item_id}  merge-patch of title, status,
//          notes under If-Match (200, a WorkChange)
//   DELETE /extensions/work/items/{item_id}  under If-Match (200, an
//          ExtensionDeletion)
// The items are an ETag-checked store (item_store.hpp): a write without
// If-Match is refused with 428, a stale one with 412, a PATCH that is not
// "application/merge-patch+json" with 415, and every write is recorded as it
// arrived.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testdaemon/family.hpp"
#include "testdaemon/item_store.hpp"

namespace veltra::testdaemon {

class WorkItems {
 public:
  std::vector<FamilyRoute> Routes();

  // The catalog entry of the "/work" page: a "read" command whose operation
  // reads the page for the session's workspace; with a status, the page shows
  // only the items in that status.
  static std::string PageCommand(std::string_view status = "");

  // Adds an item as another client would; returns its number.
  int64_t Add(std::string workspace, std::string title, std::string status = "open",
              std::string notes = "");
  // A change made by someone else: the item's validator changes.
  void Touch(int64_t id);
  // Notifications of writes fail with this detail from now on; empty: they
  // are sent.
  void SetNotificationFailure(std::string detail);
  // Leaves these actions out of the page from now on.
  void OmitActions(std::vector<std::string> ids);
  // Serves these actions without their form fields from now on.
  void OmitFields(std::vector<std::string> ids);

  // What tests look at.
  struct Item {
    int64_t id = 0;
    std::string workspace;
    std::string title;
    std::string status;
    std::string notes;
    int64_t version = 1;
  };
  std::optional<Item> Find(int64_t id) const;
  std::string ETag(int64_t id) const;
  size_t Count() const;
  std::vector<ExtensionWrite> Writes() const;
  // How many times the page was read.
  int64_t PageReads() const;

 private:
  http::ServerResponse page(const http::ServerRequest& request);
  http::ServerResponse create(const http::ServerRequest& request);
  http::ServerResponse get(const http::ServerRequest& request);
  http::ServerResponse patch(const http::ServerRequest& request);
  http::ServerResponse remove(const http::ServerRequest& request);

  std::string changeLocked(const Item& item) const;
  std::string notificationLocked() const;

  mutable std::mutex mu_;
  ItemStore<Item> items_{// guarded by mu_
                         "work", http::ServerResponse::Problem(404, "work_item_not_found",
                                                               "no work item with this number")};
  int64_t page_reads_ = 0;
  std::string notification_failure_;
  std::vector<std::string> omitted_;
  std::vector<std::string> fieldless_;
};

}  // namespace veltra::testdaemon
