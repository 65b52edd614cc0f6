/*
 * Checks the persona text format from both sides: personaDocument writes a definition as YAML
 * frontmatter between --- lines with the body after it, and parsePersonaDocument reads such a
 * text, together with a workspace, into a write request. The round trip feeds the writer's output
 * straight to the reader, which shows that the two agree but not what the text looks like; the
 * layout test pins the exact bytes for that. The other tests hand the reader texts built by hand,
 * or the writer values it must refuse, and compare the error messages. Both functions return a
 * result whose value may be read only when ok() holds. The tests share no state beyond the size
 * limits from the header.
 */
#include "tui/integrations/detail/persona_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::tuiintegrations {
namespace {

using namespace std::string_literals;

// A small valid definition. Body stays unset, so the writer takes the text after the frontmatter
// from Instructions.
protocol::PersonaDefinition definition(std::string name) {
  protocol::PersonaDefinition def;
  def.ID = "reviewer";
  def.Name = std::move(name);
  def.Description = "reviews code";
  def.Instructions = "Be brief.\n";
  return def;
}

// Every awkward text goes through every string field and comes back equal.
TEST(PersonaDocument, AwkwardValuesRoundTrip) {
  // The list covers words that YAML may read as null, a boolean, a number or a date, characters
  // with a meaning in YAML, blanks at the edges, control characters and several kinds of line
  // break. Written bare, 123 would come back as a number and the reader would refuse it as a name,
  // so the writer has to quote or escape where needed. The entry with a NUL needs its s suffix:
  // without it the string would end at the NUL and hold just "nul".
  const std::vector<std::string> values = {"",
                                           "plain words",
                                           "null",
                                           "Null",
                                           "~",
                                           "123",
                                           "-1",
                                           "+1",
                                           "1.5",
                                           "1e3",
                                           "true",
                                           "TRUE",
                                           "false",
                                           "yes",
                                           "No",
                                           "on",
                                           "OFF",
                                           "y",
                                           "n",
                                           "0o17",
                                           "0x1F",
                                           "017",
                                           "1_000",
                                           "190:20:30",
                                           ".inf",
                                           "-.Inf",
                                           ".nan",
                                           "2001-12-14",
                                           "2001-12-14t21:59:43.10-05:00",
                                           "<<",
                                           "=",
                                           "  leading spaces",
                                           "trailing spaces  ",
                                           " ",
                                           "a: b",
                                           "a #b",
                                           "#comment",
                                           "- item",
                                           "? key",
                                           "[flow]",
                                           "{flow}",
                                           "&anchor",
                                           "*alias",
                                           "!tag",
                                           "|pipe",
                                           ">fold",
                                           "'single'",
                                           "\"double\"",
                                           "%directive",
                                           "@at",
                                           "`tick`",
                                           "---",
                                           "...",
                                           "tab\there",
                                           "bell\x07",
                                           "nul\x00in"s,
                                           "esc\x1b[31m",
                                           "del\x7f",
                                           "line\nbreak",
                                           "trailing newline\n",
                                           "two trailing\n\n",
                                           "\nleading newline",
                                           "  indented\nsecond",
                                           "cr\rlf",
                                           "crlf\r\nline",
                                           "only\r",
                                           "\n",
                                           "\n\n",
                                           "nel\u0085x",
                                           "ls\u2028ps\u2029",
                                           "bom\ufeff",
                                           "Grüße 日本語 🙂",
                                           "«quoted»",
                                           "back\\slash",
                                           "ends with colon:",
                                           "x\n  deeper\n back\n"};
  for (const std::string& v : values) {
    protocol::PersonaDefinition def = definition(v);
    def.Description = v;
    def.Model = v;
    def.Effort = v;
    // The second path shows that an awkward first entry neither swallows its neighbour nor breaks
    // the list.
    def.Includes = {v, "second/path.md"};
    // A blank compaction text is refused on reading, so blank values go without one.
    const bool blank = TrimSpace(v).empty();
    if (!blank)
      def.Compaction = protocol::PersonaCompactionPolicy{.Instructions = v, .Mode = "augment"};
    // The body is plain text after the closing line, with no YAML quoting. That makes the values
    // --- and ... worth trying here: the reader must stop at the first closing line and leave a
    // later one in the body.
    def.Body = v;
    auto doc = personaDocument(def);
    ASSERT_TRUE(doc.ok()) << Quote(v) << ": " << doc.error().Message();
    auto back = parsePersonaDocument(*doc, "ws");
    ASSERT_TRUE(back.ok()) << Quote(v) << "\n" << *doc << "\n" << back.error().Message();
    EXPECT_EQ(back->Body, v);
    EXPECT_EQ(back->Name, v) << *doc;
    EXPECT_EQ(back->Description, v) << *doc;
    // Model and effort may also be missing, which is written as null. For the empty value this
    // therefore checks that an empty string comes back as a set, empty string and not as a missing
    // one.
    EXPECT_EQ(back->Model, v) << *doc;
    EXPECT_EQ(back->Effort, v) << *doc;
    EXPECT_EQ(back->Includes, (std::vector<std::string>{v, "second/path.md"})) << *doc;
    // A policy left out on writing must be missing after reading too, not come back as an empty
    // one.
    ASSERT_EQ(back->Compaction.has_value(), !blank);
    if (!blank) {
      EXPECT_EQ(back->Compaction->Instructions, v) << *doc;
    }
  }
}

TEST(PersonaDocument, WritesTheFixedLayout) {
  // The smallest layout: unset model and effort are written as null, an empty list as [], and an
  // unset compaction gets no line at all.
  protocol::PersonaDefinition def = definition("Reviewer");
  auto doc = personaDocument(def);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*doc,
            "---\nname: Reviewer\ndescription: reviews code\nmodel: null\neffort: null\n"
            "includes: []\n---\nBe brief.\n");

