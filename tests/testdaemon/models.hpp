// The test daemon's model catalog and context windows, in memory. The
// catalog is a list of model records, at first the stand-in provider's
// models (StandInModels), that a test may replace (each a whole JSON entry,
// so that a test may also break one), served in pages of a size the
// test sets under the cursor "m<N>"; a "model" query keeps only that model.
// GET /sessions/{id}/context-window reports the session's own window from
// its configuration. PUT /testdaemon/models replaces the catalog with the
// body's lines, one entry each, for tests that run the daemon as a program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testdaemon/family.hpp"
#include "testdaemon/session_view.hpp"

namespace veltra::testdaemon {

class Sessions;

class Models {
 public:
  explicit Models(Sessions& sessions);

  std::vector<FamilyRoute> Routes();

  // The catalog's entries (JSON objects) and the page size (200 at first).
  void SetModels(std::vector<std::string> entries);
  void SetPageSize(size_t size);
  // GET /models with this view is answered by handler (set before serving).
  void DelegateView(std::string view,
                    std::function<http::ServerResponse(http::ServerRequest&)> handler);
  // The query of each GET /models, in arrival order.
  std::vector<std::string> Queries() const;

  // The stand-in provider's models, which its configured profile "work"
  // names: "m1" (efforts low, medium and high; medium by default) and "m2"
  // (low and high).
  static std::vector<std::string> StandInModels();
  // A model entry with the given identifier, cap key and efforts.
  static std::string Entry(std::string_view id, std::string_view capKey,
                           const std::vector<std::string>& efforts,
                           std::string_view defaultEffort = "");

 private:
  http::ServerResponse listModels(http::ServerRequest& request);
  http::ServerResponse contextWindow(http::ServerRequest& request);
  http::ServerResponse putModels(http::ServerRequest& request);

  const SessionView sessions_;
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
  size_t page_size_ = 200;
  std::vector<std::string> queries_;
  std::map<std::string, std::function<http::ServerResponse(http::ServerRequest&)>, std::less<>>
      views_;
};

}  // namespace veltra::testdaemon
