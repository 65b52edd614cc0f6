// The test daemon's personas extension, in memory: personas per workspace,
// listed and read with an ETag (GET .../items?workspace=, GET
// .../items/{id}?workspace=), and written with PUT .../items/{id} (the
// workspace in the body): If-None-Match "*" creates and is refused with 412
// when the persona exists, If-Match updates the version read (412 when
// stale, 404 when missing), and a write with neither is refused with 428.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class Personas {
 public:
  std::vector<FamilyRoute> Routes();

  // A persona of workspace, as if written by PUT with this PersonaWrite body.
  Error Seed(const std::string& workspace, const std::string& id, std::string_view write);

  // What tests look at: the ETag of a persona, and the conditional headers
  // of the last write (If-Match, If-None-Match; empty when absent).
  std::optional<std::string> ETag(const std::string& workspace, const std::string& id) const;
  std::pair<std::string, std::string> LastWriteConditions() const;
  std::optional<std::string> LastWriteBody() const;

  struct persona {
    std::string id;
    std::string workspace;
    std::string write;  // the PersonaWrite body it was last written with
    int64_t revision = 1;

    std::string etag() const;
  };

 private:
  http::ServerResponse list(const http::ServerRequest& request) const;
  http::ServerResponse get(const http::ServerRequest& request) const;
  http::ServerResponse put(const http::ServerRequest& request);
  // Creates (If-None-Match "*") or replaces (If-Match) the persona.
  http::ServerResponse conditionalWrite(const http::ServerRequest& request,
                                        const std::string& workspace, const std::string& id,
                                        std::string write);
  http::ServerResponse importFile(const http::ServerRequest& request);
  http::ServerResponse exportOne(const http::ServerRequest& request) const;
  http::ServerResponse archive(const http::ServerRequest& request);
  http::ServerResponse reload(const http::ServerRequest& request);

  using key = std::pair<std::string, std::string>;  // workspace, id
  mutable std::mutex mu_;
  std::map<key, persona> personas_;
  std::pair<std::string, std::string> last_conditions_;
  std::optional<std::string> last_body_;
};

}  // namespace veltra::testdaemon
