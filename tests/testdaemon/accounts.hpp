// The test daemon's provider sign-in and accounts, in memory: GET /auth lists
// the sign-in methods and accounts; a sign-in is made under the client's
// identifier (PUT /auth/logins/{id}; the same request again answers 200 with
// the sign-in as it stands, another request under that identifier 409),
// read, answered under If-Match (428 without, 412 when stale) and cancelled.
// An answer of "fail" fails the sign-in; any other answer moves it to
// "exchanging", and the next read completes it with a new account. A browser
// sign-in waits until Complete (POST /testdaemon/logins/{id}/complete from
// outside). API-key accounts are made or replaced under the client's
// identifier; their keys are kept but never shown.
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

class Accounts {
 public:
  // Offers the provider "openai" with the flows "browser" and "code".
  Accounts();

  std::vector<FamilyRoute> Routes();

  // Offers another sign-in method: a LoginProvider JSON object, whose "id"
  // names the provider and whose "flows" the flows it takes.
  Error AddProvider(std::string_view provider);
  // An account the daemon already holds.
  void AddAccount(const std::string& id, const std::string& provider, const std::string& label);

  // A browser sign-in finished by the user: complete, with a new account.
  Error Complete(const std::string& loginID);
  // The sign-in ran out of time: reads of it get 410 from now on.
  void Expire(const std::string& loginID);

  // What tests look at.
  size_t AccountCount() const;
  std::optional<std::string> AccountLabel(const std::string& id) const;
  // The API key stored for an account; absent for an account without one.
  std::optional<std::string> AccountKey(const std::string& id) const;
  // The body of a sign-in's first PUT, and the sign-in's state.
  std::optional<std::string> LoginRequest(const std::string& loginID) const;
  std::optional<std::string> LoginState(const std::string& loginID) const;
  size_t LoginCount() const;

  struct account {
    std::string id;
    std::string provider;
    std::string label;
    std::string kind;
    std::string source;
    std::optional<std::string> endpoint;
    std::optional<std::string> key;  // never shown
  };
  struct login {
    std::string id;
    std::string provider;
    std::string flow;
    std::string request;  // the first PUT's body
    std::string state = "waiting";
    std::string progress;
    std::optional<std::string> instructions;
    std::optional<std::string> url;
    std::optional<std::pair<std::string, std::string>> failure;  // code, detail
    std::vector<std::string> accounts;                           // made by the sign-in
    int64_t version = 1;
    bool gone = false;  // expired: reads get 410

    std::string etag() const;
  };
  struct provider {
    std::string id;
    std::string json;  // the LoginProvider record
    std::vector<std::string> flows;
  };

 private:
  http::ServerResponse getAuth();
  http::ServerResponse putLogin(const http::ServerRequest& request);
  http::ServerResponse getLogin(const http::ServerRequest& request);
  http::ServerResponse answerLogin(const http::ServerRequest& request);
  http::ServerResponse cancelLogin(const http::ServerRequest& request);
  http::ServerResponse putKey(const http::ServerRequest& request);
  http::ServerResponse patchAccount(const http::ServerRequest& request);
  http::ServerResponse deleteAccount(const http::ServerRequest& request);

  std::string newAccountLocked(const std::string& provider, std::string label);
  http::ServerResponse loginReplyLocked(int status, const login& l) const;

  mutable std::mutex mu_;
  std::vector<provider> providers_;  // in the order offered
  std::map<std::string, account, std::less<>> accounts_;
  std::vector<std::string> account_order_;  // ids, oldest first
  std::map<std::string, login, std::less<>> logins_;
  int64_t next_account_ = 1;
};

}  // namespace veltra::testdaemon
