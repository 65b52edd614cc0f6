/*
 * Builds the form that adds or edits an MCP server and turns what was typed into a definition plus
 * a patch for its stored secrets. newMCPForm fills the inputs and keeps the given definition in
 * Base, update routes messages to the focused row, view and footer draw without changing the form,
 * and submission returns the result or the first error. Transport decides which rows fields()
 * gives and Focus is an index into that list, so drawing, keys and lookups all depend on its
 * order. Stored secrets appear by name, not by value, so a blank secret input on the chosen
 * transport means no change.
 */
#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include "cellvane/events.hpp"
#include "platform/strings.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/settings/mcp.hpp"

namespace veltra::settings {

namespace {

constexpr int kMcpFormLabelWidth = 13;
constexpr int kMcpFormInputMargin = 16;
// A unix socket path must be shorter than this many bytes.
constexpr size_t kSocketLimit = 104;

// Each name that fields() gives, apart from "transport", must be listed here, because update and
// view look inputs up by field name.
constexpr std::array<std::string_view, 9> kInputs{"url",   "socket", "command", "name", "channel",
                                                  "token", "header", "value",   "env"};

// The first character must be a letter or digit, so "a_" passes and "_a" does not. A non-empty
// result of cleanName always fits these rules, so a suggested name can be saved as it is.
bool validName(std::string_view name) {
  auto ok = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  if (name.empty() || name.size() > 64 || !ok(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return ok(c) || c == '_' || c == '-'; });
}

// A digit may not come first: "A1" passes, "1A" does not. The empty name is refused, which catches
// a word such as "=x".
bool validEnvName(std::string_view name) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !alpha(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// One or more token characters of the HTTP standard.
bool validHeaderName(std::string_view name) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  // all_of holds for an empty range, so the empty name needs its own test; submission relies on it
  // when a value is typed without a header.
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

bool httpURL(std::string_view text) {
  if (text.empty()) return false;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return false;
  const std::string_view scheme = parsed->scheme();
  if (!EqualFoldASCII(scheme, "http") && !EqualFoldASCII(scheme, "https")) return false;
  return !parsed->encoded_host().empty();
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

std::string labelOf(std::string_view field) {
  if (field == "token") return "bearer token";
  if (field == "value") return "header value";
  return std::string(field);
}

}  // namespace

mcpForm newMCPForm(std::string_view name, const config::MCPServer& server,
                   const daemon::MCPSecretNames& secrets) {
  mcpForm form;
  // An empty or unknown type is edited as "http".
  form.Transport = server.Type == "stdio" || server.Type == "socket" ? server.Type : "http";
  // Assigns just the chrome::Form part, so the Transport set above survives.
  static_cast<chrome::Form&>(form) = chrome::newForm(
      std::vector<std::string>(kInputs.begin(), kInputs.end()), {"token", "value", "env"});
  form.Inputs.at("url").SetValue(server.URL);
  form.Inputs.at("socket").SetValue(server.Socket);
  // Quoted by joinCommand so that submission, which splits the text again, gets the same words
  // back.
  form.Inputs.at("command").SetValue(joinCommand(server.Command, server.Args));
  form.Inputs.at("name").SetValue(name);
  // A server that already has a name counts as named by the user, so suggestName never overwrites
  // it.
  form.NameTouched = !name.empty();
  if (secrets.BearerToken) {
    form.Inputs.at("token").Placeholder =
        "stored · leave blank to keep it, or enter - to remove it";
  }
  if (!secrets.Headers.empty()) {
    form.Inputs.at("header").Placeholder = join(secrets.Headers) + " stored · add or replace one";
  }
  form.Inputs.at("env").Placeholder =
      secrets.Env.empty() ? "KEY=value KEY2=value (optional)"
                          : join(secrets.Env) + " stored · KEY=value adds or replaces";
  form.Channel = server.Channel;
  // Kept whole, since submission starts from it and so preserves settings that have no row in the
  // form.
  form.Base = server;
  form.Editing = std::string(name);
  // Row 0 is the transport, so the form opens on the main field: url, command or socket. Transport
  // and Focus must both be set before current() is asked for the name.
  form.Focus = 1;
  (void)form.focus(form.current());
  return form;
}

// "transport" comes first in every list. The transport can only be turned while that row has the
// focus, so Focus stays valid when the list changes length.
std::vector<std::string> mcpForm::fields() const {
  if (Transport == "stdio") return {"transport", "command", "name", "channel", "env"};
  if (Transport == "socket") return {"transport", "socket", "name", "channel"};
  return {"transport", "url", "name", "channel", "token", "header", "value"};
}

std::string mcpForm::current() const {
  const auto order = fields();
  return order[static_cast<size_t>(std::clamp(Focus, 0, static_cast<int>(order.size()) - 1))];
}

// The name is replaced even when nothing can be derived: while a quote in the command is still
// open, splitCommand fails and the name goes blank until the quote is closed.
void mcpForm::suggestName() {
  if (NameTouched) return;
  std::string name;
  if (Transport == "http") {
    name = nameFromURL(Inputs.at("url").Value());
  } else if (Transport == "socket") {
    name = nameFromSocket(Inputs.at("socket").Value());
  } else if (auto words = splitCommand(Inputs.at("command").Value()); words.ok()) {
    name = nameFromCommand(*words);
  }
  Inputs.at("name").SetValue(name);
}

std::pair<bool, terminalui::Cmd> mcpForm::update(const terminalui::Msg& msg) {
  const auto [save, handled] = key(msg, fields(), 0);
  // Messages that the shared form handling takes end here, with its wish to save passed up; the
  // rest belong to the focused row.
  if (handled) return {save, {}};
  const std::string field = current();
  const auto* press = msg.As<cellvane::KeyPressEvent>();
  // Messages other than key presses leave this empty, so they never turn a choice but still reach
  // a focused text input.
  const std::string name = press ? press->Keystroke() : std::string();
  const bool turn = name == "left" || name == "right" || name == "space";
  if (field == "transport") {
    // The transport of an existing server is fixed. For a new one it cycles http, stdio, socket
    // and back to http, and the inputs of the other transports keep their text.
    if (turn && Editing.empty()) {
      Transport = Transport == "http" ? "stdio" : Transport == "stdio" ? "socket" : "http";
      suggestName();
    }
    return {false, {}};
  }
  // The name identifies the server being edited, so its input takes nothing.
  if (field == "name" && !Editing.empty()) return {false, {}};
  if (field == "channel") {
    if (turn) Channel = !Channel;
    return {false, {}};
  }
  terminalui::TextInput& input = Inputs.at(field);
  // Comparing the text before and after keeps cursor movement from counting as an edit.
  const std::string was = input.Value();
  terminalui::Cmd cmd = input.Update(msg);
  if (input.Value() != was) {
    // suggestName sets the input directly and does not pass here, so just the user's own edits end
    // the suggestions. Deleting the name counts as an edit too.
    if (field == "name") NameTouched = true;
    if (field == "url" || field == "command") suggestName();
  }
  return {false, cmd};
}

Result<mcpSubmission> mcpForm::submission(const std::vector<std::string>& existing) const {
  mcpSubmission out;
  out.Name = value("name");
  if (!validName(out.Name)) return New("name: 1–64 letters, digits, _ or -");
  // While editing, the server's own name may be among the existing ones, so the check is for new
  // servers only.
  if (Editing.empty() && std::find(existing.begin(), existing.end(), out.Name) != existing.end()) {
    return New(fmt::format("a server called {} already exists; choose another name", out.Name));
  }
  config::MCPServer& server = out.Server;
  daemon::MCPSecretsPatch& secrets = out.Secrets;
  // Starts from the old definition and overwrites what the form shows; each branch below then
  // clears the settings of the other transports.
  server = Base;
  server.Type = Transport;
  server.Channel = Channel;
  if (Transport == "http") {
    server.URL = value("url");
    if (!httpURL(server.URL)) return New("enter a server URL starting with http:// or https://");
    server.Socket.clear();
    server.Command.clear();
    server.CWD.clear();
    server.Args.clear();
    const std::string token = value("token");
    // "-" removes the stored token and a blank leaves the patch untouched, as the placeholder
    // promises.
    if (token == "-") {
      secrets.RemoveBearerToken = true;
    } else if (!token.empty()) {
      secrets.BearerToken = token;
    }
    const std::string header = value("header");
    const std::string headerValue = value("value");
    // Either half alone is an error: a value without a header fails the name check, and a header
    // without a value asks for one. With both blank, secrets.Headers stays unset.
    if (!header.empty() || !headerValue.empty()) {
      if (!validHeaderName(header)) return New("enter a valid HTTP header name");
      std::map<std::string, std::optional<std::string>> headers;
      if (headerValue == "-") {
        // An entry without a value marks the header for removal.
        headers[header] = std::nullopt;
      } else if (headerValue.empty()) {
        return New(fmt::format("enter a value for {}, or - to remove it", header));
      } else {
        headers[header] = headerValue;
      }
      secrets.Headers = std::move(headers);
    }
    // This transport has no env row, so stored variables are dropped instead of lingering unseen.
    secrets.ClearEnv = true;
  } else if (Transport == "socket") {
    server.Socket = value("socket");
    // The empty test must precede front(). A path of 103 bytes passes, one of 104 does not.
    if (server.Socket.empty() || server.Socket.front() != '/' ||
        server.Socket.find('\0') != std::string::npos || server.Socket.size() >= kSocketLimit) {
      return New("enter an absolute unix socket path shorter than 104 bytes");
    }
    server.URL.clear();
    server.Command.clear();
    server.CWD.clear();
    server.Args.clear();
    secrets.RemoveBearerToken = true;
    secrets.ClearHeaders = true;
    secrets.ClearEnv = true;
  } else {
    // Splits the raw text, since splitCommand skips outer blanks itself; trimming first would
    // break a command that ends in an escaped blank.
    auto words = splitCommand(Inputs.at("command").Value());
    if (!words.ok() || words->empty()) return New("enter the command that starts the server");
    server.Command = (*words)[0];
    server.Args.assign(words->begin() + 1, words->end());
    // CWD is left as Base had it, because it applies to a started command and the form has no row
    // for it.
    server.Socket.clear();
    server.URL.clear();
    secrets.RemoveBearerToken = true;
    secrets.ClearHeaders = true;
    // The same quoting as for commands: A='x y' B=2 gives two variables, the first with a blank in
    // its value.
    auto env = splitCommand(Inputs.at("env").Value());
    if (!env.ok()) return Wrap(env.error(), "check environment variables");
    if (!env->empty()) {
      std::map<std::string, std::optional<std::string>> vars;
      for (const std::string& word : *env) {
        // The first "=" splits the word, so A=b=c sets A to "b=c" and A= sets it to the empty
        // string. A name given twice keeps its last value.
        const size_t eq = word.find('=');
        if (eq == std::string::npos || !validEnvName(std::string_view(word).substr(0, eq))) {
          return New("enter environment variables as KEY=value pairs separated by spaces");
        }
        const std::string text = word.substr(eq + 1);
        if (text == "-") {
          vars[word.substr(0, eq)] = std::nullopt;
        } else {
          vars[word.substr(0, eq)] = text;
        }
      }
      secrets.Env = std::move(vars);
    }
  }
  return out;
}

std::vector<std::string> mcpForm::view(int width, chrome::RowPick* pick) const {
  // Fitting changes the inputs' widths, so it is done on a copy and the form itself stays as it
  // was.
  chrome::Form fitted = *this;
  fitted.fit(std::max(width - kMcpFormInputMargin, 1));
  std::vector<std::string> rows;
  rows.push_back(chrome::BoldStyle().Render(Editing.empty() ? std::string("add MCP server")
                                                            : "edit " + Editing));
  const auto order = fields();
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& field = order[i];
    const bool focused = static_cast<int>(i) == Focus;
    std::string text;
    int labelWidth = kMcpFormLabelWidth;
    if (field == "transport") {
      if (Editing.empty()) {
        // The mark or blank before "http" takes one column, so a label one narrower starts the
        // word itself at column 13, level with the other rows' text.
        labelWidth = kMcpFormLabelWidth - 1;
        // The current one between angle marks, the others lined up under
        // where the marks would be.
        if (Transport == "http") {
          text = "‹http›  stdio  socket";
        } else if (Transport == "stdio") {
          text = " http  ‹stdio›  socket";
        } else {
          text = " http  stdio  ‹socket›";
        }
      } else {
        text = Transport;
      }
    } else if (field == "channel") {
      text = Channel ? "on" : "off";
    } else {
      text = fitted.Inputs.at(field).View();
    }
    rows.push_back(chrome::formRow(focused, labelOf(field), labelWidth, text, width));
    if (pick) pick->Row(static_cast<int>(i) + 1, static_cast<int>(i), Focus);
  }
  return rows;
}

std::string mcpForm::footer(const chrome::FooterRenderer& render, int width) const {
  const std::string field = current();
  std::string note;
  std::vector<chrome::Hint> extra;
  if (field == "transport" && Editing.empty()) {
    extra.push_back({"left right", "http, stdio, or socket"});
  } else if (field == "token") {
    note = "optional · sent as an Authorization: Bearer header";
  } else if (field == "header" || field == "value") {
    note = "optional custom header, stored privately";
  } else if (field == "env") {
    note = "optional, stored privately";
  } else if (field == "channel") {
    note = "whether sessions may subscribe to channel notifications";
  }
  return chrome::formFooter(render, note, width, extra);
}

}  // namespace veltra::settings
