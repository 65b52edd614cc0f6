// Prepared writes: client-made identifiers, the input and creation bodies
// that the handles carry, the requests their operations build, and the
// comparison of a creation's intent with what the daemon recorded.
#include "daemon/core/submissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/creation.hpp"
#include "daemon/core/rpc/creation.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/submissions.hpp"

namespace veltra::daemon {
namespace {

constexpr std::string_view kBase = "http://127.0.0.1:9/";

// Returns a reference, so the handle must outlive its use. The static empty string gives the
// reference something lasting to point at when the operation has no raw body.
const std::string& body(const OperationHandle& h) {
  static const std::string none;
  const std::string* raw = h.op->Body.RawBytes();
  return raw ? *raw : none;
}

// Passes the handle's own body to BuildRequest, so the request checks can compare req.body with
// it. A failed build is recorded, and a default request comes back so that the calling test can go
// on to its other checks.
http::Request request(const OperationHandle& h) {
  auto req = h.op->BuildRequest(kBase, body(h));
  EXPECT_TRUE(req.ok()) << req.error().Message();
  return req.ok() ? *req : http::Request{};
}

// ASSERT macros need a function returning void, so this helper uses EXPECT and returns null on
// failure. The calling test has to check the pointer before it reads through it.
std::shared_ptr<const OperationHandle> submission(const InputSpec& spec) {
  auto h = NewSubmission("s1", spec);
  EXPECT_TRUE(h.ok()) << h.error().Message();
  return h.ok() ? *h : nullptr;
}

std::shared_ptr<const OperationHandle> creation(const CreateSessionRequest& r) {
  auto h = NewCreation(r);
  EXPECT_TRUE(h.ok()) << h.error().Message();
  return h.ok() ? *h : nullptr;
}

// Size and type are fixed and the data alone varies, so a test can recognise an image by its data.
// The strings passed in are short markers, not real pictures.
ImageAttachment png(std::string data) {
  ImageAttachment image;
  image.MimeType = "image/png";
  image.Width = 1;
  image.Height = 1;
  image.Data = std::move(data);
  return image;
}

TEST(OperationID, IsAVersion7UUIDThatIncreases) {
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(*operationID());
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    // An ASSERT rather than an EXPECT, because the lines below index up to position 23 and would
    // read past the end of a shorter string.
    ASSERT_EQ(id.size(), 36u) << id;
    // In the 8-4-4-4-12 layout the third group starts at index 8+1+4+1 = 14, and its first digit
    // is the version.
    EXPECT_EQ(id[14], '7') << id;
    // Index 19 opens the fourth group. Its top two bits are the variant, 10 in binary, which
    // leaves the digits 8, 9, a and b.
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    for (size_t at : {8, 13, 18, 23}) EXPECT_EQ(id[at], '-') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    // Many are made in one millisecond: they still differ and keep their order.
    if (i > 0) {
      // Plain string comparison gives the order of creation because the identifiers have a fixed
      // width, lowercase digits and hyphens in fixed places. A change to uppercase or to another
      // layout would have to keep this property.
      EXPECT_LT(ids[i - 1], id);
    }
  }
}

// Bodies are compared as exact text, so the table also fixes the member order (sorted by name) and
// the absence of spaces. A writer that produced equal JSON in another order would fail here.
TEST(NewSubmission, MessageBodiesCarryOnlyWhatTheSpecSays) {
  struct Case {
    std::string name;
    InputSpec spec;
    std::string kind;
    std::string body;
  };
  InputSpec user;
  user.Kind = "user";
  user.Text = "hi";
  // Setting Text to an empty string differs from leaving it unset: this spec is accepted and sends
  // "text":"", while the unset one in the refusal test is an error. Kind is also left empty here
  // and gives "message", as "user" does.
  InputSpec empty;
  empty.Text = "";
  InputSpec full;
  full.Text = "look";
  full.ClientID = "cli-0123";
  full.Pastes = {"a long paste"};
  InputSpec command;
  command.Kind = "command";
  command.TargetID = "deploy";
  // The odd spacing, z before a, and 1.50 are there to show that the raw value goes into the body
  // byte for byte. Parsing and writing it again with sorted names would lose at least the order.
  command.Arguments = json::RawValue{R"({"z":1, "a":[1.50] })"};
  InputSpec skill;
  skill.Kind = "skill";
  skill.TargetID = "cand-1";
  skill.CatalogRevision = "rev-9";
  // Goes to the same "arguments" member as a command's raw JSON, but is written as a JSON string,
  // with quotes.
  skill.SkillArguments = "--fast";
  InputSpec resume;
  resume.Kind = "continue";
  resume.ClientID = "cli-1";
  // Text and the image are filled in so that the expected body, which has neither, shows that they
  // are dropped. The check for empty uploads in the loop covers the image as well.
  resume.Text = "ignored";
  resume.Images = {png("AAAA")};
  const Case cases[] = {
      {"a user message", user, "message", R"({"kind":"message","text":"hi"})"},
      {"an empty text is a text", empty, "message", R"({"kind":"message","text":""})"},
      {"client id and pastes", full, "message",
       R"({"client_id":"cli-0123","kind":"message","pastes":["a long paste"],"text":"look"})"},
      {"a command's arguments as passed", command, "command",
       R"({"arguments":{"z":1, "a":[1.50] },"command_id":"deploy","kind":"command"})"},
      {"a skill", skill, "skill",
       R"({"arguments":"--fast","candidate_id":"cand-1","catalog_revision":"rev-9","kind":"skill"})"},
      {"continue ignores text and images", resume, "continue",
       R"({"client_id":"cli-1","kind":"continue"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = submission(c.spec);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, c.kind);
    EXPECT_EQ(body(*h), c.body);
    EXPECT_TRUE(h->uploads.empty());
    EXPECT_FALSE(h->IsCreation());
    EXPECT_EQ(h->sessionID, "s1");
    EXPECT_EQ(h->op->Name, "admit input");
    EXPECT_EQ(h->op->Policy, retryReceipt);
    EXPECT_EQ(h->op->HandleID, h->ID());
    // The operation points back at its handle through a weak pointer, so it does not keep the
    // handle alive. Locking it must give this same handle, not a copy.
    EXPECT_EQ(h->op->Handle.lock(), h);
  }
}

TEST(NewSubmission, RefusesWhatCannotBeSent) {
  // With neither kind nor text set, the spec is taken as a message and then refused for its
  // missing text.
  InputSpec noText;
  auto h = NewSubmission("s1", noText);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().Message(), "message input requires text");

  InputSpec odd;
  // The line break is deliberate: the error must quote and escape the kind, so that a strange
  // value cannot split the message over two lines.
  odd.Kind = "shell\n";
  odd.Text = "ls";
  h = NewSubmission("s1", odd);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().Message(), "unknown input kind \"shell\\n\"");
}