  // Body takes precedence over Instructions. It is copied as it is: its leading newline shows as
  // an empty line after the closing ---, and no newline is added at the end.
  def.Body = "\nbody wins";
  def.Model = "openai/gpt-5";
  def.Includes = {"shared/tone.md"};
  // Text of several lines is written as a YAML literal block, whose plain | form keeps the single
  // newline at the end. Nested lines are indented by four spaces.
  def.Compaction =
      protocol::PersonaCompactionPolicy{.Instructions = "Keep\nfacts\n", .Mode = "replace_system"};
  doc = personaDocument(def);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(
      *doc,
      "---\nname: Reviewer\ndescription: reviews code\nmodel: openai/gpt-5\neffort: null\n"
      "compaction:\n    instructions: |\n        Keep\n        facts\n    mode: replace_system\n"
      "includes:\n    - shared/tone.md\n---\n\nbody wins");

  // Reads the same text back. The workspace is not part of the document and comes from the second
  // argument.
  auto write = parsePersonaDocument(*doc, "/work/project");
  ASSERT_TRUE(write.ok()) << write.error().Message();
  EXPECT_EQ(write->Workspace, "/work/project");
  EXPECT_EQ(write->Body, "\nbody wins");
  EXPECT_EQ(write->Model, "openai/gpt-5");
  // The null written for an unset effort reads back as no value, unlike an empty string.
  EXPECT_FALSE(write->Effort.has_value());
  EXPECT_EQ(write->Compaction->Mode, "replace_system");
}

TEST(PersonaDocument, WriterRefusals) {
  protocol::PersonaDefinition def = definition("x");
  // The byte 0xff can't occur in UTF-8. Here it sits in the body, which the check on the document
  // reports.
  def.Instructions = "bad \xff byte";
  EXPECT_EQ(personaDocument(def).error().Message(), "persona document must be UTF-8");
  // The body alone has the size of the limit, so the frontmatter in front of it takes the document
  // over.
  def.Instructions = std::string(kPersonaWrittenLimit, 'a');
  EXPECT_EQ(personaDocument(def).error().Message(), "persona document is too large");
  // The same byte in a frontmatter field fails earlier, while the YAML is written, and so gets
  // another message. Calling rfind with position 0 tests for a prefix; the rest of the text is
  // left open.
  def = definition("broken \xff name");
  EXPECT_EQ(
      personaDocument(def).error().Message().rfind("could not write persona frontmatter: ", 0), 0u);
}

