/*
 * Drives the MCP server form through focus movement, name suggestion, validation and the secrets
 * patch built on submission. Some tests send keys through update, which is what makes the form
 * suggest a name; others write straight into Inputs and Transport to reach a given state quickly.
 * Results are read back through value, view and submission, and submission returns either a server
 * definition with its secrets patch or an error message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/settings/mcp.hpp"

namespace veltra::settings {
namespace {

using testsupport::Press;
using testsupport::Typed;

config::MCPServer httpServer() {
  config::MCPServer s;
  s.Type = "http";
  return s;
}

// Sends the text key by key to whichever field has the focus, so move the focus first. Name
// suggestions react to this path.
void type(mcpForm& form, std::string_view text) {
  for (const auto& k : Typed(text)) (void)form.update(k);
}

// Writes the field directly, without passing through update, so the focus does not matter and no
// key handling runs.
void set(mcpForm& form, const std::string& field, std::string_view text) {
  form.Inputs.at(field).SetValue(text);
}

TEST(MCPForm, NewFormFocusesTheURLAndSuggestsNamesUntilTheUserNamesIt) {
  mcpForm form = newMCPForm("", httpServer(), {});
  EXPECT_EQ(form.current(), "url");
  type(form, "https://mcp.api.github.com");
  // The suggestion drops "mcp", "api" and "com" from the host, leaving "github".
  EXPECT_EQ(form.value("name"), "github");
  // left on the transport moves forward, to stdio, and suggests from the
  // command field.
  (void)form.update(Press("shift+tab"));
  ASSERT_EQ(form.current(), "transport");
  (void)form.update(Press("left"));
  EXPECT_EQ(form.Transport, "stdio");
  // The name suggested from the URL is withdrawn on the switch, because the command field that now
  // supplies suggestions is still empty.
  EXPECT_EQ(form.value("name"), "");
  (void)form.update(Press("tab"));
  type(form, "uvx mcp-server-git");
  EXPECT_EQ(form.value("name"), "git");
  (void)form.update(Press("tab"));
  ASSERT_EQ(form.current(), "name");
  // The x is added to the suggested "git", giving "gitx", and from this key on the name belongs to
  // the user. The later edit of the command must therefore leave it alone.
  type(form, "x");
  (void)form.update(Press("shift+tab"));
  type(form, " more");
  EXPECT_EQ(form.value("name"), "gitx");
}

TEST(MCPForm, SocketNameIsSuggestedOnlyWhenTheTransportTurnsToIt) {
  mcpForm form = newMCPForm("", httpServer(), {});
  (void)form.update(Press("shift+tab"));
  (void)form.update(Press("right"));
  (void)form.update(Press("right"));
  // The cycle runs http, stdio, socket and back to http, so two steps right from http land here.
  ASSERT_EQ(form.Transport, "socket");
  (void)form.update(Press("tab"));
  ASSERT_EQ(form.current(), "socket");
  type(form, "/run/acme/tools.sock");
  // Unlike the URL and command fields, typing a socket path does not update the name.
  EXPECT_EQ(form.value("name"), "");
  // Round the cycle back to socket: now the path names the server.
  (void)form.update(Press("shift+tab"));
  // Three steps go from socket through http and stdio to socket again. Arriving there with a path
  // already filled in triggers the suggestion.
  for (int i = 0; i < 3; ++i) (void)form.update(Press("space"));
  EXPECT_EQ(form.Transport, "socket");
  EXPECT_EQ(form.value("name"), "tools-sock");
}

TEST(MCPForm, AnEditedServerKeepsItsTransportAndName) {
  config::MCPServer s = httpServer();
  s.URL = "https://x.example";
  mcpForm form = newMCPForm("files", s, {});
  // Focus is set by position, which skips tabbing. On an existing server, right must not change
  // the transport, and the text typed below must not change the name.
  form.Focus = 0;
  (void)form.update(Press("right"));
  EXPECT_EQ(form.Transport, "http");
  form.Focus = 2;
  type(form, "zz");
  EXPECT_EQ(form.value("name"), "files");
  const auto rows = form.view(60, nullptr);
  EXPECT_EQ(terminalui::Strip(rows[0]), "edit files");
  EXPECT_NE(terminalui::Strip(rows[1]).find("http"), std::string::npos);
  // The transport row has no ‹ mark, in keeping with a transport that cannot be switched here.
  EXPECT_EQ(terminalui::Strip(rows[1]).find("‹"), std::string::npos);
}

TEST(MCPForm, SubmissionChecksEachTransport) {
  struct Case {
    std::string name;
    std::string transport;
    std::map<std::string, std::string> inputs;
    std::string error;  // empty: valid
  };
  // Keeps the URL valid so that a case can fail only on the field it is about.
  const std::string okURL = "https://x.example";
  // Limits are tested on both sides: a name of 64 characters passes and 65 fails; a slash plus 102
  // characters makes a 103-byte socket path and passes, while one more makes 104 and fails. A name
  // may contain _ or - but not start with either. An open quote in the command gives the general
  // command message, whereas in env it is reported as an unterminated quote.
  const std::vector<Case> cases{
      {"64 chars", "http", {{"name", std::string(64, 'a')}, {"url", okURL}}, ""},
      {"65 chars",
       "http",
       {{"name", std::string(65, 'a')}, {"url", okURL}},
       "name: 1–64 letters, digits, _ or -"},
      {"leading dash",
       "http",
       {{"name", "-a"}, {"url", okURL}},
       "name: 1–64 letters, digits, _ or -"},
      {"leading underscore",
       "http",
       {{"name", "_a"}, {"url", okURL}},
       "name: 1–64 letters, digits, _ or -"},
      {"duplicate",
       "http",
       {{"name", "taken"}, {"url", okURL}},
       "a server called taken already exists; choose another name"},
      {"ftp",
       "http",
       {{"name", "a"}, {"url", "ftp://x"}},
       "enter a server URL starting with http:// or https://"},
      {"upper scheme", "http", {{"name", "a"}, {"url", "HTTPS://x.example"}}, ""},
      {"header no value",
       "http",
       {{"name", "a"}, {"url", okURL}, {"header", "X-Key"}},
       "enter a value for X-Key, or - to remove it"},
      {"value no header",
       "http",
       {{"name", "a"}, {"url", okURL}, {"value", "v"}},
       "enter a valid HTTP header name"},
      {"bad header",
       "http",
       {{"name", "a"}, {"url", okURL}, {"header", "X Key"}, {"value", "v"}},
       "enter a valid HTTP header name"},
      {"socket 103", "socket", {{"name", "a"}, {"socket", "/" + std::string(102, 's')}}, ""},
      {"socket 104",
       "socket",
       {{"name", "a"}, {"socket", "/" + std::string(103, 's')}},
       "enter an absolute unix socket path shorter than 104 bytes"},
      {"relative socket",
       "socket",
       {{"name", "a"}, {"socket", "run/x"}},
       "enter an absolute unix socket path shorter than 104 bytes"},
      {"no command",
       "stdio",
       {{"name", "a"}, {"command", "  "}},
       "enter the command that starts the server"},
      {"open quote",
       "stdio",
       {{"name", "a"}, {"command", "'x"}},
       "enter the command that starts the server"},
      {"env open quote",
       "stdio",
       {{"name", "a"}, {"command", "x"}, {"env", "A='1"}},
       "check environment variables: unterminated quote"},
      {"env no equals",
       "stdio",
       {{"name", "a"}, {"command", "x"}, {"env", "A"}},
       "enter environment variables as KEY=value pairs separated by spaces"},
      {"env digit",
       "stdio",
       {{"name", "a"}, {"command", "x"}, {"env", "1A=2"}},
       "enter environment variables as KEY=value pairs separated by spaces"},
  };
  for (const Case& c : cases) {
    // A fresh form for each case keeps inputs of one case from leaking into the next.
    mcpForm form = newMCPForm("", httpServer(), {});
    form.Transport = c.transport;
    for (const auto& [field, text] : c.inputs) set(form, field, text);
    // "taken" is the one existing server name, and only the duplicate case uses it.
    auto got = form.submission({"taken"});
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // good result.
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    } else {
      // Ends the whole test, not just this case, since the next line needs an error to read.
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.error) << c.name;
    }
  }
}

TEST(MCPForm, SecretsPatchPerTransport) {
  config::MCPServer base = httpServer();
  base.CWD = "/work";
  base.StartupTimeoutMs = 5;
  mcpForm http = newMCPForm("", base, {});
  set(http, "name", "a");
  set(http, "url", " https://x.example ");
  set(http, "token", "-");
  set(http, "header", "X-Key");
  set(http, "value", "-");
  // For http, the URL is trimmed and the working directory dropped, while the timeout survives. A
  // token of "-" asks for removal and sets no new token; a header value of "-" keeps the key X-Key
  // in the map with no value, which marks it for removal. Stored environment variables are cleared
  // because this transport does not use them.
  auto h = http.submission({});
  ASSERT_TRUE(h.ok()) << h.error().Message();
  EXPECT_EQ(h->Server.URL, "https://x.example");
  EXPECT_EQ(h->Server.CWD, "");
  EXPECT_EQ(h->Server.StartupTimeoutMs, 5) << "fields the form does not edit are kept";
  EXPECT_TRUE(h->Secrets.RemoveBearerToken);
  EXPECT_FALSE(h->Secrets.BearerToken);
  ASSERT_TRUE(h->Secrets.Headers);
  EXPECT_EQ(h->Secrets.Headers->at("X-Key"), std::nullopt);
  EXPECT_TRUE(h->Secrets.ClearEnv);
  EXPECT_FALSE(h->Secrets.ClearHeaders);

  set(http, "token", "");
  set(http, "header", "");
  set(http, "value", "");
  // Blank secret fields mean "leave as stored": the patch neither removes nor replaces anything
  // there, in contrast to "-".
  auto keep = http.submission({});
  ASSERT_TRUE(keep.ok());
  EXPECT_FALSE(keep->Secrets.RemoveBearerToken);
  EXPECT_FALSE(keep->Secrets.BearerToken);
  EXPECT_FALSE(keep->Secrets.Headers);

  mcpForm stdio = newMCPForm("", base, {});
  stdio.Transport = "stdio";
  set(stdio, "name", "a");
  set(stdio, "command", "npx -y '@acme/server files'");
  set(stdio, "env", "A=1 B=- A=2");
  // The quoted part of the command stays one argument. In env the later A=2 wins over A=1, and B=-
  // becomes an entry without a value.
  auto s = stdio.submission({});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->Server.Command, "npx");
  EXPECT_EQ(s->Server.Args, (std::vector<std::string>{"-y", "@acme/server files"}));
  EXPECT_EQ(s->Server.CWD, "/work");
  ASSERT_TRUE(s->Secrets.Env);
  EXPECT_EQ(s->Secrets.Env->at("A"), "2");
  EXPECT_EQ(s->Secrets.Env->at("B"), std::nullopt);
  // The mirror of the http case: stdio drops the bearer token and headers and keeps the
  // environment.
  EXPECT_TRUE(s->Secrets.RemoveBearerToken);
  EXPECT_TRUE(s->Secrets.ClearHeaders);
  EXPECT_FALSE(s->Secrets.ClearEnv);
}

TEST(MCPForm, EditingStartsFromTheStoredDefinition) {
  config::MCPServer s;
  s.Type = "stdio";
  s.Command = "my tool";
  s.Args = {"it's"};
  // Holds names and a flag, not secret values, so the form can say what is stored without showing
  // it.
  daemon::MCPSecretNames names;
  names.Env = {"A", "B"};
  names.BearerToken = true;
  mcpForm form = newMCPForm("t", s, names);
  EXPECT_EQ(form.current(), "command");
  // Unescaped, the expected text is 'my tool' 'it'\''s': the single quote is written by closing
  // the quotes, escaping it and opening them again.
  EXPECT_EQ(form.Inputs.at("command").Value(), "'my tool' 'it'\\''s'");
  EXPECT_EQ(form.Inputs.at("env").Placeholder, "A, B stored · KEY=value adds or replaces");
  EXPECT_EQ(form.Inputs.at("token").Placeholder,
            "stored · leave blank to keep it, or enter - to remove it");
  EXPECT_EQ(form.Inputs.at("env").Echo, terminalui::EchoMode::Password);
}

}  // namespace
}  // namespace veltra::settings