// An identifier given in the spec is used unchanged, both as the handle's ID and as the last part
// of the path. Sending the same input again therefore addresses the same resource instead of
// making a second one.
TEST(NewSubmission, TheInputIsAPutUnderItsOwnIdentifier) {
  InputSpec spec;
  spec.Text = "hi";
  spec.ID = "0190e0c1-8c9a-7b3e-9f00-00000000abcd";
  auto h = submission(spec);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ID(), spec.ID);
  http::Request req = request(*h);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.url, "http://127.0.0.1:9/sessions/s1/inputs/0190e0c1-8c9a-7b3e-9f00-00000000abcd");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Veltra-Attachment-Token"), "");
  EXPECT_EQ(req.body, body(*h));

  // Without one, a new identifier each time.
  spec.ID.clear();
  // The same spec is submitted twice, so differing identifiers show that they do not depend on the
  // content.
  auto a = submission(spec);
  auto b = submission(spec);
  EXPECT_NE(a->ID(), b->ID());
  EXPECT_EQ(a->ID().size(), 36u);
}

// The image data stays in the handle's uploads, and the body refers to it by upload identifier.
// The position in the list is what ties a reference to its picture, so both lists must keep the
// order of the spec.
TEST(NewSubmission, ImagesBecomeUploadsReferencedInOrder) {
  InputSpec spec;
  spec.Text = "two";
  spec.Images = {png("AAAA"), png("BBBB")};
  auto h = submission(spec);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->uploads.size(), 2u);
  EXPECT_EQ(h->uploads[0].image.Data, "AAAA");
  EXPECT_EQ(h->uploads[1].image.Data, "BBBB");
  EXPECT_NE(h->uploads[0].id, h->uploads[1].id);
  EXPECT_NE(h->uploads[0].id, h->ID());
  // The upload identifiers are new on each run, so the expected body is put together from the
  // handle instead of being written out.
  EXPECT_EQ(body(*h), R"({"images":[{"upload":")" + h->uploads[0].id + R"("},{"upload":")" +
                          h->uploads[1].id + R"("}],"kind":"message","text":"two"})");
}

