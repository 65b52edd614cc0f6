/*
 * Lists sessions and prints the newest turns of one, as aligned text or as JSON. The Run closures
 * fetch data through the application service, while sessionListing and renderTurns turn it into
 * strings without doing any output. Text results then pass through writeOutsideText, since titles,
 * folders and replies are outside text; JSON goes through writeJSON instead.
 */
#include "cli/sessions.hpp"

#include <algorithm>
#include <cstdint>

#include "app/service.hpp"
#include "cli/detail/aligner.hpp"
#include "cli/detail/commands.hpp"
#include "cli/output.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::cli {

namespace {

constexpr std::string_view kSessionsLong =
    "List sessions. The ID column is shortened: every command that takes a <session>\n"
    "accepts the full ID or any prefix that matches only one session.\n"
    "\n"
    "To work with a session from a script or another agent, use \"sessions send\" to give\n"
    "it a message and \"sessions read\" to see what it said.";

constexpr std::string_view kReadLong =
    "Print the newest turns of a session: each user message, the tools it ran, and the\n"
    "reply. <session> is a full ID or a unique prefix. [turns] is how many turns to\n"
    "print, newest last; the default is 1.\n"
    "\n"
    "Only finished work is shown. While the session is still working the output ends\n"
    "with a [running] line; read again later for the rest.";

constexpr std::string_view kReadExample =
    "  veltra sessions read fdf9c339\n"
    "  veltra sessions read fdf9c339 3 --json";

// The shortest prefix of id, at least 8 bytes, that no other session of all
// shares, or the whole identifier. Archived sessions count too, so that a
// prefix shown for a listed session never names a hidden one as well.
std::string_view shortID(std::string_view id, const std::vector<daemon::Session>& all) {
  // k only ever grows, so one pass is enough: a session already told apart stays so. With IDs
  // abcdefgh12xy and abcdefgh19xy, k goes from 8 to 10 and the result is abcdefgh12.
  size_t k = std::min<size_t>(8, id.size());
  for (const auto& other : all) {
    std::string_view o = other.ID;
    // The session itself is in the list too and would otherwise push k to the full length.
    if (o == id) continue;
    while (k < id.size() && o.size() >= k && o.substr(0, k) == id.substr(0, k)) ++k;
  }
  return id.substr(0, k);
}

// Control characters are blanked because a tab or line break in a title would split the table row.
// Trimming comes second, so a title that blanking leaves as mere spaces gets the fallback text.
std::string titleCell(std::string_view title) {
  std::string cleaned = app::BlankControls(title);
  std::string_view trimmed = TrimSpace(cleaned);
  return trimmed.empty() ? "session name unavailable" : std::string(trimmed);
}

// Here the trim comes first; an empty or all-space folder is shown as a dash, so the column is
// never blank.
std::string workspaceCell(std::string_view workspace) {
  std::string cleaned = app::BlankControls(TrimSpace(workspace));
  return cleaned.empty() ? "\u2014" : cleaned;
}

// A base-10 count with an optional sign, the whole text, greater than 0.
Result<int64_t> parseTurnCount(std::string_view text) {
  const std::optional<int64_t> n = ParseInt(text);
  // Text that is not a number and a number below 1 share one message: "abc", "0" and "-2" all
  // fail, with the input quoted.
  if (!n || *n <= 0) return New("turns must be a positive number, got " + Quote(text));
  return *n;
}

bool terminalOutput(const Dependencies& deps) { return outputIsTerminal(deps.Terminal); }

}  // namespace

std::unique_ptr<cmdline::Command> newSessions(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "sessions";
  cmd->Short = "list sessions, or read and send to one";
  cmd->Long = kSessionsLong;
  cmd->Args = cmdline::NoArgs;
  // Run captures the pointer, not the value, because the option is parsed after this function has
  // returned.
  bool* asJSON = cmd->Flags().Bool("json", "", false, "print sessions as JSON");
  cmd->Run = [deps, asJSON](const Context& ctx, cmdline::Command& self,
                            const std::vector<std::string>&) -> Error {
    auto sessions = deps.Application->RootSessions(ctx);
    if (!sessions.ok()) return sessions.error();
    sys::Writer& out = self.OutOrStdout();
    if (*asJSON) {
      // Archived sessions are dropped here since this path bypasses sessionListing. Moving them
      // out is fine because the fetched list is not used again.
      std::vector<daemon::Session> shown;
      shown.reserve(sessions->size());
      for (auto& s : *sessions) {
        if (!s.Archived) shown.push_back(std::move(s));
      }
      return writeJSON(out, shown, true);
    }
    // The whole list goes in, archived sessions included, because shortID needs them to keep
    // prefixes unique.
    std::string text = sessionListing(*sessions, std::chrono::system_clock::now());
    text.push_back('\n');
    return writeOutsideText(out, text, terminalOutput(deps));
  };
  cmd->AddCommand(newSessionRead(deps));
  cmd->AddCommand(detail::newSendCommand(deps));
  return cmd;
}

