// The fixed tables that name model services, custom providers and rotation
// modes, the service group record, and the one way a provider id becomes a
// title (providerName), which the extension picker uses too.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/settings/accounts.hpp"

namespace veltra::accounts {

// A model service offered for sign-in.
struct accountService {
  std::string Extension;
  std::string Label;
  std::string Blurb;
  std::string Plans;
};

// A provider reached with a key, an endpoint or cloud credentials.
struct customProvider {
  std::string ID;
  std::string Label;
  std::string Detail;
  std::string Extension;
  std::string DefaultName;
  std::string DefaultURL;
  std::string FixedProtocol;
  std::string FixedAPI;
  std::string DefaultProtocol;
  bool FixedEndpoint = false;
  bool Scoped = false;
  bool Optional = false;
};

struct rotationModeInfo {
  std::string ID;
  std::string Label;
  std::string Detail;
};

// The accounts of one model service, in rotation order (first = #1).
struct serviceGroup {
  std::string Extension;
  std::string Label;
  std::string Blurb;
  std::string Mode;
  std::vector<daemon::Account> Accounts;
  bool HasLogin = false;

  bool rotates() const { return Accounts.size() > 1; }
  // The earliest return when every account is limited (none needs sign-in).
  std::optional<std::chrono::system_clock::time_point> allLimited(
      std::chrono::system_clock::time_point now) const;
};

std::span<const customProvider> customProviders();
std::span<const rotationModeInfo> rotationModes();
// The mode with that id, else the first ("failover").
const rotationModeInfo& rotationMode(std::string_view id);

// The display title of a provider, given the label its sign-in offers.
std::string providerName(std::string_view provider, std::string_view label);

// The limit time of an account, when it parses and lies after now.
std::optional<std::chrono::system_clock::time_point> limitedUntil(
    const daemon::Account& account, std::chrono::system_clock::time_point now);
// Local hours and minutes, "09:05".
std::string clock(std::chrono::system_clock::time_point t);
// The name of a key account, and the plan text of any account.
std::string keyName(const daemon::Account& account);
std::string accountPlan(const daemon::Account& account);
bool modelAccount(const daemon::Account& account);

}  // namespace veltra::accounts
