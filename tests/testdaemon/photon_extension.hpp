// The test daemon's Dizivo extension, as far as the command line reads it:
// GET /extensions/photon/status gives the session whose texts it delivers
// and whether it receives texts.
//
// Until a test says whether it is installed, the extension answers null and
// not ready, or the fixed reply a test set. Once told (Install, or PUT
// /testdaemon/photon {"installed": bool, "receives": bool} for a test that
// reaches the daemon only over HTTP), every session without a catalog of
// its own gets one, listing "photon" when it is installed; and the status
// of the installed extension follows the daemon as a real one's would: once
// "photon" is on in the "extensions" settings group's defaults and a
// session was reloaded, it serves the session reloaded last, ready when it
// receives texts.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class SessionActions;
class SessionCatalogs;
class SettingsGroups;

class PhotonExtension {
 public:
  PhotonExtension(const SettingsGroups& settings, const SessionActions& actions,
                  SessionCatalogs& catalogs);

  std::vector<FamilyRoute> Routes();
  // A fixed reply, whatever the daemon's state.
  void Set(std::optional<std::string> session, bool ready);
  void Install(bool installed, bool receives);

 private:
  struct reply {
    std::optional<std::string> session;
    bool ready = false;
  };
  reply current() const;

  const SettingsGroups& settings_;
  const SessionActions& actions_;
  SessionCatalogs& catalogs_;
  mutable std::mutex mu_;
  std::optional<reply> fixed_;  // mu_
  bool installed_ = false;      // mu_
  bool receives_ = false;       // mu_
};

}  // namespace veltra::testdaemon
