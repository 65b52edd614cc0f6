/*
 * Checks the pane beside the session list: the title, the facts line, the rule and the
 * conversation below, or the logo when the "new" action is highlighted. Most tests build a viewer
 * on a fixed clock, put a conversation straight into its preview cache, and call preview with a
 * width and height. That call also lays out the cached entries and stores the result in the cache,
 * so a second call on the same viewer continues from the first one's state. Lines are compared
 * without styling.
 */
#include <gtest/gtest.h>

#include "platform/sys/unicode.hpp"
#include "terminalui/text.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {
namespace {

constexpr int64_t nowSecs = 2'000'000'000;

// The age of 300 seconds is what the facts line shows as "5m ago", and the count is its "42
// messages".
daemon::Session listed(std::string id) {
  daemon::Session s;
  s.ID = id;
  s.Title = "title " + id;
  s.LastAssistantAt = nowSecs - 300;
  s.TranscriptCount = 42;
  return s;
}

std::vector<std::string> plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(terminalui::Strip(l));
  return out;
}

// Lines are padded to the pane's width, so the blanks on both sides are removed. A line of nothing
// but blanks becomes an empty string.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? "" : s.substr(i);
}

transcript::HistoryEntry said(std::string id, int64_t seq, std::string text,
                              std::string kind = "assistant") {
  transcript::HistoryEntry e;
  e.ID = std::move(id);
  e.Seq = seq;
  e.Kind = std::move(kind);
  // Reads e.Kind and not the parameter, whose text has just been moved away.
  e.Speaker = e.Kind == "user" ? "you" : "veltra";
  e.Text = std::move(text);
  e.Timestamp = seq * 1000;
  return e;
}

SessionViewer viewerOf(std::vector<daemon::Session> list) {
  SessionViewer v = NewSessionViewer("/w");
  v.now = [] { return std::chrono::system_clock::from_time_t(nowSecs); };
  // Loads answer with an empty page, so whatever conversation a test shows comes from the cache it
  // filled itself.
  v.Fetch = [](std::string_view, std::string_view) -> Result<daemon::HistoryPage> {
    return daemon::HistoryPage{};
  };
  v.SetSessions(std::move(list), nullptr);
  v.ensure();
  return v;
}

// A loaded preview of the session with these entries.
void cache(SessionViewer& v, const std::string& id, std::vector<transcript::HistoryEntry> entries) {
  auto p = std::make_shared<cachedPreview>();
  p->entries = std::move(entries);
  v.previews[id] = p;
}

TEST(PreviewPane, RoomForConversationRowsKeepsTheLastLineEmpty) {
  SessionViewer v = viewerOf({listed("a")});
  v.focus("a");
  std::vector<transcript::HistoryEntry> many;
  for (int i = 1; i <= 20; ++i)
    many.push_back(said("e" + std::to_string(i), i, "line " + std::to_string(i)));
  cache(v, "a", many);

  // Three rows are used up by the title, the facts and the rule. The laid-out height is recorded
  // as 0 and must not turn negative.
  auto small = plain(v.preview(40, 3, v.clock()));
  ASSERT_EQ(small.size(), 3u);
  EXPECT_EQ(trimmed(small[0]), "title a");
  EXPECT_NE(small[2].find("───"), std::string::npos);
  EXPECT_EQ(v.previews.at("a")->height, 0) << "no room for conversation rows";

  auto tall = plain(v.preview(40, 10, v.clock()));
  ASSERT_EQ(tall.size(), 10u);
  for (const auto& l : tall) EXPECT_EQ(sys::DisplayWidth(l), 40u) << l;
  // Four of the ten rows are held back, which leaves 6 for the conversation. The layout of the
  // earlier call had none, so it has to be redone for the new height.
  EXPECT_EQ(v.previews.at("a")->height, 6);
  EXPECT_EQ(trimmed(tall[9]), "");
  EXPECT_NE(tall[8].find("line 20"), std::string::npos) << "the newest rows are shown";
}

TEST(PreviewPane, FactsLineAndItsReplacements) {
  daemon::Session s = listed("a");
  s.Pinned = true;
  s.Model = "gpt-x";
  s.Workspace = "/srv/project";
  SessionViewer v = viewerOf({s});
  v.focus("a");
  cache(v, "a", {said("e1", 1, "hello")});
  // Draws anew on each call, so every change to the cached preview shows up in the next check.
  // Index 1 is right as long as the title takes one line.
  auto facts = [&] { return trimmed(plain(v.preview(100, 12, v.clock()))[1]); };
  EXPECT_EQ(facts(), "★ pinned · gpt-x · /srv/project · 5m ago · 42 messages");

  // A request under way for older messages replaces the whole facts line.
  v.previews.at("a")->request = std::make_shared<const previewRequest>(previewRequest{"before:1"});
  EXPECT_EQ(facts(), "loading earlier messages…");
  // The request is still set at this point, so this also shows that the failure is reported ahead
  // of the loading note.
  v.previews.at("a")->olderFailed = true;
  EXPECT_EQ(facts(), "Earlier messages unavailable · scroll up to retry");

  // While the first page loads, the count is not claimed.
  v.previews.at("a") = std::make_shared<cachedPreview>();
  v.previews.at("a")->loading = true;
  EXPECT_EQ(facts(), "★ pinned · gpt-x · /srv/project · 5m ago");
}