// Requests are filled with members that do not belong to their kind, such as a ParentID for "new"
// or a Model for a fork. The exact body comparison then fails if one of them leaks through.
TEST(NewCreation, EachKindWritesItsOwnMembers) {
  struct Case {
    std::string name;
    CreateSessionRequest request;
    std::string body;  // "<first input>" stands for a child's initial input id
  };
  CreateSessionRequest bare;
  bare.Workspace = "/w";
  CreateSessionRequest full;
  full.Kind = "new";
  full.Workspace = "/w";
  full.Name = "n";
  full.Provider = "p";
  full.Model = "m";
  full.Effort = "high";
  full.CyberAccess = "on";
  // Set but empty, so it is written as "". In the bare request the member is unset and does not
  // appear at all.
  full.AssistantName = "";
  full.ContextWindow = 4096;
  full.ParentID = "not for new";
  CreateSessionRequest fork;
  fork.Kind = "fork";
  fork.SourceSessionID = "src";
  // An empty checkpoint is still written for a fork, unlike the empty name or model of a new
  // session, which are left out.
  fork.CheckpointID = "";
  fork.Model = "not for a fork";
  CreateSessionRequest child;
  child.Kind = "child";
  child.ParentID = "p1";
  child.Address = "a";
  child.AssistantName = "never written";
  CreateSessionRequest side;
  side.Kind = "side_question";
  side.SourceSessionID = "src";
  side.SideQuestionID = "q1";
  side.Name = "aside";
  const Case cases[] = {
      {"an empty kind is new; empty members and window 0 are left out", bare,
       R"({"kind":"new","workspace":"/w"})"},
      {"every member of a new session", full,
       R"({"assistant_name":"","context_window":4096,"cyber_access":"on","effort":"high",)"
       R"("kind":"new","model":"m","name":"n","provider_profile":"p","workspace":"/w"})"},
      {"a fork always names its checkpoint", fork,
       R"({"checkpoint_id":"","kind":"fork","source_session_id":"src"})"},
      {"a child always names its task and first input", child,
       R"({"address":"a","initial_input_id":"<first input>","kind":"child","name":"",)"
       R"("parent_id":"p1","task":""})"},
      {"a side question", side,
       R"({"kind":"side_question","name":"aside","side_question_id":"q1",)"
       R"("source_session_id":"src"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = creation(c.request);
    ASSERT_TRUE(h);
    std::string want = c.body;
    // NewCreation makes the child's first input identifier itself, so the test cannot know it
    // beforehand. It is read out of the body and put in place of the marker before the comparison.
    if (auto at = want.find("<first input>"); at != std::string::npos) {
      const std::string& sent = body(*h);
      // 19 is the length of the searched text: 16 for initial_input_id and 3 for the quote, colon
      // and quote. The 36 characters that follow are the identifier.
      const size_t start = sent.find("initial_input_id\":\"") + 19;
      const std::string first = sent.substr(start, 36);
      EXPECT_NE(first, h->ID());
      EXPECT_LT(first, h->ID());  // made before the session's identifier
      want.replace(at, 13, first);
    }
    EXPECT_EQ(body(*h), want);
    EXPECT_TRUE(h->IsCreation());
    // For a creation the handle's ID is the new session's identifier. A submission has its own ID
    // next to the session it is sent to.
    EXPECT_EQ(h->ID(), h->sessionID);
    EXPECT_EQ(h->op->Name, "create session");
    EXPECT_EQ(h->op->Policy, retryReceipt);
    EXPECT_EQ(h->op->Capability, c.request.Kind == "side_question" ? "side_questions" : "");
    http::Request req = request(*h);
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.url, "http://127.0.0.1:9/sessions/" + h->ID());
    // In HTTP this condition lets the PUT succeed only when nothing exists at the URL yet, so a
    // creation cannot overwrite an existing session.
    EXPECT_EQ(req.Header("If-None-Match"), "*");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
  }

  CreateSessionRequest odd;
  // Only an empty kind falls back to "new"; an unknown one is refused.
  odd.Kind = "clone";
  auto h = NewCreation(odd);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().Message(), "unknown creation kind \"clone\"");
}

