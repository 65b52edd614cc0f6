// The typed errors' messages, what each exposes for unwrapping, and the
// lenient reading of problem replies.
#include "daemon/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daemon/detail/errors.hpp"

namespace veltra::daemon {
namespace {

// Gives the plain APIError value, so the tests can read its fields directly. decodeAPIError,
// checked in the same loop below, gives the same content wrapped in an Error.
APIError Problem(int status, std::string_view body) { return parseAPIError(status, body); }

TEST(APIError, ProblemReplies) {
  struct Case {
    int status;
    std::string_view body;
    std::string code, message, decision, text;
  };
  // The message is a non-empty string detail, else the title. With neither, the text is built from
  // the status and its standard phrase, and 599, which has no phrase, gives just "HTTP 599". A
  // body cut off before its closing brace yields no members at all, not even the complete code in
  // front of the break.
  const Case cases[] = {
      {404, "", "", "", "", "HTTP 404: Not Found"},
      {599, "", "", "", "", "HTTP 599"},
      {418, "I'm not JSON", "", "", "", "HTTP 418: I'm a teapot"},
      {500, "[]", "", "", "", "HTTP 500: Internal Server Error"},
      {409, R"({"code":"creation_conflict","title":"Conflict here","detail":""})",
       "creation_conflict", "Conflict here", "", "Conflict here"},
      {409, R"({"title":"T","detail":"D"})", "", "D", "", "D"},
      // Unknown members ignored, names matched without regard to case, a
      // member of the wrong type left out, decision kept as it arrived.
      {422, R"({"Code":"bad","detail":7,"title":"Title","extra":{},"decision":{ "a" : [1] }})",
       "bad", "Title", R"({ "a" : [1] })", "Title"},
      {409, R"({"decision":null})", "", "", "null", "HTTP 409: Conflict"},
      {503, R"({"code":"daemon_stopping","detail":"bye")", "", "", "",
       "HTTP 503: Service Unavailable"},
  };
  for (const Case& c : cases) {
    APIError e = Problem(c.status, c.body);
    EXPECT_EQ(e.StatusCode, c.status) << c.body;
    EXPECT_EQ(e.Code, c.code) << c.body;
    EXPECT_EQ(e.Message, c.message) << c.body;
    // The decision is kept as raw JSON, with its inner spaces. An explicit null is stored as the
    // text "null", so it can be told apart from a missing member, which is empty.
    EXPECT_EQ(e.Decision.text, c.decision) << c.body;
    EXPECT_EQ(e.Text(), c.text) << c.body;

    Error err = decodeAPIError(c.status, c.body);
    const APIError* typed = As<APIError>(err);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->Code, c.code);
    EXPECT_EQ(err.Message(), c.text);
  }
}

// A cause without a message takes the place of the standard phrase: the text reads "HTTP 502: "
// followed by the cause. The cause also stays in the chain, where Is can find it.
TEST(APIError, CauseAndRestart) {
  const Error cause = ReadLimitError(4096);
  Error err = MakeError<APIError>(502, cause);
  EXPECT_EQ(err.Message(), "HTTP 502: response exceeds this client's read limit (4096 bytes)");
  EXPECT_TRUE(Is(err, cause));

  // The status is 503 in all four cases, so the code alone decides whether the daemon counts as
  // restarting. Only the first entry spells out the pair type; the others convert to it.
  for (auto [code, restarting] : {std::pair{"daemon_stopping", true},
                                  {"daemon_unavailable", true},
                                  {"server_draining", false},
                                  {"", false}}) {
    EXPECT_EQ(APIError(503, code, "").DaemonRestarting(), restarting) << code;
  }
}

TEST(ProtocolError, MessagesAndChain) {
  // This reply has a code but neither title nor detail, so its text falls back to "HTTP 401:
  // Unauthorized". The code does not show in the message and has to be read through As.
  Error api = decodeAPIError(401, R"({"code":"authentication_required"})");
  // The field name appears twice in the expected text: once in parentheses from the ProtocolError,
  // once from the cause, whose own message starts with it. Without a field the parentheses go
  // away, as in the next case. The error code is not part of the message.
  Error withField = MakeError<ProtocolError>(newResponseFieldError("status.phase"),
                                             CodeInvalidResponse, "read status", "status.phase");
  EXPECT_EQ(withField.Message(),
            "invalid response for read status (status.phase): status.phase: required field is "
            "missing or invalid");
  Error noField = MakeError<ProtocolError>(api, CodeInvalidServer, "read server");
  EXPECT_EQ(noField.Message(), "invalid response for read server: HTTP 401: Unauthorized");
  ASSERT_NE(As<APIError>(noField), nullptr);
  EXPECT_EQ(As<APIError>(noField)->Code, "authentication_required");
  EXPECT_EQ(MakeError<ProtocolError>(UnexpectedStatusError(204), CodeInvalidResponse, "send input",
                                     "status")
                .Message(),
            "invalid response for send input (status): unexpected HTTP status 204");
}

// The cause supplies the text and can be read as a member, but is kept out of the chain. Code that
// needs it must first find the responseFieldError with As, since Is and Unwrap do not lead there.
TEST(ResponseFieldError, DoesNotExposeItsCause) {
  Error err = newResponseFieldError("session ID");
  EXPECT_EQ(err.Message(), "session ID: required field is missing or invalid");
  EXPECT_FALSE(Is(err, ErrRequiredField()));
  EXPECT_FALSE(err.Unwrap());
  ASSERT_NE(As<responseFieldError>(err), nullptr);
  EXPECT_EQ(As<responseFieldError>(err)->field, "session ID");
  EXPECT_EQ(As<responseFieldError>(err)->cause, ErrRequiredField());
}

// The message takes the first form that applies: an operation identifier to query, then the
// daemon's own message from an APIError in the chain, then a general sentence.
TEST(UncertainOutcomeError, ThreeForms) {
  Error rejected = MakeError<APIError>(APIError(500, "x", "daemon said no"));
  // The extra layer shows that the APIError is searched for down the chain. Its "send" prefix does
  // not appear in any of the expected texts.
  Error wrapped = Wrap(rejected, "send");

  // A handle wins over the daemon's message.
  UncertainOutcomeError handled(wrapped, "submit input", nullptr,
                                "0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b");
  EXPECT_EQ(MakeError<UncertainOutcomeError>(handled).Message(),
            "submit input admission is uncertain; operation 0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b "
            "can be queried");

  Error withMessage = MakeError<UncertainOutcomeError>(wrapped, "create session");
  EXPECT_EQ(withMessage.Message(),
            "create session: daemon said no (may have been accepted; check its result before "
            "trying again)");
  ASSERT_NE(As<APIError>(withMessage), nullptr);
  EXPECT_EQ(As<APIError>(withMessage)->Message, "daemon said no");

  // An APIError without a message, deeper in the chain than another one.
  Error silent = MakeError<APIError>(APIError(503, "", ""));
  // An APIError with an empty message counts as having none, so its "HTTP 503" text is not used
  // either. A cause that is no APIError gives the same sentence, without its own text.
  EXPECT_EQ(MakeError<UncertainOutcomeError>(silent, "rename session").Message(),
            "rename session may have been accepted; check its result before trying again");
  EXPECT_EQ(MakeError<UncertainOutcomeError>(New("connection reset"), "rename session").Message(),
            "rename session may have been accepted; check its result before trying again");
}

TEST(OtherTypedErrors, Messages) {
  // With equal protocol versions the missing capabilities are the reason, so they are listed. When
  // the versions differ, as with 3 below, the list is passed but not shown, and the message tells
  // the user how to restart the daemon.
  EXPECT_EQ(
      MakeError<CompatibilityError>(4, std::vector<std::string>{"inputs", "receipts"}).Message(),
      "daemon protocol 4 is incompatible with this client; required protocol is 4; missing "
      "capabilities: [inputs receipts]");
  EXPECT_EQ(MakeError<CompatibilityError>(3, std::vector<std::string>{"inputs"}).Message(),
            "daemon protocol 3 is incompatible with this client; required protocol is 4. Stop the "
            "daemon with a matching client (veltra daemon --stop), then relaunch this client");
  EXPECT_EQ(MakeError<UpgradeRequiredError>(FeatureProviderSignIn).Message(),
            "The running daemon needs an update for provider sign-in. Wait for active work to "
            "finish, run veltra daemon --stop, then launch the updated Veltra.");
  // Both values are 64 characters long (16+48 for the client), and the message shows the first 12
  // of each. The client value starts with differing digits so that a wrong cut would be seen:
  // 0123456789ab.
  const std::string daemon(64, 'a'), client = "0123456789abcdef" + std::string(48, 'f');
  EXPECT_EQ(MakeError<APIMismatchError>(daemon, client).Message(),
            "This CLI and the running daemon use different APIs (daemon aaaaaaaaaaaa, CLI "
            "0123456789ab). Use the CLI and daemon from the same release or source checkout. If "
            "the running daemon is older, stop it with veltra daemon --stop when work finishes, "
            "then start Veltra from the matching build.");
}

// A StreamError adds no text of its own, so its kind is visible only through As. The chain runs on
// through it to the APIError.
TEST(StreamError, MessageAndCauseAreTheCauses) {
  Error api = decodeAPIError(410, R"({"detail":"cursor expired"})");
  Error err = MakeError<StreamError>(StreamRejected, api);
  EXPECT_EQ(err.Message(), "cursor expired");
  EXPECT_EQ(err.Unwrap(), api);
  ASSERT_NE(As<StreamError>(err), nullptr);
  EXPECT_EQ(As<StreamError>(err)->Kind, StreamRejected);
  EXPECT_NE(As<APIError>(err), nullptr);
  static_assert(sizeof(StreamFailureKind) == 1);
  // The numbers are fixed at compile time, so reordering the kinds breaks the build. Transient
  // being 0 also means that a zero-initialised kind reads as transient.
  static_assert(StreamTransient == 0 && StreamRejected == 1 && StreamMalformed == 2);
}

TEST(PlainErrors, TextsAndIdentity) {
  EXPECT_EQ(ErrNotConnected().Message(), "not connected to Veltra");
  EXPECT_EQ(ErrRediscoveryUnavailable().Message(), "daemon rediscovery is unavailable");
  EXPECT_EQ(ErrExpectedObject().Message(), "expected an object");
  EXPECT_EQ(ErrZstdPoolValue().Message(), "unexpected zstd decoder pool value");
  EXPECT_EQ(ErrNoDaemonProcessID().Message(), "cannot wait for a daemon without its process id");
  // The two calls are separate, so the function must return errors that match each other on every
  // call, also beneath a Wrap.
  EXPECT_TRUE(Is(Wrap(ErrNotConnected(), "list sessions"), ErrNotConnected()));
  EXPECT_FALSE(Is(ErrNotConnected(), ErrRediscoveryUnavailable()));

  // One cause serves both process errors. Each puts the process id and its own text in front of
  // the cause's message and keeps the cause in the chain for Is.
  Error cause = New("operation not permitted");
  Error checking = CheckingDaemonError(4242, cause);
  EXPECT_EQ(checking.Message(), "checking daemon 4242: operation not permitted");
  EXPECT_TRUE(Is(checking, cause));
  Error stuck = DaemonDidNotExitError(4242, cause);
  EXPECT_EQ(stuck.Message(),
            "daemon 4242 did not exit after shutdown; check daemon.log before retrying: operation "
            "not permitted");
  EXPECT_TRUE(Is(stuck, cause));
}

}  // namespace
}  // namespace veltra::daemon
