// Provider terms: which are still due for a profile, loading them with the
// sign-ins, and recording that the user has seen them so that no chat of
// any front-end shows them again.
#include <algorithm>
#include <utility>

#include "daemon/core/settings.hpp"
#include "daemon/settings/accounts.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "tui/workspace/detail/terms_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

std::optional<daemon::Terms> Workspace::termsFor(std::string_view profile) const {
  const std::string name = profile.empty() ? Profiles.Active : std::string(profile);
  const auto it = Profiles.Providers.find(name);
  // A profile with a key of its own is not signed in through the provider.
  if (it == Profiles.Providers.end() || it->second.HasKey) return std::nullopt;
  const auto signIn = std::find_if(signIns.begin(), signIns.end(), [&](const daemon::SignIn& s) {
    return s.Provider == it->second.Extension;
  });
  if (signIn == signIns.end() || !signIn->Terms) return std::nullopt;
  const std::vector<std::string>& seen = UI.DismissedNotices;
  if (std::find(seen.begin(), seen.end(), signIn->Terms->ID) != seen.end()) return std::nullopt;
  return signIn->Terms;
}

terminalui::Cmd Workspace::loadTermsCmd() const {
  return [conn = Conn]() -> terminalui::Msg {
    termsLoadedMsg m;
    auto loaded = daemon::SignInList(Context::Background(), conn.get());
    if (loaded.ok()) {
      m.signIns = std::move(loaded->Logins);
    } else {
      m.err = loaded.error();
    }
    return m;
  };
}

terminalclient::Received Workspace::handleTerms(const terminalui::Msg& msg) {
  if (const auto* loaded = msg.As<termsLoadedMsg>()) {
    // Without the list no terms are due this run; nothing is shown.
    if (!loaded->err) signIns = loaded->signIns;
    return {true, {}};
  }
  if (const auto* seen = msg.As<termsSeenMsg>()) {
    std::vector<std::string>& dismissed = UI.DismissedNotices;
    // Recorded here at once, so no other chat shows the box while the
    // daemon saves it.
    if (std::find(dismissed.begin(), dismissed.end(), seen->ID) == dismissed.end()) {
      dismissed.push_back(seen->ID);
    }
    return {true, [conn = Conn, id = seen->ID]() -> terminalui::Msg {
              termsSavedMsg m;
              auto saved = daemon::DismissNotice(Context::Background(), conn.get(), id);
              if (saved.ok()) {
                m.prefs = std::move(*saved);
              } else {
                m.err = saved.error();
              }
              return m;
            }};
  }
  if (const auto* saved = msg.As<termsSavedMsg>()) {
    if (saved->err) {
      AddError("Could not save that the terms warning was seen: " + saved->err.Message());
      return {true, {}};
    }
    return {true, applyUIAndRelist(saved->prefs)};
  }
  return {};
}

}  // namespace veltra::workspace
