// The checks of sign-in replies and the conversion of accounts, on records
// built here: which states, URLs and identities a reply may carry, and what
// the caller sees of them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/core/rpc/errors.hpp"
#include "daemon/settings/accounts.hpp"
#include "daemon/settings/detail/accounts.hpp"

namespace veltra::daemon {
namespace {

// The smallest record that passes: no URL, no failure and no accounts. Tests change one part of it
// at a time, so a refusal points to that part.
protocol::Login validLogin() {
  protocol::Login l;
  l.ID = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  l.Provider = "openai";
  l.State = "waiting";
  l.Progress = "Waiting for the browser.";
  l.ExpiresAt = "2030-01-01T00:00:00Z";
  return l;
}

// For an error of another type it returns a text with that error's message, so a failed comparison
// shows what came instead and no null pointer is read.
std::string fieldOf(const Error& err) {
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : std::string("(not a field error: ") + err.Message() + ")";
}

TEST(LoginValueTest, RefusesWhatACallerCouldNotActOn) {
  // The change is a plain function pointer, which lambdas without captures convert to. It may
  // alter the record, the ETag or neither.
  struct Case {
    std::string_view name;
    void (*change)(protocol::Login&, std::string& etag);
    std::string_view field;  // empty: accepted
  };
  const Case cases[] = {
      {"valid", [](protocol::Login&, std::string&) {}, ""},
      {"no ETag header", [](protocol::Login&, std::string& etag) { etag.clear(); }, "login"},
      {"no id", [](protocol::Login& l, std::string&) { l.ID.clear(); }, "login"},
      {"unknown state", [](protocol::Login& l, std::string&) { l.State = "pending"; },
       "login state"},
      {"state in another case", [](protocol::Login& l, std::string&) { l.State = "Complete"; },
       "login state"},
      {"file URL", [](protocol::Login& l, std::string&) { l.URL = "file:///etc/passwd"; },
       "login URL"},
      {"URL without host", [](protocol::Login& l, std::string&) { l.URL = "https:///x"; },
       "login URL"},
      {"relative URL", [](protocol::Login& l, std::string&) { l.URL = "/signin"; }, "login URL"},
      {"URL with a space", [](protocol::Login& l, std::string&) { l.URL = "https://a b/"; },
       "login URL"},
      {"empty URL", [](protocol::Login& l, std::string&) { l.URL = ""; }, ""},
      {"http URL with port",
       [](protocol::Login& l, std::string&) { l.URL = "http://127.0.0.1:8080/cb"; }, ""},
      {"upper-case scheme",
       [](protocol::Login& l, std::string&) { l.URL = "HTTPS://auth.example/x"; }, ""},
      {"IPv6 host", [](protocol::Login& l, std::string&) { l.URL = "https://[::1]:9/"; }, ""},
      {"user information only", [](protocol::Login& l, std::string&) { l.URL = "https://user@/x"; },
       "login URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record and ETag for each case, so that one change does not carry over into the next.
    protocol::Login l = validLogin();
    std::string etag = "\"l1\"";
    c.change(l, etag);
    Result<SignInStatus> got = loginValue(l, etag);
    if (c.field.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(fieldOf(got.error()), c.field);
      // Callers see the field name followed by a fixed text, for example "login URL: required
      // field is missing or invalid".
      EXPECT_EQ(got.error().Message(),
                std::string(c.field) + ": required field is missing or invalid");
    }
  }
}

TEST(LoginValueTest, AFailureOutranksTheProgressText) {
  protocol::Login l = validLogin();
  l.State = "failed";
  l.Progress = "Still checking.";
  l.Failure = protocol::SafeReason{"code_rejected", "the provider refused the code"};
  l.Instructions = "Enter the code.";
  auto got = loginValue(l, "\"e\"");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The message is the failure's detail, not its code. The instructions are passed on even though
  // the sign-in has failed.
  EXPECT_EQ(got->Message, "the provider refused the code");
  EXPECT_EQ(got->Instructions, "Enter the code.");
  EXPECT_EQ(got->ETag, "\"e\"");
  EXPECT_EQ(got->URL, "");

  // The state is still "failed", so the choice depends on whether a failure is present and not on
  // the state. Without one the progress text is used.
  l.Failure.reset();
  got = loginValue(l, "\"e\"");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Message, "Still checking.");
}

TEST(AccountValueTest, NullTextsBecomeEmptyAndSelectionFollowsTheProfiles) {
  protocol::Account wire;
  wire.ID = "a1";
  wire.Provider = "openai";
  // Endpoint and email are both null here but end differently: the endpoint stays absent, while
  // the email becomes an empty string.
  wire.Endpoint = std::nullopt;
  wire.Email = std::nullopt;
  wire.SelectedByProfiles = {};
  Account a = accountValue(wire);
  EXPECT_FALSE(a.Endpoint.has_value());
  EXPECT_EQ(a.Email, "");
  EXPECT_FALSE(a.Selected);

  wire.Endpoint = "";
  wire.Email = "me@example.com";
  wire.LimitedUntil = "2030-01-01T00:00:00Z";
  // Selected is derived from this list: false while it is empty, true with one profile in it.
  wire.SelectedByProfiles = {"work"};
  a = accountValue(wire);
  ASSERT_TRUE(a.Endpoint.has_value());  // an empty endpoint is still one
  EXPECT_EQ(*a.Endpoint, "");
  EXPECT_EQ(a.Email, "me@example.com");
  EXPECT_EQ(a.LimitedUntil, "2030-01-01T00:00:00Z");
  EXPECT_TRUE(a.Selected);
  EXPECT_EQ(a.SelectedByProfiles, std::vector<std::string>{"work"});
}

TEST(DecodeLoginTest, AccountsMustBeAListButOtherMembersAreNotCounted) {
  struct Case {
    std::string_view body;
    bool ok;
  };
  // The first body has neither state nor provider and still decodes; whether the values can be
  // used is for loginValue to judge. A null or missing account list is refused here, as is a body
  // that is not an object.
  const Case cases[] = {
      {R"({"accounts":[],"id":"x"})", true},  // no presence test beyond accounts
      {R"({"accounts":null,"id":"x"})", false},
      {R"({"id":"x"})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    protocol::Login l;
    Error err = decodeLogin(c.body, l);
    // The error tests true on failure, so its negation is compared with the expected success.
    EXPECT_EQ(!err, c.ok) << err.Message();
    if (!c.ok) {
      // The decoder names the whole record and not the member at fault, even when the body is an
      // array.
      EXPECT_EQ(fieldOf(err), "login");
    }
  }
}

}  // namespace
}  // namespace veltra::daemon