TEST(PersonaDocument, Delimiters) {
  // One document with its expected outcome. The body is compared only when err is empty.
  struct Case {
    std::string doc;
    std::string err;  // empty: accepted
    std::string body;
  };
  const std::string fm = "name: a\ndescription: b\n";
  // Delimiter lines may end in LF or CRLF, and the closing one may also end the document. A
  // carriage return without its newline doesn't count, nor does an opening line with a trailing
  // space or a byte order mark before it. The body is kept byte for byte: CRLF stays, and so do
  // leading empty lines and a missing last newline.
  const std::vector<Case> cases = {
      {"---\n" + fm + "---\nbody\n", "", "body\n"},
      {"---\n" + fm + "---", "", ""},
      {"---\r\nname: a\r\ndescription: b\r\n---\r\nx\r\ny\r\n", "", "x\r\ny\r\n"},
      {"---\n" + fm + "---\r",
       "persona document is missing the closing frontmatter delimiter (---)", ""},
      {"--- \n" + fm + "---\n", "persona document must start with YAML frontmatter (---)", ""},
      {"\xef\xbb\xbf---\n" + fm + "---\n",
       "persona document must start with YAML frontmatter (---)", ""},
      {"---", "persona document must start with YAML frontmatter (---)", ""},
      {"---\n" + fm, "persona document is missing the closing frontmatter delimiter (---)", ""},
      {"---\n---\n", "persona frontmatter must be a YAML mapping", ""},
      {"---\n" + fm + "---\n\n  body\nno newline", "", "\n  body\nno newline"},
      {"---\n" + fm + "---\n\xff", "persona document must be UTF-8", ""},
  };
  for (const Case& c : cases) {
    auto got = parsePersonaDocument(c.doc, "");
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << Quote(c.doc) << ": " << got.error().Message();
      EXPECT_EQ(got->Body, c.body) << Quote(c.doc);
      EXPECT_EQ(got->Name, "a");
      // A document without an includes field is accepted and gives an empty list.
      EXPECT_TRUE(got->Includes.empty());
    } else {
      ASSERT_FALSE(got.ok()) << Quote(c.doc);
      EXPECT_EQ(got.error().Message(), c.err) << Quote(c.doc);
    }
  }
}

TEST(PersonaDocument, Sizes) {
  // The closing line may start 1 MiB after the opening line, not a byte more.
  auto withPadding = [](size_t frontmatterBytes) {
    // Pads with a YAML comment, so the size grows while the content stays the same. The start is 9
    // bytes and the last newline 1: for a size of 20, ten x are added, 9 + 10 + 1 = 20. A size
    // below 10 would wrap the unsigned subtraction.
    std::string fm = "name: a\n#";
    fm += std::string(frontmatterBytes - fm.size() - 1, 'x');
    fm += "\n";
    return "---\n" + fm + "---\nbody";
  };
  EXPECT_TRUE(parsePersonaDocument(withPadding(kPersonaFrontmatterLimit), "").ok());
  EXPECT_EQ(parsePersonaDocument(withPadding(kPersonaFrontmatterLimit + 1), "").error().Message(),
            "persona frontmatter is too large");
  // The frontmatter here is tiny and the body alone has the size of the limit, so it is the check
  // on the whole document that answers.
  std::string big = "---\nname: a\n---\n" + std::string(kPersonaDocumentLimit, 'b');
  EXPECT_EQ(parsePersonaDocument(big, "").error().Message(), "persona document is too large");
}

