// The test daemon's folders and hosts, in memory. A directory is a list of
// pages that a test sets as they should arrive (so that a page may name
// another directory or repeat a cursor); the cursor "c<N>" asks for page N.
// Hosts are listed in pages of a size the test sets; a probe marks a host
// "probing" and it turns "ready" after a number of listings the test sets.
// A session's workspace move (POST /sessions/{id}/workspace) checks If-Match
// and the family revision against the session record and answers with that
// record under the new workspace; the sessions family itself keeps the old
// one (the move is only answered, not applied).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testdaemon/family.hpp"
#include "testdaemon/session_view.hpp"

namespace veltra::testdaemon {

class Sessions;

class Workspaces {
 public:
  explicit Workspaces(Sessions& sessions);

  std::vector<FamilyRoute> Routes();

  // The pages of GET /workspaces for location, each a whole JSON reply. A
  // request with include=preview gets the same pages; a test that wants a
  // preview puts it into the first page. An unknown location is 404.
  void SetDirectory(std::string location, std::vector<std::string> pages);
  // The query of each GET /workspaces, in arrival order.
  std::vector<std::string> DirectoryQueries() const;

  // A host as the daemon lists it: target and state.
  void AddHost(std::string target, std::string state);
  // Hosts per page (200 at first).
  void SetHostPageSize(size_t size);
  // How many listings show a probed host still "probing" (0 at first: it is
  // ready at its first listing).
  void SetProbeListings(int64_t listings);
  // The state a probed host settles in ("ready" at first).
  void SetProbeSettles(std::string state);
  // The target a probe reply names instead of the one probed; empty: itself.
  void SetProbeAnswerTarget(std::string target);

  // The workspace moves that were answered: session, workspace and If-Match.
  struct WorkspaceMove {
    std::string session;
    std::string workspace;
    std::string if_match;
  };
  std::vector<WorkspaceMove> Moves() const;

 private:
  struct host {
    std::string target;
    std::string state;
    int64_t listings_left = 0;
  };
  http::ServerResponse getWorkspaces(http::ServerRequest& request);
  http::ServerResponse listHosts(http::ServerRequest& request);
  http::ServerResponse probeHost(http::ServerRequest& request);
  http::ServerResponse moveWorkspace(http::ServerRequest& request);
  static void writeHost(std::string& out, const host& h);

  const SessionView sessions_;
  mutable std::mutex mu_;
  std::vector<WorkspaceMove> moves_;
  std::map<std::string, std::vector<std::string>, std::less<>> directories_;
  std::vector<std::string> directory_queries_;
  std::vector<host> hosts_;
  size_t host_page_size_ = 200;
  int64_t probe_listings_ = 0;
  std::string probe_answer_target_;
  std::string probe_settles_ = "ready";
};

}  // namespace veltra::testdaemon
