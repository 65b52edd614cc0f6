// The operations of the page's credential-profile and custom-provider steps
// in the simple form the page uses until those steps are built: each is
// named for what it stands in for, so that its replacement finds it.
#pragma once

#include <string_view>

#include "terminalui/command.hpp"
#include "tui/accounts/accounts.hpp"

namespace veltra::accounts::detail {

// The providers whose API keys are kept as accounts of kind "key".
bool keyAccounts(std::string_view extension);
// The first custom-provider row of an extension, or null.
const customProvider* customFor(std::string_view extension);
// A typed key passes the page's rule and the profile's own.
bool acceptableKey(std::string_view key);
// A private copy of the model picker's check of a typed model id, until the
// picker's package provides validateModelID.
veltra::Error validateModelIDStandIn(std::string_view id);

// After the key step: the model is typed by hand (the protocol and catalog
// steps come with the custom-provider steps).
terminalui::Cmd afterKeyStandIn(LoginModel& m);
// Saves the draft under Name as the default profile (the save of a new
// profile, without its key-account step), answering providerSavedMsg.
terminalui::Cmd saveProviderStandIn(const LoginModel& m);

}  // namespace veltra::accounts::detail