// Each case holds just the text between the delimiters, and the message must match in full, so a
// change of wording or of the order of checks shows up here.
TEST(PersonaDocument, FrontmatterErrors) {
  struct Case {
    std::string fm;
    std::string err;
  };
  // Exactly as long as allowed. The case that uses it appends one more i, which makes 32769 bytes
  // against a limit of 32768.
  const std::string longText(kPersonaCompactionLimit, 'i');
  // The order of checks matters in several cases. An unknown compaction field with a number fails
  // on its type, with a string on its name. A repeated mode is reported before the missing
  // instructions. An anchor or custom tag on a name gives the same message as a value that is no
  // string. A line of --- with a trailing space doesn't close the frontmatter, so it reaches YAML
  // as the start of a second document and is refused as such.
  const std::vector<Case> cases = {
      {"name: 123\n", "persona name must be a string"},
      {"description: true\n", "persona description must be a string"},
      {"name: &a x\n", "persona name must be a string"},
      {"name: !custom x\n", "persona name must be a string"},
      {"model: 5\n", "persona model must be a string or null"},
      {"effort: [a]\n", "persona effort must be a string or null"},
      {"includes:\n", "persona includes must be a list of paths"},
      {"includes: [a, 1]\n", "persona include paths must be strings"},
      {"includes: a\n", "persona includes must be a list of paths"},
      {"tags: [x]\n", "unknown persona frontmatter field \"tags\""},
      {"Name: x\n", "unknown persona frontmatter field \"Name\""},
      {"name: a\nname: b\n", "duplicate persona frontmatter field \"name\""},
      {"- a\n- b\n", "persona frontmatter must be a YAML mapping without custom tags or anchors"},
      {"!thing {name: a}\n",
       "persona frontmatter must be a YAML mapping without custom tags or anchors"},
      {"&root {name: a}\n",
       "persona frontmatter must be a YAML mapping without custom tags or anchors"},
      {"plain\n", "persona frontmatter must be a YAML mapping without custom tags or anchors"},
      {"name: a\n--- \nname: b\n", "persona frontmatter must contain exactly one YAML mapping"},
      {"name: a\n--- [\n", "persona frontmatter must contain exactly one YAML mapping"},
      {"1: a\n", "persona frontmatter keys must be strings"},
      {"# just a comment\n", "persona frontmatter must be a YAML mapping"},
      {"compaction: text\n", "persona compaction must be a mapping"},
      {"compaction: 7\n", "persona compaction must be a mapping"},
      {"compaction: {mode: augment}\n", "persona compaction requires mode and instructions"},
      {"compaction: {mode: Augment, instructions: x}\n",
       "persona compaction mode must be augment or replace_system"},
      {"compaction: {mode: augment, instructions: '   '}\n",
       "persona compaction instructions cannot be blank"},
      {"compaction: {mode: augment, instructions: x, extra: 1}\n",
       "persona compaction extra must be a string"},
      {"compaction: {mode: augment, instructions: x, extra: y}\n",
       "unknown persona compaction field \"extra\""},
      {"compaction: {mode: augment, mode: replace_system}\n",
       "duplicate persona compaction field \"mode\""},
      {"compaction: {mode: augment, instructions: " + longText + "i}\n",
       "persona compaction instructions exceed 32768 UTF-8 bytes"},
  };
  for (const Case& c : cases) {
    auto got = parsePersonaDocument("---\n" + c.fm + "---\n", "");
    ASSERT_FALSE(got.ok()) << c.fm;
    EXPECT_EQ(got.error().Message(), c.err) << c.fm;
  }
  // Broken YAML, unlike the well-formed but unwanted input above. Just the prefix is compared,
  // because the rest describes the syntax error.
  auto bad = parsePersonaDocument("---\nname: [unclosed\n---\n", "");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("invalid persona frontmatter: ", 0), 0u)
      << bad.error().Message();
  // A hundred thousand open brackets stay well below the 1 MiB frontmatter limit, so the size
  // check doesn't catch them. The reader has to return an error instead of running out of stack on
  // the nesting; its wording is left open.
  std::string deep = "name: " + std::string(100000, '[') + "\n";
  bad = parsePersonaDocument("---\n" + deep + "---\n", "");
  EXPECT_FALSE(bad.ok());
}

// The counterpart to the refusals: quotes turn 123 into a string, an empty description is fine,
// and compaction instructions of exactly the allowed length pass.
TEST(PersonaDocument, AcceptedValues) {
  const std::string fm =
      "name: '123'\ndescription: \"\"\nmodel:\neffort: ~\n"
      "compaction: {mode: augment, instructions: " +
      std::string(kPersonaCompactionLimit, 'i') + "}\n";
  auto got = parsePersonaDocument("---\n" + fm + "---\n", "ws");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Name, "123");
  EXPECT_EQ(got->Description, "");
  EXPECT_FALSE(got->Model.has_value());
  EXPECT_FALSE(got->Effort.has_value());
  EXPECT_TRUE(got->Includes.empty());
  // YAML has several spellings of null, and each of these must leave the model unset. The
  // documents also show that name and description may be missing.
  for (std::string_view model : {"model: null", "model:", "model: ~"}) {
    auto m = parsePersonaDocument("---\n" + std::string(model) + "\n---\n", "");
    ASSERT_TRUE(m.ok()) << model;
    EXPECT_FALSE(m->Model.has_value()) << model;
  }
  // A quoted empty model is a value and stays set. A null compaction counts as none, although
  // other values that are not mappings are refused.
  auto empty = parsePersonaDocument("---\nmodel: ''\ncompaction: null\n---\n", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Model, "");
  EXPECT_FALSE(empty->Compaction.has_value());
}

}  // namespace
}  // namespace veltra::tuiintegrations
