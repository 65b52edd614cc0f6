// Prompt blocks: each accepted type checked member by member and written
// back with the daemon's member names; file URIs of resource links must
// name an absolute local path; "/compact" alone is recognised.
#include "acp/detail/prompt.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"

namespace veltra::acp::detail {
namespace {

// JSON text is parsed, translated into daemon prompt blocks and compared byte for byte with the
// expected output or error message. The parsed document is shared with the translation, because
// blocks may refer to its text instead of copying it; the last test relies on that after a move.
// Most checks go through a second helper that renders the blocks as plain strings. URI checks and
// the recognition of "/compact" are tested on their own, the latter on both the rendered and the
// unrendered form.
Result<translatedPrompt> translated(std::string_view prompt) {
  auto doc = json::ParseOwned(std::string(prompt));
  EXPECT_TRUE(doc.ok()) << prompt;
  // Shared ownership lets the result outlive this function: the root is only a view into the
  // document, so the owner is passed along with it.
  auto line = std::make_shared<const json::Document>(std::move(*doc));
  return translatePrompt(line->Root(), line);
}

// An error is handed on unchanged, so callers compare the very message translatePrompt produced.
Result<std::vector<std::string>> translate(std::string_view prompt) {
  auto got = translated(prompt);
  if (!got.ok()) return got.error();
  return got->strings();
}

TEST(PromptTest, BlocksTranslateOrFailWithTheirText) {
  struct Case {
    std::string prompt;
    std::string want;  // the translated blocks joined by "|", or "error: " and the message
  };
  // Members come out in alphabetical order under the daemon's names, so _meta becomes meta and
  // mimeType becomes mime_type. A required member that is null counts as missing, while an
  // optional annotations or size keeps its null. An empty string satisfies a required member, as
  // "data":"" shows. Sizes must be whole numbers from 0 up: 0 passes, while -1, 1.5 and "12" do
  // not. With several bad blocks the first one decides the error, and an empty array is a valid
  // prompt without blocks.
  const std::vector<Case> cases = {
      {R"([{"type":"text","text":"hi","_meta":{"a":1}}])",
       R"({"meta":{"a":1},"text":"hi","type":"text"})"},
      {R"([{"type":"text","text":"hi","annotations":null}])",
       R"({"annotations":null,"text":"hi","type":"text"})"},
      {R"([{"type":"text","text":"hi","annotations":[]}])", "error: invalid block annotations"},
      {R"([{"type":"text"}])", "error: missing block text"},
      {R"([{"type":"text","text":null}])", "error: missing block text"},
      {R"([{"type":"image","mimeType":"image/png"}])", "error: missing block data"},
      {R"([{"type":"image","mimeType":"image/png","data":"","uri":"anything"}])",
       R"({"data":"","mime_type":"image/png","type":"image","uri":"anything"})"},
      {R"([{"type":"image","mimeType":"image/png","data":"x","uri":1}])",
       "error: invalid block uri"},
      {R"([{"type":"audio","data":"x"}])", "error: unsupported prompt block"},
      {R"([{"type":5}])", "error: unsupported prompt block"},
      {R"([{"text":"x"}])", "error: unsupported prompt block"},
      {R"([null])", "error: invalid content block"},
      {R"(["text"])", "error: invalid content block"},
      {R"([{"type":"resource_link","uri":"https://x/y","name":"y","size":null}])",
       R"({"name":"y","size":null,"type":"resource_link","uri":"https://x/y"})"},
      {R"([{"type":"resource_link","uri":"file:///a","name":"a","size":0,"mimeType":"text/plain"}])",
       R"({"mime_type":"text/plain","name":"a","size":0,"type":"resource_link","uri":"file:///a"})"},
      {R"([{"type":"resource_link","uri":"file:///a","name":"a","size":-1}])",
       "error: invalid resource size"},
      {R"([{"type":"resource_link","uri":"file:///a","name":"a","size":1.5}])",
       "error: invalid resource size"},
      {R"([{"type":"resource_link","uri":"file:///a","name":"a","size":"12"}])",
       "error: invalid resource size"},
      {R"([{"type":"resource_link","uri":"file:///a"}])", "error: missing block name"},
      {R"([{"type":"resource_link","name":"a"}])", "error: missing block uri"},
      {R"([{"type":"resource","resource":{"uri":"u","text":"t","mimeType":"m","_meta":{}}}])",
       R"({"resource":{"meta":{},"mime_type":"m","text":"t","uri":"u"},"type":"resource"})"},
      {R"([{"type":"resource","resource":{"uri":"u","text":"t","blob":"b"}}])",
       "error: resource requires exactly one of text or blob"},
      {R"([{"type":"resource","resource":{"uri":"u"}}])",
       "error: resource requires exactly one of text or blob"},
      {R"([{"type":"resource","resource":{"uri":"u","text":null}}])", "error: missing block text"},
      {R"([{"type":"resource","resource":{"text":"t"}}])", "error: missing block uri"},
      {R"([{"type":"resource"}])", "error: resource must be an object"},
      {R"([{"type":"resource","resource":[]}])", "error: resource must be an object"},
      {R"([{"type":"text","text":"a"},{"type":"audio"},{"type":"text"}])",
       "error: unsupported prompt block"},
      {R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])",
       R"({"text":"a","type":"text"}|{"text":"b","type":"text"})"},
      {R"([])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    auto got = translate(c.prompt);
    std::string joined;
    if (!got.ok()) {
      joined = "error: " + got.error().Message();
    } else {
      // The separator depends on joined being non-empty, so no "|" leads the text, and a prompt
      // without blocks yields "", which differs from any "error: " result.
      for (const std::string& b : *got) joined += (joined.empty() ? "" : "|") + b;
    }
    EXPECT_EQ(joined, c.want);
  }
}

TEST(PromptTest, AMissingOrNullPromptIsRefused) {
  // An absent member has no document behind it, so the owner is null as well. An explicit null, in
  // the next line, must give the same message.
  EXPECT_EQ(translatePrompt(std::nullopt, nullptr).error().Message(), "prompt must be an array");
  EXPECT_EQ(translate("null").error().Message(), "prompt must be an array");
}

TEST(PromptTest, FileURIsMustNameAnAbsoluteLocalPath) {
  struct Case {
    std::string uri;
    std::string want;  // the local path, "remote", or the error text
  };
  const std::string notLocal = "file URI must identify an absolute local path";
  const std::vector<Case> cases = {
      {"https://example.com/a", "remote"},
      {"zed:///x", "remote"},
      {"file:///tmp/a%20b", "/tmp/a b"},
      {"FILE:///tmp/a", "/tmp/a"},
      {"file://localhost/tmp/a", "/tmp/a"},
      {"file:/tmp/a", "/tmp/a"},
      {"file://host/tmp/a", notLocal},
      {"file://LOCALHOST/tmp/a", notLocal},
      {"file://user@localhost/tmp/a", notLocal},
      {"file:tmp/a", notLocal},
      {"file:///tmp/a?x=1", notLocal},
      {"file:///tmp/a?", notLocal},
      {"file:///tmp/a#f", notLocal},
      {"file:///tmp/%00", notLocal},
      {"file://", notLocal},
      {"tmp/a", "invalid resource URI"},
      {"/tmp/a", "invalid resource URI"},
      {std::string("file:///a\0b", 11), "invalid resource URI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto got = resourcePath(c.uri);
    std::string result;
    if (!got.ok()) {
      result = got.error().Message();
    } else {
      // A remote result is told by local alone; its path is not looked at.
      result = got->local ? got->path : "remote";
    }
    EXPECT_EQ(result, c.want);
  }
}

TEST(PromptTest, OnlyASingleExactCompactTextIsACompaction) {
  // Dereferences the result unchecked, so it is meant only for prompts that translate.
  auto blocks = [](std::string_view prompt) { return *translate(prompt); };
  EXPECT_TRUE(isCompactPrompt(blocks(R"([{"type":"text","text":"/compact"}])")));
  // A trailing space, a capital letter or a second block is enough to make it an ordinary prompt.
  EXPECT_FALSE(isCompactPrompt(blocks(R"([{"type":"text","text":"/compact "}])")));
  EXPECT_FALSE(isCompactPrompt(blocks(R"([{"type":"text","text":"/Compact"}])")));
  EXPECT_FALSE(
      isCompactPrompt(blocks(R"([{"type":"text","text":"/compact"},{"type":"text","text":"x"}])")));
  EXPECT_FALSE(isCompactPrompt(std::vector<std::string>{}));
  // The same answers straight from the translation.
  for (std::string_view prompt :
       {R"([{"type":"text","text":"/compact"}])", R"([{"type":"text","text":"/compact "}])",
        R"([{"type":"text","text":"\/compact"}])",
        R"([{"type":"text","text":"/compact"},{"type":"text","text":"x"}])",
        R"([{"type":"resource_link","uri":"https://x","name":"/compact"}])", "[]"}) {
    auto got = translated(prompt);
    ASSERT_TRUE(got.ok()) << prompt;
    // Only agreement between the two overloads is demanded. The row with \/compact matters here:
    // its source bytes differ from /compact although the decoded text is the same, so a check on
    // raw bytes could part from one on decoded text.
    EXPECT_EQ(isCompactPrompt(*got), isCompactPrompt(got->strings())) << prompt;
  }
}

TEST(PromptTest, TranslatedBlocksPointIntoTheLineAndOutliveTheirCaller) {
  // A payload this large makes the block far longer than its fixed parts, which add only 50 bytes.
  const std::string data(100000, 'Q');
  auto got = translated(R"([{"type":"image","mimeType":"image/png","data":")" + data + R"("}])");
  ASSERT_TRUE(got.ok());
  // The caller's copy of the line is gone; the translation holds the parsed one.
  translatedPrompt moved = std::move(*got);
  ASSERT_EQ(moved.blocks.size(), 1u);
  const std::string want = R"({"data":")" + data + R"(","mime_type":"image/png","type":"image"})";
  // size() must foretell exactly what str() and appendTo() write, here 100000 + 50 = 100050 bytes,
  // counting the member names and quotes.
  EXPECT_EQ(moved.blocks[0].size(), want.size());
  EXPECT_EQ(moved.blocks[0].str(), want);
  // Reached through the moved object, the raw line still holds the payload, so the translation
  // itself keeps the document alive.
  const std::string_view line = moved.line->Root().Raw();
  const size_t at = line.find(data);
  ASSERT_NE(at, std::string_view::npos);
  std::string appended = "x";
  // appendTo adds behind what is there and must not clear the target; the leading "x" proves it.
  moved.blocks[0].appendTo(appended);
  EXPECT_EQ(appended, "x" + want);
}

}  // namespace
}  // namespace veltra::acp::detail
