// The test daemon's webhooks extension, in memory: hooks made by POST (each a
// new hook), listed in pages, changed, given a new secret and deleted under
// If-Match (428 without, 412 when stale), and each session's permission for
// its agent to manage hooks. A hook's secret is shown only in the reply to
// its creation or rotation.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Webhooks {
 public:
  std::vector<FamilyRoute> Routes();

  // Hooks per page when the request asks for more (200 at first).
  void SetPageSize(int64_t size);
  // Notifications of changes fail with this detail from now on; empty: they
  // are sent.
  void SetNotificationFailure(std::string detail);
  // Deliveries to a hook are held back for this reason.
  Error Defer(const std::string& hookID, std::string detail);

  // What tests look at.
  size_t HookCount() const;
  std::vector<std::string> HookIDs() const;  // in creation order
  std::optional<std::string> Secret(const std::string& hookID) const;
  std::optional<std::string> ETag(const std::string& hookID) const;
  std::optional<std::string> PermissionETag(const std::string& sessionID) const;
  // The query of every list request, in arrival order.
  std::vector<std::string> ListQueries() const;

  struct hook {
    std::string id;
    std::string session_id;
    std::string name;
    std::string secret;
    std::string header = "X-Signature";
    std::string prefix = "sha256=";
    bool enabled = true;
    int64_t version = 1;
    std::optional<std::string> deferral;

    std::string etag() const;
  };
  struct permission {
    bool agent_manage = false;
    int64_t version = 1;
  };

 private:
  http::ServerResponse list(const http::ServerRequest& request);
  http::ServerResponse create(const http::ServerRequest& request);
  http::ServerResponse patch(const http::ServerRequest& request);
  http::ServerResponse rotate(const http::ServerRequest& request);
  http::ServerResponse remove(const http::ServerRequest& request);
  http::ServerResponse getPermission(const http::ServerRequest& request);
  http::ServerResponse patchPermission(const http::ServerRequest& request);

  hook* findLocked(std::string_view id);
  const hook* findLocked(std::string_view id) const;
  std::string changeLocked(const hook& h, const std::string* secret) const;
  void writeNotificationLocked(std::string& out) const;

  mutable std::mutex mu_;
  std::map<std::string, hook, std::less<>> hooks_;
  std::vector<std::string> order_;
  std::map<std::string, permission, std::less<>> permissions_;
  int64_t page_size_ = 200;
  int64_t next_ = 1;
  std::string notification_failure_;
  std::vector<std::string> list_queries_;
};

}  // namespace veltra::testdaemon
