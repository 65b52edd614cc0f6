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
// A write without If-Match is refused with 428, a stale one with 412, a
// PATCH that is not "application/merge-patch+json" with 415. Every write is
// recorded as it arrived (work.hpp's ExtensionWrite).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testdaemon/family.hpp"
#include "testdaemon/work.hpp"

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
  http::ServerResponse recorded(const http::ServerRequest& request, http::ServerResponse reply);

  Item* findLocked(std::string_view id);
  std::string changeLocked(const Item& item) const;

  mutable std::mutex mu_;
  std::map<int64_t, Item> items_;
  int64_t next_ = 1;
  std::vector<std::string> omitted_;
  std::vector<ExtensionWrite> writes_;
};

}  // namespace veltra::testdaemon
