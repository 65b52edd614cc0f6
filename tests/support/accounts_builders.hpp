// Daemon records the accounts tests build their pages from: a sign-in the
// daemon offers and an account it holds.
#pragma once

#include <string>
#include <utility>

#include "daemon/settings/accounts.hpp"

namespace veltra::testsupport {

// A sign-in the daemon offers for provider, through the browser.
inline daemon::SignIn offer(std::string provider, std::string label = "",
                            std::string kind = "oauth") {
  daemon::SignIn s;
  s.Provider = std::move(provider);
  s.Label = std::move(label);
  s.Kind = std::move(kind);
  s.Flows = {"browser"};
  return s;
}

inline daemon::Account account(std::string id, std::string provider, std::string label,
                               std::string kind = "oauth", std::string source = "") {
  daemon::Account a;
  a.ID = std::move(id);
  a.Provider = std::move(provider);
  a.Label = std::move(label);
  a.Kind = std::move(kind);
  a.Source = std::move(source);
  return a;
}

}  // namespace veltra::testsupport