// A recorded "new" request: the members a client leaves out when empty,
// null, and then the given members.
std::string recordedNew(std::string_view members) {
  // The fixed part ends in a comma, so the argument must hold at least one member. cyber_access is
  // not among the nulls, which lets a case leave it out or set it.
  return std::string(R"({"effort":null,"kind":"new","model":null,"name":null,)"
                     R"("provider_profile":null,)") +
         std::string(members) + "}";
}

// The two arguments are not interchangeable. Members missing from the sent text are read as null
// before comparing, while the recorded text has to hold them already: bareNew has no model and
// matches a recorded "model":null, yet does not match itself.
TEST(SameCreationIntent, ComparesWhatWasSentWithWhatWasRecorded) {
  struct Case {
    std::string name;
    std::string sent;
    std::string recorded;
    bool same;
  };
  const std::string bareNew = R"({"kind":"new","workspace":"/w"})";
  // The sent name is an empty string, not a missing member, so the record must hold "" too. For a
  // child, model and effort may be recorded as null, but an added cyber_access null makes the two
  // differ.
  const std::string child = R"({"kind":"child","parent_id":"p","task":"t","name":"",)"
                            R"("address":"a","initial_input_id":"i"})";
  // Values are compared after parsing: 4.096e3 equals 4096, and objects match in any member order,
  // at depth too. Lists must agree position by position, and "" does not equal null.
  const Case cases[] = {
      {"members left out when empty read as null", bareNew,
       R"({"cyber_access":null,"effort":null,"kind":"new","model":null,"name":null,)"
       R"("provider_profile":null,"workspace":"/w"})",
       true},
      {"the same members in another order", R"({"workspace":"/w","kind":"new","name":"n"})",
       R"({"effort":null,"name":"n","kind":"new","model":null,"provider_profile":null,)"
       R"("workspace":"/w"})",
       true},
      {"a recorded request without name", bareNew,
       R"({"effort":null,"kind":"new","model":null,"provider_profile":null,"workspace":"/w"})",
       false},
      // The daemon records what it received: left-out members are not
      // filled in on its side.
      {"a recorded request as sent", bareNew, bareNew, false},
      {"another workspace", bareNew, recordedNew(R"("workspace":"/x")"), false},
      {"cyber_access absent from the record", bareNew, recordedNew(R"("workspace":"/w")"), true},
      {"cyber_access set on one side only", bareNew,
       recordedNew(R"("workspace":"/w","cyber_access":"on")"), false},
      {"a child with model and effort added as null", child,
       R"({"address":"a","effort":null,"initial_input_id":"i","kind":"child","model":null,)"
       R"("name":"","parent_id":"p","task":"t"})",
       true},
      {"a child with cyber_access added as null", child,
       R"({"address":"a","cyber_access":null,"effort":null,"initial_input_id":"i",)"
       R"("kind":"child","model":null,"name":"","parent_id":"p","task":"t"})",
       false},
      {"numbers by value", R"({"kind":"new","workspace":"/w","context_window":4096})",
       recordedNew(R"("workspace":"/w","context_window":4.096e3)"), true},
      {"nested values in order",
       R"({"kind":"new","workspace":"/w","prompts":{"sources":[{"name":"a","path":"/p"}]}})",
       recordedNew(R"("workspace":"/w","prompts":{"sources":[{"path":"/p","name":"a"}]})"), true},
      {"lists in order",
       R"({"kind":"new","workspace":"/w","prompts":{"sources":[{"name":"a"},{"name":"b"}]}})",
       recordedNew(R"("workspace":"/w","prompts":{"sources":[{"name":"b"},{"name":"a"}]})"), false},
      {"null is only equal to null", R"({"kind":"new","workspace":"/w","name":""})",
       recordedNew(R"("workspace":"/w")"), false},
      {"the recorded value is not an object", bareNew, "null", false},
      {"the sent request does not parse", R"({"kind":)", bareNew, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text that does not parse, or a record that is not an object, gives false just like a real
    // difference, so a caller cannot tell these apart from the result.
    EXPECT_EQ(sameCreationIntent(c.sent, c.recorded), c.same);
  }
}

}  // namespace
}  // namespace veltra::daemon
