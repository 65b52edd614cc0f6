// How a persona is addressed, turned into a session's prompts, and how its
// model and effort defaults are read and applied to a creation request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/creation.hpp"
#include "daemon/settings/detail/personas.hpp"
#include "daemon/settings/personas.hpp"
#include "platform/json/codec.hpp"

namespace veltra::daemon {
namespace {

TEST(PersonaItemPathTest, EscapesTheIdentifierAsASegmentAndTheWorkspaceAsAFormValue) {
  struct Case {
    std::string_view workspace;
    std::string_view id;
    std::string_view want;
  };
  // A slash in the identifier becomes %2F, so it cannot add a path segment. In the workspace a
  // space becomes "+", and therefore a real plus must become %2B; an escaped "&" or "=" cannot
  // begin another parameter.
  const Case cases[] = {
      {"my project", "a/b", "/extensions/personas/items/a%2Fb?workspace=my+project"},
      {"", "x", "/extensions/personas/items/x?workspace="},
      {"/home/u/p&q=1", "a?b;c,d",
       "/extensions/personas/items/a%3Fb%3Bc%2Cd?workspace=%2Fhome%2Fu%2Fp%26q%3D1"},
      {"a+b", "ok", "/extensions/personas/items/ok?workspace=a%2Bb"},
  };
  for (const Case& c : cases) {
    auto path = personaItemPath(c.workspace, c.id);
    ASSERT_TRUE(path.ok()) << path.error().Message();
    EXPECT_EQ(*path, c.want);
  }
  // Escaping leaves dots as they are, so ".." would remain a step up in the path and is refused
  // instead.
  EXPECT_FALSE(personaItemPath("w", "..").ok());
}

TEST(PersonaWriteHeadersTest, AnUpdateMatchesAndACreationMustNotOverwrite) {
  // The ETag goes into the header as received, with its quotes. An empty one chooses the creation
  // header, and either way there is exactly one condition.
  http::Headers update = personaWriteHeaders("\"p-3\"");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0].name, "If-Match");
  EXPECT_EQ(update[0].value, "\"p-3\"");
  http::Headers create = personaWriteHeaders("");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].name, "If-None-Match");
  EXPECT_EQ(create[0].value, "*");
}

// A saved persona without model, effort or compaction, which each test adds as needed. The spaces
// and line feed around the instructions show whether they are trimmed.
protocol::PersonaDefinition persona() {
  protocol::PersonaDefinition p;
  p.ID = "reviewer";
  p.Name = "Reviewer";
  p.Source = ".veltra/personas/reviewer.md";
  p.Workspace = "/w";
  p.Revision = 4;
  p.Instructions = "  Review carefully.\n";
  return p;
}

TEST(PersonaPromptsTest, ThePersonaIsTheOnePromptSource) {
  protocol::PersonaDefinition p = persona();
  p.Compaction = protocol::PersonaCompactionPolicy{"keep decisions", "summary"};
  // Comparing the encoded JSON also catches members that should have been left out, which
  // comparing fields one by one could overlook.
  auto encoded = json::Encode(PersonaPrompts(p));
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, R"({"compaction":{"instructions":"keep decisions","mode":"summary"},)"
                      R"("sources":[{"id":"reviewer","name":"Reviewer",)"
                      R"("path":".veltra/personas/reviewer.md","revision":4,"workspace":"/w"}],)"
                      R"("system":"  Review carefully.\n"})");

  // Blank instructions give no system prompt; a persona not yet saved has no
  // identifier or revision; an empty workspace is still named.
  p.Instructions = " \n\t";
  p.ID.clear();
  p.Revision = 0;
  p.Workspace.clear();
  p.Compaction.reset();
  encoded = json::Encode(PersonaPrompts(p));
  ASSERT_TRUE(encoded.ok());
  // With blank instructions the "system" member disappears altogether, as does "compaction". The
  // name and path of the source remain.
  EXPECT_EQ(*encoded, R"({"sources":[{"name":"Reviewer","path":".veltra/personas/reviewer.md",)"
                      R"("workspace":""}]})");
}

TEST(PersonaDefaultsTest, AModelIsSplitAtTheFirstSlash) {
  struct Case {
    std::optional<std::string> model;
    std::string provider;
    std::string want;
    std::string_view err;
  };
  // "a/b/c" gives the provider "a" and the model "b/c", and "x" gives a model without a provider.
  // A slash at either end leaves one part empty and fails. No model at all is valid, but an empty
  // one is an error. The last case shows that the model is quoted with escapes in the message.
  const Case cases[] = {
      {std::nullopt, "", "", ""},
      {"work/m1", "work", "m1", ""},
      {"a/b/c", "a", "b/c", ""},
      {"x", "", "x", ""},
      {"/x", "", "", R"(persona model "/x" must be provider/model)"},
      {"x/", "", "", R"(persona model "x/" must be provider/model)"},
      {"", "", "", "persona model must not be empty"},
      {"a\"/", "", "", R"(persona model "a\"/" must be provider/model)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.value_or("(none)"));
    protocol::PersonaDefinition p = persona();
    p.Model = c.model;
    // Set for every case, so the one without a model shows that the effort is passed on
    // regardless.
    p.Effort = "high";
    auto got = PersonaDefaultsFor(p);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Provider, c.provider);
    EXPECT_EQ(got->Model, c.want);
    EXPECT_EQ(got->Effort, "high");
  }
}

TEST(ApplyPersonaDefaultsTest, TheUsersModelWinsAndAFailureChangesNothing) {
  protocol::PersonaDefinition p = persona();
  p.Model = "work/m1";
  p.Effort = "low";
  CreateSessionRequest r;
  r.Provider = "mine";
  r.Model = "m0";
  // The function returns an error that is false on success. The false argument says that the user
  // chose no model, so "mine" and "m0" are replaced.
  ASSERT_FALSE(ApplyPersonaDefaults(&r, false, p));
  EXPECT_EQ(r.Provider, "work");
  EXPECT_EQ(r.Model, "m1");
  EXPECT_EQ(r.Effort, "low");

  // Without a provider in the persona's model the request keeps its own.
  p.Model = "m2";
  ASSERT_FALSE(ApplyPersonaDefaults(&r, false, p));
  // "work" was left by the first call; "m2" has no slash and so brings no provider to replace it.
  EXPECT_EQ(r.Provider, "work");
  EXPECT_EQ(r.Model, "m2");

  // Kept model: a persona model that would fail is not even looked at.
  p.Model = "";
  p.Effort = "max";
  CreateSessionRequest kept;
  kept.Model = "chosen";
  // With true only the model is kept: the effort still comes from the persona.
  ASSERT_FALSE(ApplyPersonaDefaults(&kept, true, p));
  EXPECT_EQ(kept.Model, "chosen");
  EXPECT_EQ(kept.Effort, "max");

  CreateSessionRequest untouched;
  untouched.Effort = "medium";
  // The persona still has its empty model and the effort "max". The request keeps "medium" because
  // the model is checked before anything is written.
  EXPECT_EQ(ApplyPersonaDefaults(&untouched, false, p).Message(),
            "persona model must not be empty");
  EXPECT_EQ(untouched.Effort, "medium");
  // The persona's model is still bad, yet the error is about the request, so the null pointer is
  // checked first.
  EXPECT_EQ(ApplyPersonaDefaults(nullptr, false, p).Message(),
            "persona defaults require a creation request");
}

}  // namespace
}  // namespace veltra::daemon
