// Secrets (API keys, sign-in answers, Discord tokens, webhook secrets) travel
// only in request bodies, and a webhook secret comes back only in the result
// of a creation or rotation. Whatever goes wrong with a call that carries
// one (a lost reply, a refusal, a broken or cut reply, an unexpected status)
// its error must not repeat the secret, at any depth of the error's chain.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/errors.hpp"
#include "daemon/settings/accounts.hpp"
#include "daemon/settings/discord.hpp"
#include "daemon/settings/webhooks.hpp"
#include "support/testdaemon_fixture.hpp"

namespace veltra::daemon {
namespace {

using testsupport::AttachedDaemonTest;

// Every message in the chain, typed errors' own fields included.
void collectMessages(const Error& err, std::vector<std::string>& out) {
  if (!err) return;
  out.push_back(err.Message());
  if (const auto* api = dynamic_cast<const APIError*>(err.node())) out.push_back(api->Message);
  collectMessages(err.node()->Unwrap(), out);
  for (const Error& joined : err.node()->UnwrapAll()) collectMessages(joined, out);
}

class SecretsTest : public AttachedDaemonTest {
 protected:
  SecretsTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"provider_auth", 1}})) {}
};

TEST_F(SecretsTest, NoErrorOfASecretCarryingCallRepeatsTheSecret) {
  Context ctx = Context::Background();
  auto bot = CreateDiscordBot(ctx, conn.get(), "b", "o", "s1", "first-token");
  ASSERT_TRUE(bot.ok()) << bot.error().Message();
  WebhookCreation hook;
  hook.Name = "h";
  hook.SessionID = "s1";
  auto made = CreateWebhook(ctx, conn.get(), hook);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  const std::string hookID = made->Hook->ID;

  struct Call {
    std::string_view name;
    std::string_view method;
    std::string path;  // of the fault rules
    std::string secret;
    std::function<Error()> run;
  };
  // Each call re-reads the ETag it needs, so that a fault that still let the
  // daemon act does not turn the next call into a 412.
  const std::vector<Call> calls = {
      {"API key", "PUT", "/auth/keys/*", "sk-LEAKCHECK-key",
       [&] {
         return PutKeyAccount(ctx, conn.get(), "openai", "", "sk-LEAKCHECK-key", "").error();
       }},
      // Any method: the read-back that settles an uncertain start fails too.
      {"sign-in answer in the values", "", "/auth/logins/*", "pw-LEAKCHECK-value",
       [&] {
         SignInValues values{{"password", json::RawValue{R"("pw-LEAKCHECK-value")"}}};
         return StartProviderLogin(ctx, conn.get(), "openai", "code", values).error();
       }},
      {"Discord token at creation", "POST", "/extensions/discord/bots", "tok-LEAKCHECK-create",
       [&] {
         return CreateDiscordBot(ctx, conn.get(), "b", "o", "s1", "tok-LEAKCHECK-create").error();
       }},
      {"Discord token in an edit", "PATCH", "/extensions/discord/bots/*", "tok-LEAKCHECK-edit",
       [&] {
         protocol::DiscordBotPatch patch;
         patch.Token = json::SetPatch(std::string("tok-LEAKCHECK-edit"));
         const std::string etag = daemon().discord().ETag(bot->ID).value_or("");
         return EditDiscordBot(ctx, conn.get(), bot->ID, etag, patch).error();
       }},
      {"webhook secret at creation", "POST", "/extensions/webhooks/hooks", "whsec-LEAKCHECK-new",
       [&] {
         WebhookCreation c;
         c.Name = "leak";
         c.SessionID = "s1";
         c.Secret = "whsec-LEAKCHECK-new";
         return CreateWebhook(ctx, conn.get(), c).error();
       }},
      {"webhook secret in a rotation", "POST", "/extensions/webhooks/hooks/*",
       "whsec-LEAKCHECK-rotate",
       [&] {
         const std::string etag = daemon().webhooks().ETag(hookID).value_or("");
         return RotateWebhookSecret(ctx, conn.get(), hookID, etag, "whsec-LEAKCHECK-rotate")
             .error();
       }},
  };
  const std::string_view faults[] = {
      R"({"kind":"drop_after"})",
      R"({"kind":"drop_before"})",
      R"({"kind":"problem","status":500})",
      R"({"kind":"problem","status":422,"code":"invalid_request","detail":"refused"})",
      R"({"kind":"truncated_json"})",
      R"({"kind":"wrong_type"})",
      R"({"kind":"wrong_type","member":"secret"})",
      R"({"kind":"status","status":500})",
      R"({"kind":"status","status":202})",
      R"({"kind":"cut_body","bytes":40})",
  };
  for (const Call& call : calls) {
    int failures = 0;
    for (std::string_view fault : faults) {
      SCOPED_TRACE(fmt::format("{} with {}", call.name, fault));
      std::string rule(fault);
      rule.insert(rule.size() - 1,
                  fmt::format(R"(,"method":"{}","path":"{}","count":4)", call.method, call.path));
      Control(fmt::format(R"({{"clear":true,"rules":[{}]}})", rule));
      Error err = call.run();
      if (!err) continue;  // a fault the call could live with (a member it ignores)
      ++failures;
      std::vector<std::string> messages;
      collectMessages(err, messages);
      for (const std::string& m : messages) {
        EXPECT_EQ(m.find(call.secret), std::string::npos) << m;
      }
    }
    // Most faults do fail the call, so the check above saw real errors.
    EXPECT_GE(failures, 6) << call.name;
  }
  // The secrets did reach the daemon where nothing stopped them.
  Control(R"({"clear":true})");
  WebhookCreation c;
  c.Name = "last";
  c.SessionID = "s1";
  c.Secret = "whsec-LEAKCHECK-new";
  auto last = CreateWebhook(ctx, conn.get(), c);
  ASSERT_TRUE(last.ok()) << last.error().Message();
  EXPECT_EQ(last->Secret, "whsec-LEAKCHECK-new");  // the result alone carries it
}

}  // namespace
}  // namespace veltra::daemon