std::unique_ptr<cmdline::Command> newSessionRead(const Dependencies& deps) {
  auto cmd = std::make_unique<cmdline::Command>();
  cmd->Use = "read <session> [turns]";
  cmd->Short = "print a session's newest turns (default 1)";
  cmd->Long = kReadLong;
  cmd->Example = kReadExample;
  // One argument at least makes args[0] valid; the second is optional and is tested by size before
  // use.
  cmd->Args = cmdline::RangeArgs(1, 2);
  bool* asJSON = cmd->Flags().Bool("json", "", false, "print the turns as JSON");
  cmd->Run = [deps, asJSON](const Context& ctx, cmdline::Command& self,
                            const std::vector<std::string>& args) -> Error {
    int64_t count = 1;
    if (args.size() > 1) {
      auto parsed = parseTurnCount(args[1]);
      if (!parsed.ok()) return parsed.error();
      count = *parsed;
    }
    auto turns = deps.Application->Read(ctx, args[0], count);
    if (!turns.ok()) return turns.error();
    sys::Writer& out = self.OutOrStdout();
    if (*asJSON) return writeJSON(out, *turns, true);
    return writeOutsideText(out, renderTurns(turns->Session, turns->Events, turns->Running),
                            terminalOutput(deps));
  };
  return cmd;
}

// Builds tab-separated rows and lets the aligner lay out the columns. now is a parameter, so the
// ages depend only on the arguments.
std::string sessionListing(const std::vector<daemon::Session>& sessions,
                           std::chrono::system_clock::time_point now) {
  detail::columnAligner table;
  bool any = false;
  for (const auto& s : sessions) {
    if (s.Archived) continue;
    // The header waits for the first session that is not archived, so a list holding only archived
    // ones yields "no sessions" and no bare header.
    if (!any) table.Write("ID\tTITLE\tWORKSPACE\tLAST ASSISTANT\n");
    any = true;
    std::string row;
    row.append(shortID(s.ID, sessions));
    row.push_back('\t');
    row.append(titleCell(s.Title));
    row.push_back('\t');
    row.append(workspaceCell(s.Workspace));
    row.push_back('\t');
    row.append(app::AssistantAge(s.LastAssistantAt, now));
    row.push_back('\n');
    table.Write(row);
  }
  if (!any) return "no sessions";
  // Flush must come before Output, once all rows are in, as a column's width depends on its
  // longest cell.
  table.Flush();
  std::string text = table.Output();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Writes events in the order given, one tagged entry each: a user event with text hi becomes
// "[user] hi". Event types not tested below are left out.
std::string renderTurns(std::string_view, const std::vector<daemon::StreamEvent>& events,
                        bool running) {
  std::string out;
  auto line = [&out](std::string_view tag, std::string_view text) {
    out.append("[").append(tag).append("] ").append(text).push_back('\n');
  };
  for (const auto& e : events) {
    if (e.Type == daemon::EventUser) {
      line("user", e.Text);
    } else if (e.Type == daemon::EventTool) {
      line("tool", e.ToolName);
    } else if (e.Type == daemon::EventMessage) {
      line("assistant", e.Text);
    } else if (e.Type == daemon::EventNote || e.Type == daemon::EventError) {
      // Notes and errors use their own type string as the tag.
      line(e.Type, e.Text);
    } else if (e.Type == daemon::EventInterrupted) {
      out.append("[interrupted]\n");
    }
  }
  // Added last, so a reader of the text sees at its end that more may follow.
  if (running) out.append("[running] this session is still working; read again for more\n");
  return out;
}

}  // namespace veltra::cli
