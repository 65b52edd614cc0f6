// The accounts and sign-in page ("/accounts", "/login"): LoginModel, what
// its users (the workspace, the settings pages) call. The page's state and
// handlers are its record (detail/record.hpp), private to this package and
// held by pointer, so that the page's users do not compile it. Its Update
// dispatches every message to a handler, polls a running sign-in one
// request at a time and applies only the replies of its current generation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/login_types.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"

namespace veltra::accounts {

namespace detail {
struct loginRecord;
struct loginAccess;
}  // namespace detail

class LoginModel {
 public:
  // A page with no connection and no list read yet.
  LoginModel();
  ~LoginModel();
  // A copy is a page of its own: the record is copied with it.
  LoginModel(const LoginModel& other);
  LoginModel& operator=(const LoginModel& other);
  LoginModel(LoginModel&& other) noexcept;
  LoginModel& operator=(LoginModel&& other) noexcept;

  // Reads the sign-in list and the settings' profiles.
  terminalui::Cmd Init() const;
  // Reads the sign-in list alone, for a caller whose profiles are current
  // (a copy is taken).
  terminalui::Cmd InitWithProfiles(const config::Profiles& profiles) const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  // Ends the page: reads cancelled, typed values and the draft's key
  // dropped, a running sign-in cancelled (the command returned).
  terminalui::Cmd Close();

  chrome::Page Page() const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  void SetSize(int width, int height);
  // The drawn screen with the terms box over it while one is open.
  std::string Overlay(std::string_view drawn) const;

  // A reply made under gen is this page's own: it was asked for by the page
  // as it stands, not by an earlier or a closed one.
  bool OwnsReply(int64_t gen) const;
  // Shows text as the page's error (a failure the workspace reported for it).
  void ShowError(std::string text);
  // The list narrowed to the model providers, its path under the settings.
  void ShowProviders();
  // The list narrowed to the tool sign-ins of owner (of every tool when
  // empty), its path under the settings.
  void ShowToolSignIns(std::string owner);

 private:
  friend struct detail::loginAccess;
  // Never null, except in a page moved from (which may only be assigned to
  // or destroyed).
  std::unique_ptr<detail::loginRecord> record_;
};

// A new page on conn (which may be absent: its reads then answer "daemon
// connection unavailable"), opened on hint, with the browser opener.
LoginModel NewLoginModel(std::shared_ptr<daemon::Connection> conn, std::string_view hint,
                         BrowserOpener openBrowser);

}  // namespace veltra::accounts
