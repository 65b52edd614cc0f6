// The test daemon's question sets and queued-input edits, in memory.
//
// Question sets: GET /extensions/questions/sessions/{session_id}?status=open
// lists a session's open sets; POST .../sets/{set_id}/answer and /dismiss
// settle an open set when the body's revision is the set's (409 otherwise)
// and raise its revision.
//
// Queued inputs: an input the session holds pending (one that arrived while
// earlier work ran) is queued, and a test may queue any other by hand;
// POST .../inputs/{id}/hold gives a
// lease, DELETE .../hold releases a held input (204), POST .../edit replaces
// its message and answers with the input record, and DELETE
// /extensions/mail/sessions/{session_id}/queue/{item_id} drops it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Sessions;

struct QuestionSetFixture {
  std::string id;
  std::string session_id;
  std::string title = "Pick one";
  std::string status = "open";
  int64_t revision = 1;
  std::optional<std::string> target_session_id;
  // Raw question items; empty gives one question with two options.
  std::vector<std::string> questions;
};

class QuestionSets {
 public:
  explicit QuestionSets(const Sessions& sessions) : sessions_(sessions) {}

  std::vector<FamilyRoute> Routes();

  void Add(QuestionSetFixture set);
  std::optional<QuestionSetFixture> Find(const std::string& id) const;
  // The body of the last answer or dismissal of a set.
  std::optional<std::string> LastSettlement(const std::string& id) const;

  // Queued inputs.
  void Queue(const std::string& session, const std::string& input_id);
  bool Held(const std::string& session, const std::string& input_id) const;
  bool Queued(const std::string& session, const std::string& input_id) const;
  // The body of the last edit of an input.
  std::optional<std::string> LastEdit(const std::string& session,
                                      const std::string& input_id) const;

 private:
  using Key = std::pair<std::string, std::string>;
  struct QueuedInput {
    bool held = false;
    std::optional<std::string> edit;
  };

  http::ServerResponse list(http::ServerRequest& request);
  http::ServerResponse settle(http::ServerRequest& request, std::string_view status);
  // The queued entry of an input, made for one the session holds pending;
  // end() for any other. mu_ held; pending read before it was taken.
  std::map<Key, QueuedInput>::iterator queuedLocked(Key key, bool pending);

  http::ServerResponse hold(http::ServerRequest& request);
  http::ServerResponse release(http::ServerRequest& request);
  http::ServerResponse edit(http::ServerRequest& request);
  http::ServerResponse drop(http::ServerRequest& request);

  const Sessions& sessions_;
  mutable std::mutex mu_;
  std::map<std::string, QuestionSetFixture, std::less<>> sets_;
  std::map<std::string, std::string, std::less<>> settlements_;
  std::map<Key, QueuedInput> queued_;
};

}  // namespace veltra::testdaemon
