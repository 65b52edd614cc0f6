// The test daemon's paperclips extension, in memory: notes numbered 1, 2, …
// that an agent leaves for the user, each with a validator that changes on
// every write.
//   GET    /extensions/paperclips/items            the "/paperclips" page: one
//          row per paperclip, with the actions "reply", "resolve", "dismiss",
//          "acknowledge" and "delete"
//   POST   /extensions/paperclips/items            a new paperclip (201, a
//          PaperclipChange)
//   GET    /extensions/paperclips/items/{item_id}  one paperclip, its
//          validator in ETag
//   PATCH  /extensions/paperclips/items/{item_id}  merge-patch of status,
//          reply, resolution under If-Match (200, a PaperclipChange)
//   DELETE /extensions/paperclips/items/{item_id}  under If-Match (200, an
//          ExtensionDeletion)
// The paperclips are an ETag-checked store (item_store.hpp), as work items
// are: 428 without If-Match, 412 when stale, 415 for a PATCH of another
// media type, and every write recorded as it arrived.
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

class Paperclips {
 public:
  std::vector<FamilyRoute> Routes();

  // The catalog entry of the "/paperclips" page.
  static std::string PageCommand();

  // Adds a paperclip as an agent would; returns its number.
  int64_t Add(std::string title, std::string message, std::string status = "open");
  // A change made by someone else: the paperclip's validator changes.
  void Touch(int64_t id);
  // Leaves these actions out of the page from now on.
  void OmitActions(std::vector<std::string> ids);

  struct Item {
    int64_t id = 0;
    std::string title;
    std::string message;
    std::string status;
    std::string reply;
    std::string resolution;
    int64_t version = 1;
  };
  std::optional<Item> Find(int64_t id) const;
  std::string ETag(int64_t id) const;
  std::vector<ExtensionWrite> Writes() const;

 private:
  http::ServerResponse page(const http::ServerRequest& request);
  http::ServerResponse create(const http::ServerRequest& request);
  http::ServerResponse get(const http::ServerRequest& request);
  http::ServerResponse patch(const http::ServerRequest& request);
  http::ServerResponse remove(const http::ServerRequest& request);

  std::string changeLocked(const Item& item) const;

  mutable std::mutex mu_;
  ItemStore<Item> items_{// guarded by mu_
                         "clip", http::ServerResponse::Problem(404, "paperclip_not_found",
                                                               "no paperclip with this number")};
  std::vector<std::string> omitted_;
};

}  // namespace veltra::testdaemon
