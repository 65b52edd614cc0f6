// The chat's composer at model level: the key stages, the routing of Enter,
// the limits that refuse a prompt, and what the replies of a submitted input
// do to the pending turns and the composer. Commands that would reach the
// daemon are captured, never run.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/errors.hpp"
#include "support/chat_screen.hpp"
#include "support/page_driver.hpp"
#include "terminalui/detail/rune_text.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/client/client.hpp"

namespace veltra::chat {
namespace {

daemon::Session session() {
  daemon::Session s;
  // Tests compare against these values later: the id in stamped replies, the folder in the retry
  // after a move, and the provider as the profile that termsFor is asked about.
  s.ID = "s1";
  s.Workspace = "/w";
  s.Model = "m1";
  s.Provider = "p1";
  return s;
}

chatRecord idleChat() {
  // The client has a null connection, so a command that would talk to the daemon must be left
  // unrun.
  chatRecord c = probe::Record(
      NewChatModel(session(), std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
  c.Status.Idle = true;  // not connecting: Enter sends
  return c;
}

// The result is an optional because that is what the termsFor callback of the chat returns.
std::optional<daemon::Terms> termsOf(std::string id) {
  daemon::Terms t;
  t.ID = std::move(id);
  return t;
}

// The message of every part of cmd, batches opened, timers left unfired.
// Only for commands that do not reach the daemon.
void flatten(const terminalui::Cmd& cmd, std::vector<terminalui::Msg>& out) {
  // A null command adds nothing, so the result of Update can be passed in even when the chat had
  // nothing to do.
  if (!cmd) return;
  terminalui::Msg m = cmd();
  // b points into m, which therefore has to outlive the loop. Nested batches are opened by the
  // recursion, in order.
  if (const auto* b = m.As<terminalui::BatchMsg>()) {
    for (const terminalui::Cmd& c : b->Cmds) flatten(c, out);
    return;
  }
  out.push_back(std::move(m));
}

// Most tests run in two steps: keys go through a driver into the chat, then the reply of the
// daemon is built by hand, stamped and given to Update. Since the state is in chat and not in the
// driver, a test can make several drivers for the same chat.
class ChatComposer : public ::testing::Test {
 protected:
  void SetUp() override { chat = idleChat(); }
  // Tests replace the chat in their loops, so they close the old one themselves first; this covers
  // the last one.
  void TearDown() override { chat.Close(); }

  // A driver that keeps the commands unrun.
  testsupport::PageDriver driver() {
    testsupport::PageDriver d(screenOf(chat), 80, 24);
    // Captured commands wait in the driver until TakeCommands, so a test can count them, open them
    // or drop them without a send taking place.
    d.With(testsupport::Commands::Capture);
    return d;
  }

  // The messages the commands of text typed and entered yield; nothing of
  // it may reach the daemon.
  std::vector<terminalui::Msg> enter(std::string_view text) {
    auto d = driver();
    d.Type(text).Key("enter");
    std::vector<terminalui::Msg> out;
    // This runs the captured commands, so text that ends in a daemon call must go through submit
    // instead, which drops them.
    for (const terminalui::Cmd& c : d.TakeCommands()) flatten(c, out);
    return out;
  }

  template <typename M>
  M stamped(M m) const {
    // Both fields have to match the chat, or the reply counts as stale and is dropped before its
    // content is looked at. Tests for stale replies start from a stamped message and then change
    // one of the two.
    m.SessionID = chat.SessionID;
    m.Generation = chat.Generation;
    return m;
  }

  // A prompt typed and entered: its pending turn, its send command unrun.
  const PendingUserTurn& submit(std::string_view text) {
    auto d = driver();
    d.Type(text).Key("enter");
    (void)d.TakeCommands();
    // The reference points into the chat's own list, so tests copy the turn before an Update
    // removes it. The text must be one that makes a pending turn; a command or "." leaves none to
    // return.
    return chat.pendingUsers.back();
  }

  ChatTurnSentMsg sentFor(const PendingUserTurn& p) const {
    // The message names the operation of the turn but no outcome. The caller adds OK, Queued or
    // Err.
    ChatTurnSentMsg m = stamped(ChatTurnSentMsg{});
    m.Handle = p.Operation;
    m.OperationID = p.OperationID;
    m.Prompt = p.Text;
    return m;
  }

  chatRecord chat;
};

// Written as a template so that holds<SomeMsg> can stand directly in a case table as the check of
// a row. It finds the type anywhere in the list and accepts other messages beside it.
template <typename T>
bool holds(const std::vector<terminalui::Msg>& msgs) {
  for (const terminalui::Msg& m : msgs) {
    if (m.As<T>() != nullptr) return true;
  }
  return false;
}

// ---- the key stages ----

TEST_F(ChatComposer, KeysOfTheChatWideStageActOnlyUnderTheirCondition) {
  struct Case {
    std::string name, typed, key;
    std::function<bool(const std::vector<terminalui::Msg>&)> yields;
    std::string composer;  // the composer's text afterwards
  };
  // For keys that belong to the text area, success means no message at all, which is why timers
  // are filtered out below before this is asked.
  const auto none = [](const std::vector<terminalui::Msg>& m) { return m.empty(); };
  const Case cases[] = {
      {"left on an empty composer leaves", "", "left", holds<ChatBackToSessionsMsg>, ""},
      {"left with text moves the cursor", "ab", "left", none, "ab"},
      {"ctrl+c with text clears it", "draft", "ctrl+c", none, ""},
      {"ctrl+c on an empty composer quits", "", "ctrl+c", holds<ChatQuitMsg>, ""},
      {"ctrl+d on an empty composer quits", "", "ctrl+d", holds<ChatQuitMsg>, ""},
      {"ctrl+d with text reaches the text area", "ab", "ctrl+d", none, "ab"},
      {"ctrl+n starts a session", "x", "ctrl+n", holds<ChatNewSessionMsg>, "x"},
      {"ctrl+o opens the agents", "", "ctrl+o", holds<ChatOpenAgentsMsg>, ""},
      {"esc with nothing running reaches the text area", "ab", "esc", none, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat.Close();
    chat = idleChat();
    // This driver runs the commands, unlike the one from driver(), because the rows are checked by
    // the messages that come out.
    testsupport::PageDriver d(screenOf(chat), 80, 24);
    d.Type(c.typed).Key(c.key);
    // Run mode: none of these commands reach the daemon.
    std::vector<terminalui::Msg> msgs;
    for (terminalui::Msg& m : d.TakeMessages()) {
      if (m.As<terminalui::TickMsg>() == nullptr) msgs.push_back(std::move(m));
    }
    EXPECT_TRUE(c.yields(msgs)) << msgs.size();
    // The text is checked as well as the message, since some keys act without touching the draft:
    // ctrl+n leaves the "x" where it was.
    EXPECT_EQ(chat.TextArea.Value(), c.composer);
  }
}

// Long text typed key by key: what the composer holds, where its cursor is,
// how many rows it takes and what the menu offers are what the text alone
// gives, and an edit far before a mention still reaches the menu.
TEST_F(ChatComposer, LongTypedTextKeepsLinesCursorAndMenu) {
  daemon::SessionCommand plan;
  plan.Name = "/plan";
  plan.SkillName = "plan";
  chat.CommandMenu.Catalog = {plan};
  chat.SetSize(80, 24);
  std::string text;
  // "wörd " is 5 runes but 6 bytes, so rune and byte positions drift apart. The loop stops at 3003
  // bytes after 563 words, 188 of them with the two-byte letter, and with "$pl" the text has 3006
  // bytes and 2818 runes.
  for (int i = 0; text.size() < 3000; ++i) text += (i % 3 == 0 ? "wörd " : "text ");
  text += "$pl";
  auto d = driver();
  d.Type(text);
  EXPECT_EQ(chat.TextArea.Value(), text);
  const int runes = static_cast<int>(terminalui::detail::decodeRunes(text).size());
  // The cursor is counted in runes here and in bytes on the next line. Both must point to the end,
  // 2818 and 3006, or the menu would look for the mention in the wrong place.
  EXPECT_EQ(chat.composerCursor(), runes);
  EXPECT_EQ(chat.TextArea.CursorByteOffset(), text.size());
  // The copy gets the whole text in one step, so its row count is computed without the key-by-key
  // history. A difference would mean that the composer's running count has drifted.
  terminalui::TextArea fresh = chat.TextArea;
  fresh.SetValue(text);
  EXPECT_EQ(chat.promptLines(), fresh.DisplayRowCount());
  // The text needs more rows than the composer may take, so its height stops at the maximum.
  EXPECT_EQ(chat.layout().composerHeight, chat.maxPromptHeight());
  EXPECT_EQ(chat.matches(), 1);
  // An open code span at the very start: the mention is no longer prose.
  d.Key("home").Type("`").Key("end");
  EXPECT_EQ(chat.matches(), 0);
  // Deleting the backtick must bring the mention back, so whatever the chat remembers about the
  // text before the cursor has to be renewed by an edit far away from it.
  d.Key("home").Key("delete").Key("end");
  EXPECT_EQ(chat.matches(), 1);
  EXPECT_EQ(chat.TextArea.Value(), text);
}

TEST_F(ChatComposer, CtrlCClearsPicturesAndPastesWithTheText) {
  // The cursor is given in runes: "see " and "[Image #1]" make 14, the end of the text.
  chat.replaceComposer("see [Image #1]", 14);
  chat.Images.add({});
  chat.Pastes.add("long");
  auto d = driver();
  d.Key("ctrl+c");
  EXPECT_EQ(chat.TextArea.Value(), "");
  // The marker is gone with the text, so a picture or paste left behind would belong to nothing in
  // the prompt.
  EXPECT_TRUE(chat.Images.empty());
  EXPECT_TRUE(chat.Pastes.empty());
}

// Quitting closes the chat: its stream is cancelled, once however often
// the chat is closed after that (the workspace closes it again on the way
// out), and a terminal clipboard read is dropped.
TEST_F(ChatComposer, QuitClosesTheChatAndClosingAgainCancelsNothing) {
  int cancels = 0;
  // The callback refers to a local of this test. TearDown closes the chat once more after that
  // local is gone, which works because the first close has used the callback up.
  chat.streamCancel = [&cancels] { ++cancels; };
  // An id is enough to make the chat look as if a clipboard read were in flight.
  chat.terminalClipboard.id = "veltra-1";
  auto d = driver();
  d.Key("ctrl+c");  // an empty composer: quit
  bool quit = false;
  // The commands have to be run here, since the quit message comes out of them; the key alone
  // gives no message to look at.
  for (const terminalui::Cmd& c : d.TakeCommands()) {
    std::vector<terminalui::Msg> msgs;
    flatten(c, msgs);
    quit = quit || holds<ChatQuitMsg>(msgs);
  }
  EXPECT_TRUE(quit);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(chat.terminalClipboard.empty());
  chat.Close();
  EXPECT_EQ(cancels, 1);
}

TEST(ChatPaste, LongPastesAreTheOnesThatCollapse) {
  struct Case {
    std::string content;
    bool collapses;
  };
  // n lines have n-1 line ends between them, so lines(10) holds nine breaks and stays below the
  // limit while lines(11) holds ten and reaches it.
  const auto lines = [](int n, std::string_view end) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? std::string(end) : "") + "line";
    return out;
  };
  const std::string tenLines = lines(10, "\n");
  // A paste collapses from 10 line breaks on or above 1000 runes. The rows sit on both sides of
  // each limit, and the mixed ones show that CR LF is one break while a CR in front of a CR LF is
  // another: five such pairs give ten.
  const Case cases[] = {
      {tenLines, false},                // 9 line breaks
      {tenLines + "\nmore", true},      // 10 line breaks
      {std::string(1000, 'x'), false},  // 1000 runes
      {std::string(1001, 'x'), true},   // 1001 runes
      {std::string(400, 'x') + std::string(300, 'x') + "é", false},
      {lines(10, "\r\n"), false},  // CR LF counts once
      {lines(11, "\r\n"), true},
      {lines(10, "\r"), false},  // a lone CR is a line end too
      {lines(11, "\r"), true},
      {lines(4, "\r\n") + "\r" + lines(4, "\r") + "\n" + lines(3, "\n"), true},  // 3+1+3+1+2
      {lines(4, "\r\n") + "\r" + lines(4, "\r") + "\n" + lines(2, "\n"), false},
      {"a\r\r\nb\r\r\nc\r\r\nd\r\r\ne\r\r\nf", true},  // CR, then CR LF: two each
  };
  for (const Case& c : cases) {
    // Line ends are unified first and counted afterwards, so the count has to deal with line feeds
    // only.
    EXPECT_EQ(pasteCollapses(pasteLineEnds(c.content)), c.collapses)
        << testing::PrintToString(c.content);
  }
  EXPECT_EQ(pasteLineEnds("a\r\nb\rc\nd\r"), "a\nb\nc\nd\n");
  // The input reads as CR, CR LF, LF, CR: four ends, so four line feeds. Taking each CR and LF for
  // itself would give five.
  EXPECT_EQ(pasteLineEnds("\r\r\n\n\r"), "\n\n\n\n");
  // Runes, not bytes: 600 two-byte letters are 600 runes.
  std::string wide;
  // These are 1200 bytes, which would collapse if bytes were counted.
  for (int i = 0; i < 600; ++i) wide += "é";
  EXPECT_FALSE(pasteCollapses(wide));
}

TEST_F(ChatComposer, AShortPasteIsTypedIntoTheComposer) {
  testsupport::PageDriver d(screenOf(chat), 80, 24);
  d.Type("a").Paste("pasted text");
  // The pasted text goes in at the cursor, behind the "a" typed before, and leaves no placeholder.
  EXPECT_EQ(chat.TextArea.Value(), "apasted text");
}

// ---- Enter and its routes ----

TEST_F(ChatComposer, EnterRoutesSlashCommandsToTheirMessages) {
  struct Case {
    std::string text;
    std::function<bool(const std::vector<terminalui::Msg>&)> yields;
  };
  const auto execute = [](std::string name, std::string args) {
    // The inner function copies name and args, since it is called from the table long after this
    // call has returned.
    return [=](const std::vector<terminalui::Msg>& msgs) {
      for (const terminalui::Msg& m : msgs) {
        const auto* e = m.As<ChatExecuteCommandMsg>();
        if (e != nullptr && e->Name == name && e->Args == args) return true;
      }
      return false;
    };
  };
  const auto login = [](std::string name) {
    return [=](const std::vector<terminalui::Msg>& msgs) {
      for (const terminalui::Msg& m : msgs) {
        const auto* e = m.As<ChatOpenLoginMsg>();
        if (e != nullptr && e->Name == name) return true;
      }
      return false;
    };
  };
  // An argument can change the route: "/model" opens the picker but "/model  gpt-x " is executed
  // with the blanks around the argument removed, and "/exit now" is executed while "/q" quits.
  // "/accounts" leads to the login message, just as "/login" does.
  const Case cases[] = {
      {"/model", holds<ChatOpenModelPickerMsg>},
      {"/model  gpt-x ", execute("/model", "gpt-x")},
      {"/login", login("")},
      {"/login work", login("work")},
      {"/accounts  home", login("home")},
      {"/exit now", execute("/exit", "now")},
      {"/q", holds<ChatQuitMsg>},
      {"/sessions", holds<ChatBackToSessionsMsg>},
      {"/persona", execute("/persona", "")},
      {"/effort high", execute("/effort", "high")},
      {"/settings", holds<openSettingsMsg>},
      {"/mcp",
       [](const std::vector<terminalui::Msg>& msgs) {
         for (const terminalui::Msg& m : msgs) {
           const auto* e = m.As<ChatOpenCapabilityPageMsg>();
           if (e != nullptr && e->Kind == "mcp") return true;
         }
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    chat.Close();
    chat = idleChat();
    const std::vector<terminalui::Msg> msgs = enter(c.text);
    EXPECT_TRUE(c.yields(msgs));
    // A command must not be shown as a prompt as well, and the composer is emptied as if it had
    // been sent.
    EXPECT_TRUE(chat.pendingUsers.empty());
    EXPECT_EQ(chat.TextArea.Value(), "");
  }
}

TEST_F(ChatComposer, UnknownSlashWordsAndCatalogMismatchesGoOutAsPrompts) {
  daemon::SessionCommand ttl;
  ttl.Name = "/deploy";
  ttl.Delivery = "input";
  // "/loginx" begins with a known command but is not one, so the name has to match as a whole
  // word. The text goes out unchanged, slash included.
  for (const std::string text : {"/loginx", "/nonsense here", "/deploy now"}) {
    SCOPED_TRACE(text);
    chat.Close();
    chat = idleChat();
    // The catalog belongs to the chat that was just built, so it has to be set again for each
    // text.
    chat.CommandMenu.Catalog = {ttl};  // declares no arguments: "/deploy now" is a prompt
    (void)enter(text);
    ASSERT_EQ(chat.pendingUsers.size(), 1u);
    EXPECT_EQ(chat.pendingUsers[0].Text, text);
  }
  // Not built-in names: sent as prompts unless the catalog lists them (the
  // menu, which offers them, runs them from Enter instead).
  for (const std::string text : {"/ttl", "/requests"}) {
    chat.pendingUsers.clear();
    std::vector<terminalui::Cmd> cmds;
    // The input is submitted directly, as typing it would open the menu and Enter would then go to
    // the menu entry.
    chat.submitInput(text, cmds);
    ASSERT_EQ(chat.pendingUsers.size(), 1u) << text;
  }
}

TEST_F(ChatComposer, SideQuestionsAndShellCommandsGoToTheirOwnStartsNotOutAsPrompts) {
  // This client reaches no daemon, so side questions are not offered: the
  // question stays in the composer and the panel says why.
  EXPECT_TRUE(enter("/btw what is this").empty());
  EXPECT_TRUE(chat.pendingUsers.empty());
  EXPECT_EQ(chat.TextArea.Value(), "/btw what is this");
  EXPECT_TRUE(chat.btw.open);
  EXPECT_EQ(chat.btw.notice,
            "This daemon is too old for side questions. Update the daemon, then ask again.");

  // The refused question left its panel open and its text in place. Both are cleared by hand so
  // that the next input starts from an empty composer.
  chat.btw.open = false;
  chat.TextArea.Reset();
  std::vector<terminalui::Msg> out = enter("!ls -la");
  EXPECT_TRUE(chat.pendingUsers.empty());
  const auto submitted = std::find_if(out.begin(), out.end(), [](const terminalui::Msg& m) {
    return m.As<ChatShellSubmitMsg>() != nullptr;
  });
  ASSERT_NE(submitted, out.end());
  // The message keeps the line as typed, with the exclamation mark.
  EXPECT_EQ(submitted->As<ChatShellSubmitMsg>()->OriginalInput, "!ls -la");
}

TEST_F(ChatComposer, OwnCommandsActLocally) {
  const bool thinking = chat.Flags.Thinking;
  (void)enter("/t");
  EXPECT_NE(chat.Flags.Thinking, thinking);
  const bool tools = chat.Flags.Tools;
  (void)enter("/verbose");
  EXPECT_NE(chat.Flags.Tools, tools);

  // An empty usage record, not a missing one: the chat has usage but knows no cost, so the note
  // must leave out the line about the session.
  chat.Usage = std::make_shared<const daemon::Usage>();
  const size_t before = chat.History->Entries().size();
  (void)enter("/status");
  ASSERT_EQ(chat.History->Entries().size(), before + 1);
  const transcript::HistoryEntry& note = chat.History->Entries().back();
  EXPECT_EQ(note.Kind, "note");
  // rfind from position 0 gives 0 only if the text begins with these lines, so what follows them
  // is left open here; the next test compares the whole note.
  EXPECT_EQ(note.Text.rfind("session: s1\nworkspace: /w\nmodel: m1", 0), 0u) << note.Text;
  EXPECT_EQ(note.Text.find("this session"), std::string::npos);  // no spent cost known
}

// The status note counts the session's tokens once usage is known.
TEST_F(ChatComposer, TheStatusNoteCountsTheTokens) {
  const struct {
    const char* name;
    std::optional<int64_t> total;
    std::optional<double> rate;
    std::string line;
  } cases[] = {
      {"no usage yet", std::nullopt, std::nullopt, ""},
      {"tokens and a rate", 12345, 41.26, "\ntokens: 12.3k tokens · 41.3 tok/s"},
      {"no total", std::nullopt, 0.0, "\ntokens: 0 tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chat.Usage.reset();
    // A rate of 0.0 is still a value in the optional, so the third row has a usage record and a
    // tokens line. The first row has neither value and keeps the null pointer, so its note has no
    // such line.
    if (c.total || c.rate) {
      daemon::Usage u;
      u.TotalTokens = c.total;
      u.TokensPerSecond = c.rate;
      chat.Usage = std::make_shared<const daemon::Usage>(u);
    }
    (void)enter("/status");
    const std::string& text = chat.History->Entries().back().Text;
    EXPECT_EQ(text, "session: s1\nworkspace: /w\nmodel: m1" + c.line);
  }
}

TEST_F(ChatComposer, EnterShowsThePromptAtOnceAsAPendingTurn) {
  auto d = driver();
  d.Type("  hello there  ").Key("enter");
  EXPECT_EQ(chat.TextArea.Value(), "");
  ASSERT_EQ(chat.pendingUsers.size(), 1u);
  const PendingUserTurn& p = chat.pendingUsers[0];
  // The blanks around the prompt are dropped, both in what is shown and in what a failed send
  // would give back.
  EXPECT_EQ(p.Text, "hello there");
  ASSERT_TRUE(p.Operation);
  // The turn keeps the id of its operation, and replies and receipts are matched to it by that id.
  EXPECT_EQ(p.OperationID, p.Operation->ID());
  EXPECT_FALSE(p.Queued);
  EXPECT_GT(p.At, 0);
  EXPECT_TRUE(chat.isSending);
  EXPECT_EQ(d.TakeCommands().size(), 1u);  // the send and the animation, one batch
}

TEST_F(ChatComposer, AContinuationIsSentWithoutAPendingTurnOrTerms) {
  // Terms are offered here, so the missing box at the end shows that a continuation does not ask
  // for them.
  chat.termsFor = [](std::string_view) { return termsOf("t1"); };
  (void)enter(".");
  EXPECT_TRUE(chat.pendingUsers.empty());
  EXPECT_EQ(chat.pendingContinuations.size(), 1u);
  EXPECT_FALSE(chat.terms);
}

TEST_F(ChatComposer, EnterWhileConnectingSendsNothingAndKeepsTheText) {
  // This takes back the idle state from idleChat, so the chat counts as still connecting.
  chat.Status = {};
  auto d = driver();
  d.Type("early").Key("enter");
  EXPECT_EQ(chat.TextArea.Value(), "early");
  EXPECT_TRUE(chat.pendingUsers.empty());
}

TEST_F(ChatComposer, TheEleventhWaitingPromptIsRefusedAndKeepsItsText) {
  // None of these sends is ever answered, so all ten keep waiting.
  for (int i = 0; i < 10; ++i) (void)submit("prompt " + std::to_string(i));
  ASSERT_EQ(chat.pendingUsers.size(), 10u);
  auto d = driver();
  d.Type("one more").Key("enter");
  // The refusal comes before anything is sent, so there is no command that could deliver the
  // prompt.
  EXPECT_TRUE(d.TakeCommands().empty());
  EXPECT_EQ(chat.pendingUsers.size(), 10u);
  ASSERT_FALSE(chat.Notices.Items.empty());
  EXPECT_EQ(chat.Notices.Items.back().Message,
            "Too many messages are waiting. Wait for the current reply to finish before sending "
            "another message.");
  EXPECT_EQ(chat.TextArea.Value(), "one more");  // not lost

  // An expired turn no longer counts.
  chat.pendingUsers[0].Expired = true;
  chat.TextArea.Reset();
  (void)submit("now it fits");
  EXPECT_EQ(chat.pendingUsers.size(), 11u);
}

TEST_F(ChatComposer, PicturesUpToTwentyMebibytesFitOneMessage) {
  std::vector<daemon::ImageAttachment> images(2);
  // 10 << 20 is 10485760 bytes, and two of them are exactly the 20 MiB allowed.
  images[0].Bytes = 10LL << 20;
  images[1].Bytes = 10LL << 20;
  EXPECT_TRUE(chat.fitsOneMessage(images));
  EXPECT_TRUE(chat.Notices.Items.empty());
  // One byte over the limit is refused. The notice then says 21 MiB, since the sum is rounded up;
  // rounded down it would read as if the pictures fitted.
  images[1].Bytes += 1;
  EXPECT_FALSE(chat.fitsOneMessage(images));
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_EQ(chat.Notices.Items[0].Message,
            "Attachments are 21 MiB together. One prompt sends at most 20 MiB; remove some.");
}

TEST_F(ChatComposer, TheTermsBoxHoldsTheFirstMessage) {
  chat.termsFor = [](std::string_view profile) {
    // The terms are looked up by the provider of the session.
    EXPECT_EQ(profile, "p1");
    return termsOf("terms-1");
  };
  auto d = driver();
  d.Type("first").Key("enter");
  ASSERT_TRUE(chat.terms);
  // While the box is open the message is not yet a pending turn, so declining has nothing to take
  // back.
  EXPECT_TRUE(chat.pendingUsers.empty());
  d.Key("x");  // ignored: the box stays
  ASSERT_TRUE(chat.terms);
  d.Key("esc");  // declined: the text is back
  EXPECT_FALSE(chat.terms);
  EXPECT_EQ(chat.TextArea.Value(), "first");
  EXPECT_TRUE(chat.pendingUsers.empty());

  (void)d.TakeCommands();
  d.Key("enter");  // the box again
  ASSERT_TRUE(chat.terms);
  d.Key("enter");  // accepted: seen first, then sent
  EXPECT_FALSE(chat.terms);
  ASSERT_EQ(chat.pendingUsers.size(), 1u);
  EXPECT_EQ(chat.pendingUsers[0].Text, "first");
  // The commands before the second box were taken out above, so the last one here belongs to the
  // Enter that accepted the terms.
  std::vector<terminalui::Cmd> cmds = d.TakeCommands();
  ASSERT_FALSE(cmds.empty());
  // The batch's first part is the seen terms, which reaches no daemon.
  const terminalui::Msg batch = cmds.back()();
  // b points into batch, which is kept in a variable for that reason. Only the first part is run,
  // because the send follows it.
  const auto* b = batch.As<terminalui::BatchMsg>();
  ASSERT_NE(b, nullptr);
  const terminalui::Msg first = b->Cmds.front()();
  ASSERT_NE(first.As<termsSeenMsg>(), nullptr);
  EXPECT_EQ(first.As<termsSeenMsg>()->ID, "terms-1");
}

// ---- replies to a submitted input ----

TEST_F(ChatComposer, AQueuedReplyMarksTheTurnAndSchedulesAReceiptRead) {
  // A copy, since the list is cleared further down while sent is still in use.
  const PendingUserTurn p = submit("wait for me");
  ChatTurnSentMsg sent = sentFor(p);
  sent.OK = true;
  sent.Queued = true;
  sent.AcceptanceOrder = 7;
  std::vector<terminalui::Msg> msgs;
  flatten(chat.Update(sent), msgs);
  EXPECT_FALSE(chat.isSending);
  EXPECT_TRUE(chat.pendingUsers[0].Queued);
  // The order the daemon gave to the accepted input becomes the chat's own record of how far
  // inputs have come.
  EXPECT_EQ(chat.Status.InputOrder, 7);
  ASSERT_EQ(msgs.size(), 1u);
  const auto* tick = msgs[0].As<terminalui::TickMsg>();
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->After, std::chrono::seconds(15));
  // The delay of 15 seconds is read from the timer and its function called directly, so the test
  // does not wait for the poll.
  EXPECT_NE(tick->Fn(Clock::time_point{}).As<ChatOperationPollMsg>(), nullptr);

  // A reply for a turn the stream already removed starts no poll.
  chat.pendingUsers.clear();
  msgs.clear();
  // The same reply again, now without a turn it belongs to. Polling would ask for a receipt nobody
  // needs.
  flatten(chat.Update(sent), msgs);
  EXPECT_TRUE(msgs.empty());
}

TEST_F(ChatComposer, AFailedSendGivesThePromptBackAfterWhatWasTypedMeanwhile) {
  const PendingUserTurn p = submit("lost prompt");
  // Something typed while the send was under way. It must survive the return of the lost prompt,
  // which goes behind it after a blank line.
  chat.replaceComposer("new draft", 9);
  ChatTurnSentMsg sent = sentFor(p);
  sent.Err = New("connection refused");
  (void)chat.Update(sent);
  EXPECT_TRUE(chat.pendingUsers.empty());
  EXPECT_EQ(chat.TextArea.Value(), "new draft\n\nlost prompt");
  ASSERT_FALSE(chat.Notices.Items.empty());
  EXPECT_EQ(chat.Notices.Items.back().Message, "Could not send the message: connection refused");
  // The failure is also written to the history, where it stays when the notice is gone.
  EXPECT_EQ(chat.History->Entries().back().Kind, "error");
}

TEST_F(ChatComposer, AnUncertainSendIsCheckedNeverSentAgain) {
  const PendingUserTurn p = submit("did it arrive");
  ChatTurnSentMsg sent = sentFor(p);
  // This error says that the request may have arrived although no reply came back. Sending again
  // could deliver the prompt twice, so the turn stays and its receipt is asked for.
  sent.Err = MakeError<daemon::UncertainOutcomeError>(New("reply lost"), "submit input");
  std::vector<terminalui::Msg> msgs;
  flatten(chat.Update(sent), msgs);
  ASSERT_EQ(chat.pendingUsers.size(), 1u);
  EXPECT_FALSE(chat.pendingUsers[0].Expired);
  EXPECT_EQ(chat.Notices.Items.back().Message,
            "Not sure whether that message was accepted. Checking…");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].As<terminalui::TickMsg>(), nullptr);  // a receipt read later, no write

  // Whose receipt has already expired: marked at once, no notice.
  chat.ClearNotices();
  const PendingUserTurn q = submit("and this one");
  ChatTurnSentMsg gone = sentFor(q);
  // The expired identity is wrapped inside the uncertain outcome, so the chat has to look through
  // the outer error. With the receipt gone there is nothing left to check, hence no timer.
  gone.Err = MakeError<daemon::UncertainOutcomeError>(
      MakeError<daemon::APIError>(410, "identity_expired", "gone"), "submit input");
  msgs.clear();
  flatten(chat.Update(gone), msgs);
  EXPECT_TRUE(chat.pendingUsers.back().Expired);
  EXPECT_TRUE(chat.Notices.Items.empty());
  EXPECT_TRUE(msgs.empty());
  // Two turns are in the list, but the expired one does not count as being sent.
  EXPECT_EQ(chat.pendingSendCount(), 1);
}

TEST_F(ChatComposer, ReceiptsSettleQueueOrRefuseTheTurn) {
  const PendingUserTurn p = submit("queued one");
  ChatOperationResolvedMsg r = stamped(ChatOperationResolvedMsg{});
  r.Handle = p.Operation;
  r.Receipt.ID = p.OperationID;
  // Accepted but still pending means the daemon has the input and holds it in its queue, so the
  // turn is marked as queued and its reason is shown.
  r.Receipt.Admission = "accepted";
  r.Receipt.Delivery = "pending";
  r.Receipt.AcceptanceOrder = 3;
  r.Receipt.BlockingReason = protocol::SafeReason{};
  r.Receipt.BlockingReason->Detail = "another turn is running";
  std::vector<terminalui::Msg> msgs;
  flatten(chat.Update(r), msgs);
  ASSERT_EQ(chat.pendingUsers.size(), 1u);
  EXPECT_TRUE(chat.pendingUsers[0].Queued);
  EXPECT_EQ(chat.pendingUsers[0].BlockingReason, "another turn is running");
  EXPECT_EQ(chat.Status.InputOrder, 3);
  EXPECT_FALSE(msgs.empty());  // read again later

  // Committed delivery ends the life of the pending turn: it leaves the list and no further read
  // is scheduled.
  r.Receipt.Delivery = "committed";
  msgs.clear();
  flatten(chat.Update(r), msgs);
  EXPECT_TRUE(chat.pendingUsers.empty());
  EXPECT_TRUE(msgs.empty());

  // Refused later: the notice says why and the prompt is back.
  const PendingUserTurn q = submit("refused one");
  // The same message is used again for another turn, so handle and id must be replaced together;
  // the session and generation stamps remain valid.
  r.Handle = q.Operation;
  r.Receipt.ID = q.OperationID;
  r.Receipt.Admission = "rejected";
  // A rejected input has no delivery, so the earlier value is taken out.
  r.Receipt.Delivery.reset();
  r.Receipt.HTTPStatus = 409;
  r.Receipt.Problem = protocol::AdmissionProblem{};
  r.Receipt.Problem->Detail = "the session is archived";
  (void)chat.Update(r);
  EXPECT_TRUE(chat.pendingUsers.empty());
  ASSERT_EQ(chat.Notices.Items.size(), 1u);
  EXPECT_EQ(chat.Notices.Items[0].Message, "the session is archived");
  // A refused prompt comes back to the composer, so its text is not lost with the turn.
  EXPECT_EQ(chat.TextArea.Value(), "refused one");
}

TEST_F(ChatComposer, StaleRepliesChangeNothing) {
  const PendingUserTurn p = submit("mine");
  ChatTurnSentMsg sent = sentFor(p);
  // The generation differs while session and operation still match, so the stamp alone has to be
  // enough to drop the reply.
  sent.Generation += 1;
  sent.Err = New("boom");
  EXPECT_FALSE(chat.Update(sent));
  EXPECT_EQ(chat.pendingUsers.size(), 1u);
  // Still sending: had the stale failure been taken, the prompt would be back in the composer and
  // the real reply would find no turn.
  EXPECT_TRUE(chat.isSending);
  ChatInterruptMsg stop = stamped(ChatInterruptMsg{});
  stop.SessionID = "other";
  // The stop names a turn that does exist here, so it would remove it if the session were not
  // compared first.
  stop.Cancelled = {p.OperationID};
  (void)chat.Update(stop);
  EXPECT_EQ(chat.pendingUsers.size(), 1u);
}

TEST_F(ChatComposer, ARejectionsTextCannotDriveTheTerminal) {
  const PendingUserTurn p = submit("refused");
  ChatOperationResolvedMsg r = stamped(ChatOperationResolvedMsg{});
  r.Handle = p.Operation;
  r.Receipt.ID = p.OperationID;
  r.Receipt.Admission = "rejected";
  r.Receipt.HTTPStatus = 409;
  r.Receipt.Problem = protocol::AdmissionProblem{};
  // The detail holds a sequence that sets the window title, ended by BEL. It is drawn as part of a
  // notice, so its control bytes must be gone before the frame is written.
  r.Receipt.Problem->Detail = "no\x1b]0;owned\x07 way";
  (void)chat.Update(r);
  const std::string frame = chat.ViewWithFooter(chrome::FooterLine);
  // The frame may hold ESC for its own colours, so the check looks for the title sequence and for
  // BEL and not for ESC as such.
  EXPECT_EQ(frame.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(frame.find('\x07'), std::string::npos);
}

// ---- stopping ----

TEST_F(ChatComposer, EscStopsARunningReplyOrWaitsForTheSendFirst) {
  auto d = driver();
  chat.Status.Running = true;
  chat.Status.Idle = false;
  d.Key("esc");
  EXPECT_TRUE(chat.Stopping);
  EXPECT_FALSE(d.TakeCommands().empty());  // the interrupt

  // Back to an idle chat by hand, for the second case: a send without its reply.
  chat.Stopping = false;
  chat.Status.Running = false;
  chat.Status.Idle = true;
  const PendingUserTurn p = submit("in flight");
  d.Key("esc");
  // The daemon has not yet confirmed the prompt, so the interrupt waits for the reply to the send.
  // Stopping is already set, so the user sees at once that esc was taken.
  EXPECT_TRUE(chat.interruptDeferred);
  EXPECT_TRUE(chat.Stopping);
  ChatTurnSentMsg sent = sentFor(p);
  sent.OK = true;
  terminalui::Cmd after = chat.Update(sent);
  // The reply releases the interrupt exactly once, while Stopping stays set until the interrupt
  // itself is answered.
  EXPECT_FALSE(chat.interruptDeferred);
  EXPECT_TRUE(chat.Stopping);
  EXPECT_TRUE(after);  // the receipt poll and the deferred interrupt
}

TEST_F(ChatComposer, AStopThatCancelledPromptsPutsThemBackInOrder) {
  const PendingUserTurn a = submit("first queued");
  const PendingUserTurn b = submit("second queued");
  const PendingUserTurn c = submit("kept");
  chat.isSending = false;
  // The draft ends in blanks and a line feed. They are trimmed before the prompts are added, so
  // that exactly one blank line separates the parts.
  chat.replaceComposer("typed meanwhile  \n", 18);
  chat.Stopping = true;
  ChatInterruptMsg stop = stamped(ChatInterruptMsg{});
  stop.Interrupted = true;
  // The ids come in reverse order on purpose. The prompts must return in the order they were sent,
  // which is the order of the pending list.
  stop.Cancelled = {b.OperationID, a.OperationID};
  (void)chat.Update(stop);
  EXPECT_EQ(chat.TextArea.Value(), "typed meanwhile\n\nfirst queued\n\nsecond queued");
  ASSERT_EQ(chat.pendingUsers.size(), 1u);
  EXPECT_EQ(chat.pendingUsers[0].OperationID, c.OperationID);
  EXPECT_TRUE(chat.Stopping);  // one prompt still waits

  ChatInterruptMsg failed = stamped(ChatInterruptMsg{});
  failed.Err = New("daemon busy");
  (void)chat.Update(failed);
  // A failed stop ends the waiting state, so that esc can be tried again, and the reason goes to
  // the history.
  EXPECT_FALSE(chat.Stopping);
  EXPECT_EQ(chat.History->Entries().back().Text, "Could not stop the current reply: daemon busy");
}

// A stop the daemon does not take, or takes without cancelling anything,
// leaves every waiting prompt as it was: its text, its identity and the
// row that shows it.
TEST_F(ChatComposer, AStopThatCancelsNothingLeavesTheQueuedPromptsAsTheyWere) {
  const struct {
    const char* name;
    bool interrupted;
    Error err;
  } cases[] = {
      {"not taken", false, {}},
      {"taken, nothing cancelled", true, {}},
      {"failed", false, New("daemon busy")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chat.Close();
    chat = idleChat();
    const PendingUserTurn a = submit("still queued");
    // The turn is put into the state it has after a queued reply, so that esc interrupts at once
    // and does not wait for a send.
    chat.isSending = false;
    chat.pendingUsers.back().Queued = true;
    auto d = driver();
    d.Key("esc");
    ASSERT_TRUE(chat.Stopping);
    ChatInterruptMsg stop = stamped(ChatInterruptMsg{});
    stop.Interrupted = c.interrupted;
    stop.Err = c.err;
    (void)chat.Update(stop);
    ASSERT_EQ(chat.pendingUsers.size(), 1u);
    EXPECT_EQ(chat.pendingUsers[0].Text, "still queued");
    EXPECT_EQ(chat.pendingUsers[0].OperationID, a.OperationID);
    // The prompt is still waiting at the daemon. Text put back into the composer as well could be
    // sent a second time.
    EXPECT_EQ(chat.TextArea.Value(), "");
    bool drawn = false;
    // Style sequences could split the text, so each row is stripped of them before the search.
    for (const std::string& row : chat.pendingRows())
      drawn = drawn || terminalui::Strip(row).find("still queued") != std::string::npos;
    EXPECT_TRUE(drawn);
    // Its receipt still finds it.
    ChatOperationResolvedMsg r = stamped(ChatOperationResolvedMsg{});
    // The receipt is matched by handle and id, so this step fails if the stop had given the turn a
    // new identity.
    r.Handle = a.Operation;
    r.Receipt.ID = a.OperationID;
    r.Receipt.Admission = "accepted";
    r.Receipt.Delivery = "committed";
    (void)chat.Update(r);
    EXPECT_TRUE(chat.pendingUsers.empty());
  }
}

TEST_F(ChatComposer, AFolderFailureOpensThePickerWithTheSendToRepeat) {
  const PendingUserTurn p = submit("build it");
  ChatTurnSentMsg sent = sentFor(p);
  // This code means that the folder of the session is gone. It is a failure the user can repair,
  // so the picker opens and the send is kept for later.
  sent.Err = MakeError<daemon::APIError>(409, "workspace_unavailable", "gone");
  std::vector<terminalui::Msg> msgs;
  flatten(chat.Update(sent), msgs);
  ASSERT_EQ(msgs.size(), 1u);
  const auto* open = msgs[0].As<ChatOpenFolderPickerMsg>();
  ASSERT_NE(open, nullptr);
  // Retry holds what is needed to repeat the send after the move: the folder that was missing and
  // the prompt.
  ASSERT_TRUE(open->Retry);
  EXPECT_EQ(open->Retry->Missing, "/w");
  EXPECT_EQ(open->Retry->Prompt, "build it");
  EXPECT_TRUE(chat.Status.Idle);

  // After the move the same prompt goes out once more.
  chat.TextArea.Reset();
  daemon::Session moved = session();
  moved.Workspace = "/new";
  (void)chat.Moved(open->Retry, moved);
  EXPECT_EQ(chat.Workspace, "/new");
  ASSERT_EQ(chat.pendingUsers.size(), 1u);
  EXPECT_EQ(chat.pendingUsers[0].Text, "build it");
  // The repeated send is a new operation with its own id, so a late reply to the first one cannot
  // be taken for it. The single entry above shows that the failed turn is gone.
  EXPECT_NE(chat.pendingUsers[0].OperationID, p.OperationID);
}

TEST_F(ChatComposer, TheEditorsTextReplacesTheComposerForThisChatOnly) {
  chat.replaceComposer("before", 6);
  ChatEditorFinishedMsg other = stamped(ChatEditorFinishedMsg{});
  other.Generation += 1;
  other.Edited = true;
  other.Text = "stale";
  (void)chat.Update(other);
  EXPECT_EQ(chat.TextArea.Value(), "before");

  ChatEditorFinishedMsg done = stamped(ChatEditorFinishedMsg{});
  done.Edited = true;
  // The line ends at the end of the text are cut, CR included, as editors add them on saving. The
  // blank line between the paragraphs is part of the prompt and stays.
  done.Text = "written in the editor\n\nsecond paragraph\r\n\n";
  (void)chat.Update(done);
  EXPECT_EQ(chat.TextArea.Value(), "written in the editor\n\nsecond paragraph");

  ChatEditorFinishedMsg failed = stamped(ChatEditorFinishedMsg{});
  failed.Err = New("editor exited with status 1");
  (void)chat.Update(failed);
  // A failed edit carries no text, and the composer must not be emptied by it.
  EXPECT_EQ(chat.TextArea.Value(), "written in the editor\n\nsecond paragraph");
  EXPECT_EQ(chat.Notices.Items.back().Message,
            "Could not finish editing the prompt: editor exited with status 1");
}

TEST_F(ChatComposer, EnterOnAnEmptyComposerOpensThePendingMovesChecklist) {
  // An empty record is enough: it is the presence of a pending move that gives Enter on an empty
  // composer something to do.
  chat.movePending = std::make_shared<const daemon::SessionMovePending>();
  testsupport::PageDriver d(screenOf(chat), 80, 24);
  d.Key("enter");
  std::vector<terminalui::Msg> msgs = d.TakeMessages();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_NE(msgs[0].As<ChatChecklistMsg>(), nullptr);
  EXPECT_EQ(msgs[0].As<ChatChecklistMsg>()->SessionID, "s1");
}

TEST_F(ChatComposer, ClicksSelectInTheComposerPickMenuRowsAndStartTranscriptDrags) {
  testsupport::PageDriver d(screenOf(chat), 80, 24);
  d.Type("/s");
  // Taken after the typing, because the menu's rows are part of the layout and exist only for this
  // text.
  const chatLayout l = chat.layout();
  ASSERT_GT(l.composerHeight, 0);
  // The event is taken by value and as auto, so the same helper fills clicks, motions and
  // releases.
  const auto at = [](auto event, int x, int y, cellvane::KeyMod mod = {}) {
    event.Button = cellvane::MouseLeft;
    event.X = x;
    event.Y = y;
    event.Mod = mod;
    return event;
  };
  // A click on a menu row highlights it without running it.
  d.Send(at(cellvane::MouseClickEvent{}, 2, l.menuTop + 2));
  // Menu rows count from menuTop, so the click two rows below it selects entry 2, the third.
  EXPECT_EQ(chat.CommandMenu.Selected, 2);
  EXPECT_EQ(chat.TextArea.Value(), "/s");
  EXPECT_TRUE(d.TakeMessages().empty());

  // A drag in the composer selects; a click without a drag selects nothing.
  d.Send(at(cellvane::MouseClickEvent{}, 2, l.composerTop));
  EXPECT_TRUE(chat.composerDragging);
  d.Send(at(cellvane::MouseReleaseEvent{}, 2, l.composerTop));
  EXPECT_FALSE(chat.composerDragging);
  // Press and release fall on the same cell, so the selection would be empty and none is kept.
  EXPECT_FALSE(chat.TextArea.HasSelection());

  // A click on the transcript starts a drag; esc drops it, and so does the
  // release.
  d.Send(at(cellvane::MouseClickEvent{}, 5, l.header, cellvane::ModCtrl));
  ASSERT_TRUE(chat.dragAnchor);
  // The anchor keeps the cell where the button went down; later motion moves dragHead only, and
  // the text between the two is what the drag covers.
  EXPECT_EQ(chat.dragAnchor->Col, 5);
  EXPECT_TRUE(chat.dragCtrl);
  d.Key("esc");
  EXPECT_FALSE(chat.dragAnchor);
  EXPECT_EQ(chat.TextArea.Value(), "/s");  // the esc went to the drag only
  d.Send(at(cellvane::MouseClickEvent{}, 1, l.header));
  d.Send(at(cellvane::MouseMotionEvent{}, 9, l.header));
  EXPECT_EQ(chat.dragHead.Col, 9);
  d.Send(at(cellvane::MouseReleaseEvent{}, 9, l.header));
  EXPECT_FALSE(chat.dragAnchor);

  // While the terms box is open the mouse does nothing.
  chat.terms = tuishared::chatTermsBox(*termsOf("t"));
  d.Send(at(cellvane::MouseClickEvent{}, 5, l.header));
  EXPECT_FALSE(chat.dragAnchor);
}

// ---- the effort selector and the wheel ----

TEST_F(ChatComposer, TheEffortSelectorTakesEveryKeyAndSendsTheChoice) {
  struct Case {
    std::string name;
    std::string defaultChoice, profile;
    int select;
    std::string sent;
  };
  // Options: inherit, low, medium, high; the daemon's default is medium.
  const Case cases[] = {
      {"a level of its own", "default", "", 1, "low"},
      {"the effective default goes as the choice", "default", "", 2, "default"},
      {"inherit goes as the choice", "inherit", "high", 0, "inherit"},
      {"the profile's level is the inherited default", "inherit", "high", 3, "inherit"},
      {"without a concrete profile the default is inherited", "inherit", "default", 2, "inherit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat.effortOptions = {"inherit", "low", "medium", "high"};
    chat.effortDefault = "medium";
    chat.effortDefaultChoice = c.defaultChoice;
    chat.effortProfile = c.profile;
    chat.effortSelected = 0;
    testsupport::PageDriver d(screenOf(chat), 80, 24);
    // The selection starts at 0, so the number of presses is the index of the option.
    for (int i = 0; i < c.select; ++i) d.Key("down");
    d.Key("x");  // ignored, and not typed
    EXPECT_EQ(chat.TextArea.Value(), "");
    d.Key("enter");
    // Enter closes the selector, which is open as long as it has options.
    EXPECT_TRUE(chat.effortOptions.empty());
    std::vector<terminalui::Msg> msgs = d.TakeMessages();
    ASSERT_EQ(msgs.size(), 1u);
    const auto* e = msgs[0].As<ChatExecuteCommandMsg>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, "/effort");
    EXPECT_EQ(e->Args, c.sent);
  }
  // Up stops at the first option, down at the last; esc closes unsent.
  chat.effortOptions = {"low", "high"};
  chat.effortSelected = 0;
  auto d = driver();
  // Left acts like up and right like down. From 0 the first pair must not go below 0, and of the
  // three keys after it the first reaches 1, the last option, where the others stay.
  d.Key("up").Key("left");
  EXPECT_EQ(chat.effortSelected, 0);
  d.Key("down").Key("right").Key("down");
  EXPECT_EQ(chat.effortSelected, 1);
  d.Key("ctrl+x");
  EXPECT_EQ(chat.effortDefaultChoice, "inherit");
  d.Key("esc");
  EXPECT_TRUE(chat.effortOptions.empty());
  EXPECT_TRUE(d.TakeCommands().empty());
}

TEST_F(ChatComposer, TheWheelMovesTheMenuSelectionOverItsRowsAndScrollsElsewhere) {
  testsupport::PageDriver d(screenOf(chat), 80, 24);
  d.Type("/s");
  // At least two entries are needed, otherwise the selection could not move and the checks below
  // would say nothing.
  ASSERT_GT(chat.matches(), 1);
  const int menuTop = chat.layout().menuTop;
  cellvane::MouseWheelEvent down;
  down.Button = cellvane::MouseWheelDown;
  down.Y = menuTop + 1;
  d.Send(down);
  EXPECT_EQ(chat.CommandMenu.Selected, 1);
  cellvane::MouseWheelEvent up = down;
  up.Button = cellvane::MouseWheelUp;
  // The first step goes from 1 back to 0 and the second stays there, so the selection does not
  // wrap to the last entry.
  d.Send(up).Send(up);
  EXPECT_EQ(chat.CommandMenu.Selected, 0);
  // Above the menu the transcript scrolls instead.
  down.Y = 0;
  d.Send(down);
  // The selection is at 0, so a step taken by the menu would show as 1.
  EXPECT_EQ(chat.CommandMenu.Selected, 0);
}

}  // namespace
}  // namespace veltra::chat
