// Opening libcurl ahead of a program's first request. The library and its
// dependencies take several milliseconds to map and initialise; a program
// that will talk to the daemon can have that done on a thread of its own
// while it reads its arguments, its files and its terminal.
#pragma once

#include <thread>

namespace veltra::http {

// Starts opening libcurl (and its global initialisation) on a background
// thread. The first request waits for that work if it is still running, and
// takes its outcome, failure included. The destructor joins the thread, so
// nothing of it outlives the owner.
class CurlPreload {
 public:
  CurlPreload();
  ~CurlPreload();
  CurlPreload(const CurlPreload&) = delete;
  CurlPreload& operator=(const CurlPreload&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace veltra::http
