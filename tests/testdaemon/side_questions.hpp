// The test daemon's side questions, in memory: PUT under the client's
// question identifier (the same question again returns it, another text is a
// 409), answered at once with "Answer: <question>" unless a test says they
// keep running, and cancelled by POST .../cancel.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

class SideQuestions {
 public:
  explicit SideQuestions(const Sessions& sessions) : sessions_(sessions) {}

  std::vector<FamilyRoute> Routes();

  // Questions asked from now on stay running until cancelled.
  void SetKeepRunning(bool on);
  size_t Count() const;

  struct Question {
    std::string text;
    std::string status;
    int64_t asked_at = 0;
  };

 private:
  using Key = std::pair<std::string, std::string>;

  http::ServerResponse put(http::ServerRequest& request);
  http::ServerResponse cancel(http::ServerRequest& request);

  const Sessions& sessions_;
  mutable std::mutex mu_;
  bool keep_running_ = false;
  int64_t clock_ = 1700000000000;
  std::map<Key, Question> questions_;
};

}  // namespace veltra::testdaemon
