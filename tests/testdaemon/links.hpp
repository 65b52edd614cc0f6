// The test daemon's links extension, in memory: workspaces linked into groups
// that share memory and work. Every workspace belongs to exactly one group; a
// workspace the family has not seen is a group of its own. GET
// /extensions/links/groups?workspace=…&view=configuration reads a workspace's
// group (its members in pages, its validator in the ETag header); POST on the
// same address merges the group of another workspace into it, and must carry
// both groups' validators: the current one as If-Match (428 without it, 412
// when stale) and the other one as "other_etag" in the body (412 when stale);
// two workspaces of one group are refused with 409. Nothing changes when a
// merge is refused.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Links {
 public:
  std::vector<FamilyRoute> Routes();

  // Makes a group of these workspaces (in this order), taking them out of
  // the groups they were in.
  void Seed(const std::string& group_id, const std::vector<std::string>& members);
  // A change of the workspace's group made by someone else: its validator
  // changes.
  void Touch(std::string_view workspace);
  // Members per page at most; the request's limit caps it too (200 at first).
  void SetPageSize(int64_t size);

  // What tests look at: a workspace's group, its members and validator (the
  // group is made, as a read would make it, when the workspace is new).
  std::string GroupOf(std::string_view workspace);
  std::vector<std::string> Members(std::string_view workspace);
  std::string ETag(std::string_view workspace);

  // Every merge request that reached the family, in arrival order, whether
  // it was refused or not.
  struct MergeRequest {
    std::string workspace;  // the query's
    std::string view;
    std::string if_match;
    std::string content_type;
    std::string body;
    int status = 0;  // the reply's
  };
  std::vector<MergeRequest> Merges() const;
  // The query of every read, as sent, in arrival order.
  std::vector<std::string> ReadQueries() const;

 private:
  struct group {
    std::vector<std::string> members;
    int64_t version = 1;
  };

  http::ServerResponse read(const http::ServerRequest& request);
  http::ServerResponse merge(const http::ServerRequest& request);
  http::ServerResponse mergeLocked(const http::ServerRequest& request);

  // The workspace's group, made when the workspace is new.
  group& groupLocked(std::string_view workspace, std::string* id = nullptr);
  static std::string etagOf(const std::string& id, const group& g);
  std::string resourceLocked(std::string_view workspace, int64_t limit, int64_t from);

  mutable std::mutex mu_;
  std::map<std::string, group, std::less<>> groups_;
  std::map<std::string, std::string, std::less<>> group_of_;  // workspace -> group id
  int64_t page_size_ = 200;
  int64_t next_group_ = 1;
  std::vector<MergeRequest> merges_;
  std::vector<std::string> read_queries_;
};

}  // namespace veltra::testdaemon
