// The test daemon's Dizivo extension, as far as the command line reads it:
// GET /extensions/photon/status gives the session whose texts it delivers
// (null until a test sets one) and whether it receives texts.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class PhotonExtension {
 public:
  std::vector<FamilyRoute> Routes();
  void Set(std::optional<std::string> session, bool ready);

 private:
  std::mutex mu_;
  std::optional<std::string> session_;  // mu_
  bool ready_ = false;                  // mu_
};

}  // namespace veltra::testdaemon
