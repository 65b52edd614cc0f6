// The test daemon's pairing service (/server/iroh), in memory. An invitation
// (201) turns pairing on and, when it names the app, stands in for the app
// pairing at once: a paired browser of that name appears on the list. The
// list carries an ETag that the address change (PATCH /server/iroh) must
// send in If-Match; "default" values arrive as null and clear the saved web
// address or relay (a cleared relay is measured again when the next app
// pairs). With VELTRA_TESTDAEMON_PAIRING_NO_ETAG=1 in its environment the
// daemon lists without an ETag, as a daemon that gives none.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/json/writer.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Pairing {
 public:
  Pairing();
  std::vector<FamilyRoute> Routes();

  struct browser {
    std::string id;
    std::string name;
    int64_t pairedAt = 0;
  };

 private:
  http::ServerResponse invite(const http::ServerRequest& request);
  http::ServerResponse list(const http::ServerRequest& request) const;
  http::ServerResponse rename(const http::ServerRequest& request);
  http::ServerResponse revoke(const http::ServerRequest& request);
  http::ServerResponse disable(const http::ServerRequest& request);
  http::ServerResponse configure(const http::ServerRequest& request);
  std::string etag() const;
  // The members relay, relay_source and web_url (under mu_).
  void writeAddresses(json::Writer& w) const;

  mutable std::mutex mu_;
  bool enabled_ = true;
  bool etagless_ = false;
  std::string webURL_;
  std::string relay_;
  std::string relaySource_ = "unchosen";
  bool measuresRelay_ = true;
  int64_t revision_ = 1;
  int64_t invitations_ = 0;
  std::vector<browser> browsers_;
};

}  // namespace veltra::testdaemon
