// The checks of a running session's active output: descriptors, the size
// limits with inline texts counted as JSON string bodies, and references that
// must point at this session's own active output.
#include "daemon/core/detail/active_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/rpc/errors.hpp"

namespace veltra::daemon {
namespace {

constexpr std::string_view kSession = "0190f5d2-7c1e-7a3b-8c4d-5e6f708192a3";

protocol::ActiveOutput inlineOutput(std::string id, std::string text, std::string kind = "text") {
  protocol::ActiveOutput o;
  o.MessageID = std::move(id);
  o.RunID = "run-1";
  o.Kind = std::move(kind);
  o.Bytes = static_cast<int64_t>(text.size());
  o.Text = std::move(text);
  return o;
}

std::string referenceURL(std::string_view rest = "/active-output/m1?snapshot=s1") {
  return "/sessions/" + std::string(kSession) + std::string(rest);
}

protocol::ActiveOutput referenced(std::string id, int64_t bytes, std::string url = referenceURL(),
                                  std::string kind = "thinking") {
  protocol::ActiveOutput o;
  o.MessageID = std::move(id);
  o.RunID = "run-1";
  o.Kind = kind;
  o.Bytes = bytes;
  o.Reference = protocol::ContentReference{bytes, std::move(kind), std::move(url)};
  return o;
}

std::string check(const std::vector<protocol::ActiveOutput>& outputs) {
  Error err = validateActiveOutput(kSession, outputs);
  if (!err) return "";
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : "(not a field error: " + err.Message() + ")";
}

TEST(ActiveOutput, AcceptsInlineAndReferencedOutputs) {
  auto elapsed = inlineOutput("m0", "héllo");
  elapsed.ElapsedMs = 0;
  EXPECT_EQ(check({}), "");
  EXPECT_EQ(check({elapsed, referenced("m1", 1 << 20)}), "");
}

TEST(ActiveOutput, RefusesUnsoundDescriptors) {
  struct Case {
    std::string_view name;
    std::vector<protocol::ActiveOutput> outputs;
  };
  auto both = inlineOutput("m1", "x");
  both.Reference = protocol::ContentReference{1, "text", referenceURL()};
  auto neither = inlineOutput("m1", "x");
  neither.Text.reset();
  auto noRun = inlineOutput("m1", "x");
  noRun.RunID.clear();
  auto negative = referenced("m1", -1);
  auto badElapsed = inlineOutput("m1", "x");
  badElapsed.ElapsedMs = -1;
  const Case cases[] = {
      {"a repeated message id", {inlineOutput("m1", "a"), inlineOutput("m1", "b")}},
      {"text and reference", {both}},
      {"neither text nor reference", {neither}},
      {"no message id", {inlineOutput("", "x")}},
      {"no run id", {noRun}},
      {"another kind", {inlineOutput("m1", "x", "tool")}},
      {"negative bytes", {negative}},
      {"negative elapsed time", {badElapsed}},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.outputs), "active output descriptor") << c.name;
}

TEST(ActiveOutput, HoldsAtMost256Outputs) {
  std::vector<protocol::ActiveOutput> outputs;
  for (int i = 0; i < 256; ++i) outputs.push_back(inlineOutput("m" + std::to_string(i), "x"));
  EXPECT_EQ(check(outputs), "");
  outputs.push_back(inlineOutput("m256", "x"));
  EXPECT_EQ(check(outputs), "active output");
}

TEST(ActiveOutput, Holds64MiBInAll) {
  constexpr int64_t kMiB = 1 << 20;
  EXPECT_EQ(check({referenced("m1", 64 * kMiB)}), "");
  EXPECT_EQ(check({referenced("m1", 64 * kMiB + 1)}), "active output size");
  EXPECT_EQ(check({referenced("m1", 40 * kMiB),
                   referenced("m2", 24 * kMiB + 1, referenceURL("/active-output/m2?snapshot=s"))}),
            "active output size");
}

// Inline texts count as the bodies of JSON strings: escapes take room.
TEST(ActiveOutput, InlineTextsTogetherHold64KiBOfJSONString) {
  struct Case {
    std::string_view name;
    std::vector<std::string> texts;
    bool fits;
  };
  const Case cases[] = {
      {"65,536 plain bytes", {std::string(65536, 'a')}, true},
      {"40,000 and 30,000 plain bytes", {std::string(40000, 'a'), std::string(30000, 'b')}, false},
      {"32,768 line feeds", {std::string(32768, '\n')}, true},
      {"32,769 line feeds", {std::string(32769, '\n')}, false},
      {"quotes and backslashes", {std::string(32768, '"'), std::string(1, '\\')}, false},
      {"control bytes count six", {std::string(10922, '\x01') + "abcd"}, true},
      {"one more control byte", {std::string(10923, '\x01')}, false},
  };
  for (const Case& c : cases) {
    std::vector<protocol::ActiveOutput> outputs;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      outputs.push_back(inlineOutput("m" + std::to_string(i), c.texts[i]));
    }
    EXPECT_EQ(check(outputs), c.fits ? "" : "active output inline size") << c.name;
  }
}

TEST(ActiveOutput, AnInlineTextMustBeUTF8OfExactlyItsByteCount) {
  auto shortText = inlineOutput("m1", std::string(10, 'a'));
  shortText.Bytes = 11;
  EXPECT_EQ(check({shortText}), "active output text");
  EXPECT_EQ(check({inlineOutput("m1", "\xc3")}), "active output text");
}

TEST(ActiveOutput, AReferenceMustNameThisSessionsActiveOutput) {
  struct Case {
    std::string_view name;
    std::string url;
  };
  const Case cases[] = {
      {"another session",
       "/sessions/0190f5d2-0000-7000-8000-000000000000/active-output/m1"
       "?snapshot=s1"},
      {"a host", "//daemon.test" + referenceURL()},
      {"a scheme", "http://127.0.0.1:1" + referenceURL()},
      {"no snapshot", referenceURL("/active-output/m1")},
      {"an empty snapshot", referenceURL("/active-output/m1?snapshot=")},
      {"a fragment", referenceURL("/active-output/m1?snapshot=s1#part")},
      {"no output name", referenceURL("/active-output/?snapshot=s1")},
      {"a deeper path", referenceURL("/active-output/m1/more?snapshot=s1")},
      {"another resource", referenceURL("/history/m1?snapshot=s1")},
      {"not a URL", referenceURL("/active-output/m%zz?snapshot=s1")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check({referenced("m1", 5, c.url)}), "active output reference") << c.name;
  }
  auto otherField = referenced("m1", 5);
  otherField.Reference->Field = "text";
  EXPECT_EQ(check({otherField}), "active output reference");
  auto otherBytes = referenced("m1", 5);
  otherBytes.Reference->Bytes = 6;
  EXPECT_EQ(check({otherBytes}), "active output reference");
  EXPECT_EQ(check({referenced("m1", 5, referenceURL("/active-output/m1?x=1&snapshot=abc"))}), "");
}

}  // namespace
}  // namespace veltra::daemon
