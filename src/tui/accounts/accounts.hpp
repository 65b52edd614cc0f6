// The accounts and sign-in page ("/accounts", "/login"): LoginModel, what
// its users (the workspace, the settings pages) call; the page's state and
// handlers are its record (detail/record.hpp), private to this package. Its
// Update dispatches every message to a handler, polls a running sign-in one
// request at a time and applies only the replies of its current generation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/connection.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/detail/record.hpp"
#include "tui/accounts/login_types.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/shared/links.hpp"

namespace veltra::accounts {

class LoginModel {
 public:
  // Reads the sign-in list and the settings' profiles.
  terminalui::Cmd Init() const { return record_.Init(); }
  // Reads the sign-in list alone, for a caller whose profiles are current
  // (a copy is taken).
  terminalui::Cmd InitWithProfiles(const config::Profiles& profiles) const {
    return record_.initWithProfiles(profiles);
  }
  terminalui::Cmd Update(const terminalui::Msg& msg) { return record_.Update(msg); }
  // Ends the page: reads cancelled, typed values and the draft's key
  // dropped, a running sign-in cancelled (the command returned).
  terminalui::Cmd Close() { return record_.Close(); }

  chrome::Page Page() const { return record_.Page(); }
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const {
    return record_.PageWithFooter(footer);
  }
  std::string Keys(int width, const chrome::FooterRenderer& footer) const {
    return record_.Keys(width, footer);
  }
  void SetSize(int width, int height) { record_.SetSize(width, height); }
  // The drawn screen with the terms box over it while one is open.
  std::string Overlay(std::string_view drawn) const { return record_.overlay(drawn); }

  // A reply made under gen is this page's own: it was asked for by the page
  // as it stands, not by an earlier or a closed one.
  bool OwnsReply(int64_t gen) const { return gen == record_.Generation; }
  // Shows text as the page's error (a failure the workspace reported for it).
  void ShowError(std::string text) { record_.Error = std::move(text); }
  // The list narrowed to the model providers, its path under the settings.
  void ShowProviders();
  // The list narrowed to the tool sign-ins of owner (of every tool when
  // empty), its path under the settings.
  void ShowToolSignIns(std::string owner);

 private:
  friend struct detail::loginAccess;
  detail::loginRecord record_;
};

inline detail::loginRecord& detail::loginAccess::Of(LoginModel& page) { return page.record_; }
inline const detail::loginRecord& detail::loginAccess::Of(const LoginModel& page) {
  return page.record_;
}

// A new page on conn (which may be absent: its reads then answer "daemon
// connection unavailable"), opened on hint, with the browser opener.
LoginModel NewLoginModel(std::shared_ptr<daemon::Connection> conn, std::string_view hint,
                         BrowserOpener openBrowser);

// The key's name as the page compares it: its text, or its keystroke name
// when the text is empty or a single space.
std::string keyName(const cellvane::KeyPressEvent& key);

// ---- terminal hyperlinks ----
using tuishared::linkableURL;
// The URL hard-wrapped at width (at least 1), each row a hyperlink to the
// whole URL with the id "veltra-link"; an URL that is not linkable is shown
// as plain, sanitised text.
std::vector<std::string> linkRows(std::string_view url, int width);

}  // namespace veltra::accounts