TEST(PreviewPane, LongTitleWrapsToTwoLines) {
  daemon::Session s = listed("a");
  // The title has 62 characters, more than two lines of 22 can hold, so the second line has to be
  // cut.
  s.Title = "one two three four five six seven eight nine ten eleven twelve";
  SessionViewer v = viewerOf({s});
  v.focus("a");
  auto lines = plain(v.preview(22, 8, v.clock()));
  std::string second = trimmed(lines[1]);
  EXPECT_EQ(second.substr(second.size() - 3), "…") << second;
  EXPECT_NE(trimmed(lines[2]).find("5m ago"), std::string::npos) << "the facts follow";
}

TEST(PreviewPane, ConversationStates) {
  struct Case {
    const char* name;
    std::shared_ptr<cachedPreview> preview;
    std::vector<std::string> want;
  };
  auto failed = std::make_shared<cachedPreview>();
  failed->err = true;
  std::vector<Case> cases = {
      {"none yet", nullptr, {"loading conversation…"}},
      {"failed",
       failed,
       {"Could not load this preview.", "Open the session to read its messages."}},
      {"empty", std::make_shared<cachedPreview>(), {"no messages yet"}},
  };
  for (const Case& c : cases) {
    SessionViewer v = viewerOf({listed("a")});
    v.focus("a");
    // Without an entry in the cache the pane reports loading. An entry that is neither loading nor
    // failed and has no messages is an empty conversation.
    if (c.preview) v.previews["a"] = c.preview;
    auto lines = plain(v.preview(60, 12, v.clock()));
    EXPECT_EQ(trimmed(lines[3]), "") << c.name;
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(trimmed(lines[4 + i]), c.want[i]) << c.name;
  }
}

TEST(PreviewPane, NewActionShowsTheLogoFromFourteenRows) {
  SessionViewer v = viewerOf({});
  v.focus("new");
  // The logo needs eight rows and the text below it a few more, so 13 rows show none of it and 14
  // show it whole.
  auto without = plain(v.preview(60, 13, v.clock()));
  auto with = plain(v.preview(60, 14, v.clock()));
  auto hasLogo = [](const std::vector<std::string>& lines) {
    for (const auto& l : lines)
      if (l.find("█") != std::string::npos) return true;
    return false;
  };
  EXPECT_FALSE(hasLogo(without));
  EXPECT_TRUE(hasLogo(with));
  // The logo covers rows 1 to 8 and row 9 is blank, which puts the label on row 10.
  EXPECT_EQ(trimmed(with[10]), "new session") << "label after the logo and a blank line";
  EXPECT_EQ(trimmed(with[12]).rfind("start fresh in ", 0), 0u);
  EXPECT_EQ(svLogo().size(), 8u);
  // Rows 6 and 7: the star's widest line under a shorter one.
  EXPECT_EQ(terminalui::Strip(svLogo()[3]), "▄▄▄███████████▄▄▄       ");
}

TEST(PreviewPane, NothingHighlighted) {
  SessionViewer v = viewerOf({});
  // The value is set without a key press, so refilter has to run before the highlight is gone. A
  // search without matches leaves the pane blank, while an empty archive says that nothing is
  // listed.
  v.SearchInput.SetValue("zzz-nothing");
  v.refilter();
  for (const auto& l : plain(v.preview(40, 5, v.clock()))) EXPECT_EQ(trimmed(l), "");
  v.SearchInput.SetValue("");
  v.OpenArchive();
  EXPECT_EQ(trimmed(plain(v.preview(40, 5, v.clock()))[1]), "Nothing listed here");
}

TEST(PreviewPane, ResizeWhileScrolledKeepsTheTopRow) {
  SessionViewer v = viewerOf({listed("a")});
  v.focus("a");
  std::vector<transcript::HistoryEntry> many;
  for (int i = 1; i <= 30; ++i)
    many.push_back(said("e" + std::to_string(i), i,
                        "message number " + std::to_string(i) + " with words that wrap around"));
  cache(v, "a", many);
  (void)v.preview(60, 14, v.clock());
  cachedPreview& p = *v.previews.at("a");
  // Puts the pane in a scrolled state; without it the newest rows are shown. The entry has already
  // been laid out once, so the offset applies to existing rows.
  p.offset = 20;
  auto before = plain(v.preview(60, 14, v.clock()));
  // Narrowing changes how many rows each message takes, so the same offset would point at
  // different text. The test therefore remembers the words on the top row and looks for them after
  // the resize.
  std::string top = trimmed(before[4]);
  ASSERT_FALSE(top.empty());
  auto after = plain(v.preview(44, 14, v.clock()));
  // The same message's first words lead the window after the re-wrap.
  std::string head = top.substr(0, std::min<size_t>(top.size(), 12));
  EXPECT_NE(trimmed(after[4]).find(head.substr(head.find_first_not_of("│▌ "))), std::string::npos)
      << "before: " << top << "\nafter: " << trimmed(after[4]);
}

}  // namespace
}  // namespace veltra::sessions
