// The items of an extension family that a client changes under a validator:
// numbered 1, 2, …, each with a version that every write moves on, so its
// ETag ("\"<tag>-<id>-<version>\"") names one state of it. A change is
// refused with 428 without If-Match and 412 when If-Match names another
// version; a PATCH that is not "application/merge-patch+json" with 415.
// Every write is recorded as it arrived, with its reply's status.
//
// The store has no lock of its own: its family calls it under the family's
// lock, which also guards what the family keeps beside the items.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/http/server.hpp"
#include "platform/json/reader.hpp"
#include "testdaemon/family.hpp"
#include "testdaemon/family_json.hpp"

namespace veltra::testdaemon {

// A write that reached an extension family, as it arrived, with its reply's
// status.
struct ExtensionWrite {
  std::string method;
  std::string target;  // path and query as sent
  std::string if_match;
  std::string content_type;
  std::string body;
  int status = 0;

  // The request as it arrived, answered with status.
  static ExtensionWrite Of(const http::ServerRequest& request, int status) {
    return ExtensionWrite{request.method,
                          request.target,
                          std::string(request.Header("If-Match")),
                          std::string(request.Header("Content-Type")),
                          request.body,
                          status};
  }
};

// Item is a record with int64_t members id and version.
template <class Item>
class ItemStore {
 public:
  // tag names the family in its ETags; missing is its reply for an unknown
  // item number.
  ItemStore(std::string tag, http::ServerResponse missing)
      : tag_(std::move(tag)), missing_(std::move(missing)) {}

  // Numbers the item, at version 1; returns the stored item.
  Item& Add(Item item) {
    item.id = next_++;
    item.version = 1;
    return items_.insert_or_assign(item.id, std::move(item)).first->second;
  }
  // A change made by someone else: the item's validator changes.
  void Touch(int64_t id) {
    if (auto it = items_.find(id); it != items_.end()) ++it->second.version;
  }

  const std::map<int64_t, Item>& Items() const { return items_; }
  const Item* Find(int64_t id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
  }
  std::string ETag(const Item& item) const {
    return fmt::format("\"{}-{}-{}\"", tag_, item.id, item.version);
  }
  // "" for an unknown item.
  std::string ETag(int64_t id) const {
    const Item* item = Find(id);
    return item ? ETag(*item) : "";
  }
  const std::vector<ExtensionWrite>& Writes() const { return writes_; }

  // Records a write that the family answered itself (a creation).
  http::ServerResponse Recorded(const http::ServerRequest& request, http::ServerResponse reply) {
    writes_.push_back(ExtensionWrite::Of(request, reply.status));
    return reply;
  }

  // GET of the item named by the path's item_id: value(item) with its ETag;
  // visible says whether the request may see it (404 otherwise).
  http::ServerResponse Get(const http::ServerRequest& request,
                           const std::function<std::string(const Item&)>& value,
                           const std::function<bool(const Item&)>& visible = nullptr) const {
    const Item* item = named(request);
    if (!item || (visible && !visible(*item))) return missing_;
    http::ServerResponse r = http::ServerResponse::Json(200, value(*item));
    r.SetHeader("ETag", ETag(*item));
    return r;
  }

  // A merge-patch of the named item under If-Match: apply changes it from
  // the patch object, its version moves on, and change(item) is the reply.
  http::ServerResponse Patch(const http::ServerRequest& request,
                             const std::function<void(Item&, const json::Value& patch)>& apply,
                             const std::function<std::string(const Item&)>& change) {
    Item* item = named(request);
    if (!item) return Recorded(request, missing_);
    if (auto refused = CheckIfMatch(request, ETag(*item))) return Recorded(request, *refused);
    auto body = MergePatchObject(request);
    if (auto* refused = std::get_if<http::ServerResponse>(&body)) {
      return Recorded(request, *refused);
    }
    apply(*item, std::get<json::Document>(body).Root());
    ++item->version;
    return Recorded(request, http::ServerResponse::Json(200, change(*item)));
  }

  // DELETE of the named item under If-Match; deletion(id) is the reply.
  http::ServerResponse Remove(const http::ServerRequest& request,
                              const std::function<std::string(int64_t id)>& deletion) {
    const Item* item = named(request);
    if (!item) return Recorded(request, missing_);
    if (auto refused = CheckIfMatch(request, ETag(*item))) return Recorded(request, *refused);
    const int64_t id = item->id;
    items_.erase(id);
    return Recorded(request, http::ServerResponse::Json(200, deletion(id)));
  }

 private:
  const Item* named(const http::ServerRequest& request) const {
    auto id = ParseInt(request.Param("item_id"));
    return id ? Find(*id) : nullptr;
  }
  Item* named(const http::ServerRequest& request) {
    return const_cast<Item*>(std::as_const(*this).named(request));
  }

  const std::string tag_;
  const http::ServerResponse missing_;
  std::map<int64_t, Item> items_;
  int64_t next_ = 1;
  std::vector<ExtensionWrite> writes_;
};

}  // namespace veltra::testdaemon
