// The composer's attachment sets and their markers, long pastes through the
// chat, the prompt that sends what its markers name, and the chip strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/chat_screen.hpp"
#include "support/page_driver.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

// Follows pasted images and long texts from the numbered sets that hold them, through the markers
// standing for them in the composer, to the sent prompt and the chips. The set tests call add,
// resolve, adopt and markerSpan directly, and the chat tests either send keys and pastes through a
// page driver or fill Pastes, Images and TextArea themselves. Text and sets are tied only by
// number: a marker counts while its number is held, deleting a marker leaves the item in its set,
// and sending empties both sets. Test pictures are told apart by their width.
pastedImage picture(std::string mime, int64_t w = 10, int64_t h = 10) {
  pastedImage p;
  p.image.MimeType = std::move(mime);
  p.image.Width = w;
  p.image.Height = h;
  p.image.Data = "data-" + std::to_string(w);
  return p;
}

// Puts breaks only between lines, so n lines hold n - 1 of them. Ten times "line" is 40 + 9 = 49
// characters, the figure the marker test expects.
std::string lines(int n, std::string_view each = "line") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += "\n";
    s += each;
  }
  return s;
}

// ---- markers and the sets ----

TEST(AttachmentMarkers, ByKindAndSize) {
  // The word comes from the MIME type, with Image for one it does not know. A paste is described
  // by its lines from 11 upwards and by its characters below that.
  struct Case {
    std::string got, want;
  } cases[] = {
      {imageKind::marker(2, picture("image/png")), "[Image #2]"},
      {imageKind::marker(3, picture("audio/wav")), "[Audio #3]"},
      {imageKind::marker(4, picture("video/mp4")), "[Video #4]"},
      {imageKind::marker(5, picture("nonsense")), "[Image #5]"},
      {pasteKind::marker(1, lines(10)), "[Paste #1, 49 chars]"},  // exactly 10 lines
      {pasteKind::marker(1, lines(11)), "[Paste #1, +11 lines]"},
      {pasteKind::marker(7, "héllo"), "[Paste #7, 5 chars]"},  // characters, not bytes
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(AttachmentSets, ResolveRenumbersInOrderOfFirstReference) {
  imageSet images;
  // byNumber tests false until the first add, and again after clear.
  EXPECT_FALSE(images.byNumber);
  EXPECT_EQ(images.add(picture("image/png", 1)), "[Image #1]");
  EXPECT_EQ(images.add(picture("image/png", 2)), "[Image #2]");
  EXPECT_EQ(images.next, 2);

  // Items are numbered again from 1 as the text first names them: in "b [Image #2] a [Image #1]"
  // item 2 becomes 1 and item 1 becomes 2, so the widths come out as 2, 1. A repeated marker sends
  // its item once. The number alone picks the item, so the word Audio is replaced by the item's
  // own. Twenty nines do not fit in 64 bits, and such a marker stays as typed.
  struct Case {
    const char* text;
    const char* resolved;
    std::vector<int64_t> widths;  // the items sent, by their width
  } cases[] = {
      {"b [Image #2] a [Image #1]", "b [Image #1] a [Image #2]", {2, 1}},
      {"twice [Image #2] [Image #2]", "twice [Image #1] [Image #1]", {2}},
      {"typed [Image #3] [Image #1]", "typed [Image #3] [Image #1]", {1}},  // 3 is not held
      {"audio word [Audio #1]", "audio word [Image #1]", {1}},  // rewritten from the item
      {"overflow [Image #99999999999999999999] [Image #1]",
       "overflow [Image #99999999999999999999] [Image #1]",
       {1}},
      {"none at all", "none at all", {}},
  };
  // All cases share one set, which works only because resolve leaves it as it was.
  for (const Case& c : cases) {
    auto [text, items] = images.resolve(c.text);
    EXPECT_EQ(text, c.resolved) << c.text;
    std::vector<int64_t> widths;
    for (const pastedImage& p : items) widths.push_back(p.image.Width);
    EXPECT_EQ(widths, c.widths) << c.text;
  }
  // Repeats and numbers that are not held are left out, and the order is that of first mention.
  EXPECT_EQ(images.referenced("[Image #2] [Image #9] [Image #2] [Image #1]"),
            (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(images.next, 2);  // resolving changes nothing
}

TEST(AttachmentSets, PasteMarkersMatchWithAnyTailAndAreRewrittenFromThePaste) {
  pasteSet pastes;
  pastes.add(lines(12));
  // What follows the comma is ignored as long as it stays on one line. With a line break in it the
  // text is no marker and is left alone.
  auto [text, items] = pastes.resolve("[Paste #1] and [Paste #1, anything] and [Paste #1, x\ny]");
  EXPECT_EQ(text, "[Paste #1, +12 lines] and [Paste #1, +12 lines] and [Paste #1, x\ny]");
  EXPECT_EQ(items.size(), 1u);
}

TEST(AttachmentSets, AdoptNumbersAfterWhatIsThere) {
  imageSet images;
  for (int i = 0; i < 3; ++i) images.add(picture("image/png", i));
  // Three items are already held, so the two new ones become 4 and 5. The markers in the given
  // text count within the given list: #1 turns into #4 and #2 into #5, while #7 names none of them
  // and stays.
  const std::string text = images.adopt("[Image #1] [Image #2] [Image #7]",
                                        {picture("image/png", 40), picture("image/png", 50)});
  EXPECT_EQ(text, "[Image #4] [Image #5] [Image #7]");
  EXPECT_EQ(images.next, 5);
  EXPECT_EQ(images.find(4)->image.Width, 40);
  EXPECT_EQ(images.find(5)->image.Width, 50);
  images.clear();
  EXPECT_FALSE(images.byNumber);
  // The counter goes back as well, so numbering starts at 1 again.
  EXPECT_EQ(images.next, 0);
}

TEST(AttachmentSets, MarkerSpanAroundTheCursor) {
  // The first marker covers positions 2 to 11 and the second 13 to 31. The range's end is
  // exclusive, hence {2, 12} and {13, 32}.
  const std::u32string line = U"é [Image #1] [Paste #2, 3 chars]";
  struct Case {
    int cursor;
    bool backward;
    markerRange want;
  } cases[] = {
      {12, true, {2, 12, true}},    // right after the closing bracket
      {12, false, {}},              // ... only backward
      {2, false, {2, 12, true}},    // on the opening bracket
      {2, true, {}},                // ... only forward
      {5, true, {2, 12, true}},     // inside
      {5, false, {2, 12, true}},    // inside
      {13, false, {13, 32, true}},  // characters, not bytes: "é" is one
      {1, true, {}},
  };
  // On the edges the direction decides: backward takes a marker that ends at the cursor, forward
  // one that starts there. Inside a marker both directions take it.
  for (const Case& c : cases) {
    const markerRange r = markerSpan(line, c.cursor, c.backward);
    EXPECT_EQ(r.found, c.want.found) << c.cursor << c.backward;
    EXPECT_EQ(r.start, c.want.start) << c.cursor << c.backward;
    EXPECT_EQ(r.end, c.want.end) << c.cursor << c.backward;
  }
}

// ---- through the chat ----

daemon::Session session() {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  return s;
}

class ChatAttachments : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client has no connection, so these tests need no daemon.
    chat = probe::Record(
        NewChatModel(session(), std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-test")));
    chat.Status.Idle = true;
  }
  void TearDown() override { chat.Close(); }
  // The driver works on the fixture's own chat, so a test can look at chat after each key.
  // Commands are captured instead of run.
  testsupport::PageDriver driver() {
    testsupport::PageDriver d(screenOf(chat), 80, 24);
    d.With(testsupport::Commands::Capture);
    return d;
  }
  chatRecord chat;
};

TEST_F(ChatAttachments, ALongPasteBecomesOneMarkerAndOneChip) {
  auto d = driver();
  // The marker goes in at the cursor and the text typed before it is kept.
  d.Type("see ").Paste(lines(11));
  EXPECT_EQ(chat.TextArea.Value(), "see [Paste #1, +11 lines]");
  ASSERT_EQ(chat.chips().size(), 1u);
  EXPECT_EQ(chat.chips()[0].title, "paste #1");
  EXPECT_EQ(chat.chips()[0].caption, "+11 lines");
  EXPECT_EQ(*chat.Pastes.find(1), lines(11));
  // The strip stands above the composer.
  std::string frame;
  for (const std::string& row : d.Rows()) frame += row + "\n";
  EXPECT_NE(frame.find("+11 lines"), std::string::npos) << frame;

  // Ten lines of more than 1000 characters collapse too, described by
  // their characters; CR LF counts once.
  const std::string wide = lines(10, std::string(110, 'x'));
  std::string crlf = wide;
  // The insert moves the LF one place on, so stepping by 2 passes it. A step of 1 would find the
  // same LF again without end.
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
    crlf.insert(at, "\r");
  d.Paste(crlf);
  // Ten lines of 110 characters and nine breaks make 1109. Counting CR and LF separately would
  // give 1118.
  EXPECT_EQ(chat.TextArea.Value(), "see [Paste #1, +11 lines][Paste #2, 1109 chars]");
  EXPECT_EQ(*chat.Pastes.find(2), wide);
  EXPECT_EQ(chat.chips()[1].caption, "1109 chars");
}

// A terminal that ends pasted lines with a lone CR (tmux's own paste) gives
// the same marker, stored text and chip as one that ends them with LF.
TEST_F(ChatAttachments, APasteWithLoneCarriageReturnsCollapsesByItsLines) {
  auto d = driver();
  std::string lone = lines(11);
  std::replace(lone.begin(), lone.end(), '\n', '\r');
  d.Paste(lone);
  EXPECT_EQ(chat.TextArea.Value(), "[Paste #1, +11 lines]");
  ASSERT_NE(chat.Pastes.find(1), nullptr);
  EXPECT_EQ(*chat.Pastes.find(1), lines(11));
  ASSERT_EQ(chat.chips().size(), 1u);
  EXPECT_EQ(chat.chips()[0].caption, "+11 lines");

  // Mixed line ends: CR LF, lone CR and LF, one line each.
  std::string mixed;
  // The ends rotate as CR, LF, CR LF, starting from i = 1. The word between them keeps a lone CR
  // from joining with the next LF, so ten ends always make 11 lines.
  for (int i = 0; i < 11; ++i) {
    static constexpr std::string_view kEnds[] = {"\r\n", "\r", "\n"};
    if (i > 0) mixed += kEnds[i % 3];
    mixed += "line";
  }
  d.Paste(mixed);
  EXPECT_EQ(chat.TextArea.Value(), "[Paste #1, +11 lines][Paste #2, +11 lines]");
  ASSERT_NE(chat.Pastes.find(2), nullptr);
  EXPECT_EQ(*chat.Pastes.find(2), lines(11));
}

TEST_F(ChatAttachments, BackspaceAndDeleteRemoveAWholeMarker) {
  // Both items are put into the sets directly, so the markers written below name attachments that
  // are held.
  chat.Pastes.add(lines(11));
  chat.Images.add(picture("image/png"));
  auto d = driver();
  chat.TextArea.SetValue("é [Paste #1, +11 lines] y");
  // The marker is 21 characters long and starts at 2, so 23 is just behind it.
  chat.TextArea.SetCursor(23);  // right after the closing bracket
  d.Key("backspace");
  // Only the marker goes. The spaces on both sides of it stay, which leaves two in a row.
  EXPECT_EQ(chat.TextArea.Value(), "é  y");
  EXPECT_TRUE(chat.chips().empty());
  EXPECT_NE(chat.Pastes.find(1), nullptr);  // unreferenced, still held

  chat.TextArea.SetValue("first line\n[Image #1]z");
  // The cursor is on the last line after SetValue, and SetCursor moves it within that line.
  chat.TextArea.SetCursor(0);  // on the second line's opening bracket
  d.Key("delete");
  EXPECT_EQ(chat.TextArea.Value(), "first line\nz");

  chat.TextArea.SetValue("abc");
  d.Key("backspace");  // no marker: one character, as the composer deletes
  EXPECT_EQ(chat.TextArea.Value(), "ab");
}

TEST_F(ChatAttachments, APromptSendsWhatItsMarkersName) {
  // Added straight to the set, so texts far too short to collapse on pasting still have a number.
  chat.Pastes.add("first paste");
  chat.Pastes.add("second paste");
  chat.Images.add(picture("image/png", 64, 32));
  auto d = driver();
  // Paste 2 is named first and becomes 1, and paste 1 becomes 2. Image 5 is not held, so its
  // marker is sent as plain text.
  d.Type("b [Paste #2, x] a [Paste #1] pic [Image #1] gone [Image #5]").Key("enter");
  (void)d.TakeCommands();
  ASSERT_EQ(chat.pendingUsers.size(), 1u);
  const PendingUserTurn& p = chat.pendingUsers[0];
  EXPECT_EQ(p.Text, "b [Paste #1, 12 chars] a [Paste #2, 11 chars] pic [Image #1] gone [Image #5]");
  // The texts stand in the order of the new numbers, so marker #1 in the sent text means the first
  // entry.
  EXPECT_EQ(p.Pastes, (std::vector<std::string>{"second paste", "first paste"}));
  ASSERT_EQ(p.Images.size(), 1u);
  EXPECT_EQ(p.Images[0].Width, 64);
  // The sets are emptied once the prompt has gone.
  EXPECT_TRUE(chat.Pastes.empty());
  EXPECT_TRUE(chat.Images.empty());
}

TEST_F(ChatAttachments, ChipsOnePerDistinctMarkerOfAHeldAttachment) {
  chat.Images.add(picture("image/png", 1920, 1080));
  chat.Images.add(picture("audio/ogg"));
  // Distinct goes by the marker's text, not by the item: [Image #1] twice gives one chip, but
  // [Audio #1] gives another for the same image.
  chat.TextArea.SetValue("[Image #1] [Image #1] [Audio #1] [Image #2] [Image #9]");
  const std::vector<chip> chips = chat.chips();
  ASSERT_EQ(chips.size(), 3u);  // the repeat gives no card, 9 is not held
  EXPECT_EQ(chips[0].title, "image #1");
  EXPECT_EQ(chips[0].caption, "1920×1080");
  EXPECT_EQ(chips[1].title, "image #1");  // [Audio #1] names image 1 as well
  EXPECT_EQ(chips[2].title, "audio #2");
  EXPECT_EQ(chips[2].caption, "audio/ogg");

  // An image without a thumbnail shows its label on the third inner row.
  const std::vector<std::string> card =
      chat.card(chips[0].title, chips[0].caption, chips[0].content);
  // Four inner rows between the top and bottom border.
  ASSERT_EQ(card.size(), 6u);
  std::vector<std::string> plain;
  for (const std::string& r : card) plain.push_back(terminalui::Strip(r));
  EXPECT_EQ(plain[0], "╭─ image #1 ─╮");
  EXPECT_EQ(plain[1], "│            │");
  EXPECT_EQ(plain[2], "│            │");
  EXPECT_EQ(plain[3], "│   image    │");
  EXPECT_EQ(plain[4], "│            │");
  EXPECT_EQ(plain[5], "╰─ 1920×1080 ╯");  // the odd dash goes left
  // 12 inner columns and a border on each side. Width counts columns, not bytes, which matters
  // with these box characters.
  for (const std::string& r : card) EXPECT_EQ(terminalui::Width(r), 14) << r;

  // With a thumbnail its placeholder rows fill the card, centred.
  pastedImage shown = picture("image/png", 1000, 500);
  // A thumbnail of 12 columns and 3 rows fills the card's width but only three of its four inner
  // rows, so the last one stays blank. Its first number, 16, comes back as the colour index in the
  // rows' escape sequence.
  shown.thumb = thumbnail{16, 12, 3};
  const chip withThumb = chat.imageChip(3, shown);
  EXPECT_EQ(withThumb.content, placeholderRows(*shown.thumb));
  const std::vector<std::string> thumbCard =
      chat.card(withThumb.title, withThumb.caption, withThumb.content);
  for (const std::string& r : thumbCard) EXPECT_EQ(terminalui::Width(r), 14) << r;
  EXPECT_NE(thumbCard[1].find("\x1b[38;5;16m"), std::string::npos);  // rows 0 … 2 of 4
  EXPECT_EQ(terminalui::Strip(thumbCard[4]), "│            │");
}

TEST_F(ChatAttachments, PasteCardsShowTheFirstLinesCutToTwelveColumns) {
  // Two lines and 20 more make the 22 of the caption.
  chat.Pastes.add("\tindented line that is long\nsecond\n" + lines(20));
  chat.TextArea.SetValue("[Paste #1]");
  const chip c = chat.chips().at(0);
  EXPECT_EQ(c.caption, "+22 lines");
  ASSERT_EQ(c.content.size(), 4u);
  // The tab becomes two spaces, which count towards the 12 columns, so the cut falls after
  // "indented l". Shorter lines are filled up with spaces to the same width.
  EXPECT_EQ(terminalui::Strip(c.content[0]), "  indented l");
  EXPECT_EQ(terminalui::Strip(c.content[1]), "second      ");
  const std::vector<std::string> card = chat.card(c.title, c.caption, c.content);
  EXPECT_EQ(terminalui::Strip(card[1]), "│  indented l│");
  EXPECT_EQ(terminalui::Strip(card[0]), "╭─ paste #1 ─╮");
  EXPECT_EQ(terminalui::Strip(card[5]), "╰─ +22 lines ╯");
}

TEST_F(ChatAttachments, TheStripShowsTheCardsThatFitAndCountsTheRest) {
  struct Case {
    // Cards are 14 wide with one column between them. Two cards need exactly 29, but with a third
    // chip the count needs three more, so at 29 only one card is shown with " +2". At 33 two cards
    // and " +1" take 32. At 13 not even one card fits and the count stands alone.
    int width, chips;
    int cards;         // whole cards shown
    std::string more;  // the count on the fourth row, or empty
  } cases[] = {
      {14, 1, 1, ""},
      {29, 3, 1, " +2"},
      {33, 3, 2, " +1"},
      {13, 3, 0, " +3"},
  };
  for (const Case& c : cases) {
    chat.Pastes.clear();
    std::string text;
    for (int i = 0; i < c.chips; ++i) text += chat.Pastes.add("p" + std::to_string(i));
    chat.TextArea.SetValue(text);
    const std::vector<std::string> rows = chat.chipStrip(c.width);
    ASSERT_EQ(rows.size(), 6u) << c.width;
    const std::string top = terminalui::Strip(rows[0]);
    int cards = 0;
    // Each card has one top left corner, so counting corners counts whole cards.
    for (size_t at = 0; (at = top.find("╭", at)) != std::string::npos; at += 1) ++cards;
    EXPECT_EQ(cards, c.cards) << c.width;
    const std::string fourth = terminalui::Strip(rows[3]);
    if (c.more.empty()) {
      // When everything fits, the row is just the cards and the gaps between them, with nothing
      // kept free for a count.
      EXPECT_EQ(terminalui::Width(rows[3]), 14 * c.cards + (c.cards - 1)) << c.width;
    } else {
      EXPECT_EQ(fourth.substr(fourth.size() - c.more.size()), c.more) << c.width;
    }
    for (const std::string& r : rows) EXPECT_LE(terminalui::Width(r), c.width) << c.width;
  }
  chat.TextArea.SetValue("no markers");
  // Without markers the strip has no rows at all, not six blank ones.
  EXPECT_TRUE(chat.chipStrip(80).empty());
}

}  // namespace
}  // namespace veltra::chat
