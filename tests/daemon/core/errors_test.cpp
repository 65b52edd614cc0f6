// The texts users read from the client core's errors, what each error exposes
// for unwrapping, and the lenient reading of problem replies.
#include "daemon/core/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/rpc/errors.hpp"

namespace veltra::daemon {
namespace {

// Returns the parsed reply by value, so a test can read its fields and Text() directly.
// decodeAPIError takes the same arguments but gives an Error, from which As has to dig the
// APIError out.
APIError Problem(int status, std::string_view body) { return parseAPIError(status, body); }

// The code is left empty. An empty message makes the text fall back to the status: 404 reads "HTTP
// 404: Not Found", while 599, which has no reason phrase, reads just "HTTP 599".
Error Rejection(int status, std::string_view message) {
  return MakeError<APIError>(APIError(status, "", message));
}

// An APIError that has both a message and a cause: the message wins.
Error RejectionWithCause(int status, std::string_view message, Error cause) {
  APIError e(status, std::move(cause));
  // Set after construction because the constructor used here takes only a status and a cause.
  // Without this line the 502 case would read "HTTP 502: response exceeds this client's read limit
  // (4096 bytes)" instead of "daemon said no".
  e.Message = message;
  return MakeError<APIError>(std::move(e));
}

// An empty field drops the parenthesised part of the text: "invalid response for read server: ..."
// against "invalid response for send input (status): ...". The code does not show in the expected
// texts; CodeInvalidServer and CodeNotAttached share the same opening words, so a test that cares
// about the code must read the member.
Error Protocol(Error cause, std::string_view code, std::string operation, std::string field = {}) {
  return MakeError<ProtocolError>(std::move(cause), code, std::move(operation), std::move(field));
}

Error Uncertain(Error cause, std::string operation, std::string handleID = {}) {
  // The handle is the fourth argument, so the third has to be spelled out to reach it; it is null
  // in every case built here. Whether handleID is empty decides if the text offers an operation to
  // query or looks for a message in the cause.
  return MakeError<UncertainOutcomeError>(std::move(cause), std::move(operation), nullptr,
                                          std::move(handleID));
}

// Every text below is what the user reads, written out in full: a change to
// any wording or to the way causes are joined shows up here.
TEST(ErrorTexts, EachErrorTypeReadsExactly) {
  const std::string daemonDigest(64, 'a');
  // 16 + 48 = 64 characters, the same length as the daemon's digest. The leading characters all
  // differ, so the expected "0123456789ab" fails if the cut is taken from another place, which the
  // run of 'a' above could not reveal.
  const std::string clientDigest = "0123456789abcdef" + std::string(48, 'f');
  const std::string handle = "0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b";
  struct Case {
    Error err;
    std::string want;
  };
  // Some rows turn on what is absent. An APIError without a message does not end the search for
  // the daemon's words: the 502 wrapping a 409 yields "already renamed", while a lone 503 with no
  // message falls to the plain form. Likewise a protocol of 3 hides the missing "inputs"
  // capability, which is listed only when the protocol is the required 4.
  const Case cases[] = {
      // APIError, its four forms.
      {Rejection(409, "Conflict here"), "Conflict here"},
      {RejectionWithCause(502, "daemon said no", ReadLimitError(4096)), "daemon said no"},
      {MakeError<APIError>(502, ReadLimitError(4096)),
       "HTTP 502: response exceeds this client's read limit (4096 bytes)"},
      {Rejection(404, ""), "HTTP 404: Not Found"},
      {Rejection(503, ""), "HTTP 503: Service Unavailable"},
      {Rejection(599, ""), "HTTP 599"},
      {MakeError<APIError>(APIError(503, CodeServerDraining, ServerDrainingMessage)),
       "the daemon is draining"},

      // ProtocolError, with and without a field, over each fixed cause.
      {Protocol(newResponseFieldError("status.phase"), CodeInvalidResponse, "read status",
                "status.phase"),
       "invalid response for read status (status.phase): status.phase: required field is "
       "missing or invalid"},
      {Protocol(UnexpectedStatusError(204), CodeInvalidResponse, "send input", "status"),
       "invalid response for send input (status): unexpected HTTP status 204"},
      {Protocol(decodeAPIError(401, R"({"code":"authentication_required"})"), CodeInvalidServer,
                "read server"),
       "invalid response for read server: HTTP 401: Unauthorized"},
      {Protocol(New(std::string(MissingServerIdentityText)), CodeInvalidServer, "attach daemon"),
       "invalid response for attach daemon: missing daemon identity, protocol, state, or "
       "capabilities"},
      {Protocol(New(std::string(InvalidDaemonProcessIDText)), CodeInvalidServer, "attach daemon"),
       "invalid response for attach daemon: invalid daemon process id"},
      {Protocol(New(std::string(InvalidEndpointText)), CodeInvalidEndpoint, "attach daemon"),
       "invalid response for attach daemon: daemon endpoint requires a valid port and token"},
      {Protocol(New(std::string(NotAttachedText)), CodeNotAttached, "list personas"),
       "invalid response for list personas: attach to the daemon before invoking optional APIs"},
      {Protocol(New(std::string(TargetChangedText)), CodeTargetChanged, "read server"),
       "invalid response for read server: daemon identity changed since discovery"},

      // UncertainOutcomeError: a handle wins over the daemon's message; else
      // the first daemon message in the chain, however deep; else the plain
      // form.
      {Uncertain(Wrap(Rejection(500, "daemon said no"), "send"), "submit input", handle),
       "submit input admission is uncertain; operation 0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b can "
       "be queried"},
      {Uncertain(Wrap(Rejection(500, "daemon said no"), "send"), "create session"),
       "create session: daemon said no (may have been accepted; check its result before trying "
       "again)"},
      {Uncertain(MakeError<APIError>(502, Rejection(409, "already renamed")), "rename session"),
       "rename session: already renamed (may have been accepted; check its result before trying "
       "again)"},
      {Uncertain(Rejection(503, ""), "rename session"),
       "rename session may have been accepted; check its result before trying again"},
      {Uncertain(New("connection reset"), "rename session"),
       "rename session may have been accepted; check its result before trying again"},

      // CompatibilityError: missing capabilities at the right protocol, else
      // the protocol itself.
      {MakeError<CompatibilityError>(4, std::vector<std::string>{"inputs", "receipts"}),
       "daemon protocol 4 is incompatible with this client; required protocol is 4; missing "
       "capabilities: [inputs receipts]"},
      {MakeError<CompatibilityError>(4, std::vector<std::string>{"inputs"}),
       "daemon protocol 4 is incompatible with this client; required protocol is 4; missing "
       "capabilities: [inputs]"},
      {MakeError<CompatibilityError>(3, std::vector<std::string>{"inputs"}),
       "daemon protocol 3 is incompatible with this client; required protocol is 4. Stop the "
       "daemon with a matching client (veltra daemon --stop), then relaunch this client"},
      {MakeError<CompatibilityError>(5, std::vector<std::string>{}),
       "daemon protocol 5 is incompatible with this client; required protocol is 4. Stop the "
       "daemon with a matching client (veltra daemon --stop), then relaunch this client"},

      // UpgradeRequiredError, for both features.
      {MakeError<UpgradeRequiredError>(FeatureProviderSignIn),
       "The running daemon needs an update for provider sign-in. Wait for active work to "
       "finish, run veltra daemon --stop, then launch the updated Veltra."},
      {MakeError<UpgradeRequiredError>(FeatureThisCommand),
       "The running daemon needs an update for this command. Wait for active work to finish, "
       "run veltra daemon --stop, then launch the updated Veltra."},

      // APIMismatchError: the first 12 characters of each digest.
      {MakeError<APIMismatchError>(daemonDigest, clientDigest),
       "This CLI and the running daemon use different APIs (daemon aaaaaaaaaaaa, CLI "
       "0123456789ab). Use the CLI and daemon from the same release or source checkout. If the "
       "running daemon is older, stop it with veltra daemon --stop when work finishes, then "
       "start Veltra from the matching build."},

      // responseFieldError and StreamError.
      {newResponseFieldError("session ID"), "session ID: required field is missing or invalid"},
      {MakeError<StreamError>(StreamRejected,
                              decodeAPIError(410, R"({"detail":"cursor expired"})")),
       "cursor expired"},
      {MakeError<StreamError>(StreamTransient, New("unexpected EOF")), "unexpected EOF"},
  };
  // EXPECT rather than ASSERT, so one changed wording does not hide the others. No case label is
  // needed, since a failure prints both texts in full.
  for (const Case& c : cases) EXPECT_EQ(c.err.Message(), c.want);
}

// These errors come from plain functions rather than MakeError with a type, so the text is the
// main thing to pin down here. Numbers are printed as given, 1048576 without any unit conversion,
// and a cause is joined after a colon.
TEST(ErrorTexts, PlainErrorsReadExactly) {
  const Error cause = New("operation not permitted");
  struct Case {
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {ErrNotConnected(), "not connected to Veltra"},
      {ErrRediscoveryUnavailable(), "daemon rediscovery is unavailable"},
      {ReadLimitError(1048576), "response exceeds this client's read limit (1048576 bytes)"},
      {ErrExpectedObject(), "expected an object"},
      {ErrRequiredField(), "required field is missing or invalid"},
      {ErrZstdPoolValue(), "unexpected zstd decoder pool value"},
      {ErrNoDaemonProcessID(), "cannot wait for a daemon without its process id"},
      {CheckingDaemonError(4242, cause), "checking daemon 4242: operation not permitted"},
      {DaemonDidNotExitError(4242, cause),
       "daemon 4242 did not exit after shutdown; check daemon.log before retrying: operation not "
       "permitted"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Message(), c.want);
}

// Sends each body through both parseAPIError and decodeAPIError and expects the same result. A
// body that cannot be read is not a separate failure: the caller still gets an APIError with the
// status, only with the other members empty.
TEST(APIError, ProblemReplies) {
  struct Case {
    int status;
    std::string_view body;
    // message is the member as parsed and text is what the user reads. They differ when the reply
    // carried no message: an empty 404 body leaves message empty, yet text is "HTTP 404: Not
    // Found".
    std::string code, message, decision, text;
  };
  // detail wins over title when it is a non-empty string: "T" and "D" give "D", but a detail of ""
  // or 7 gives the title. The last body lacks its closing brace, and although its code and detail
  // come before the break, neither is kept.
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
    // Compares the raw bytes, inner spaces included, so re-encoding the value would fail here. It
    // also tells a decision of null, whose text is "null", from one that was not sent, whose text
    // is empty.
    EXPECT_EQ(e.Decision.text, c.decision) << c.body;
    EXPECT_EQ(e.Text(), c.text) << c.body;

    Error err = decodeAPIError(c.status, c.body);
    const APIError* typed = As<APIError>(err);
    // ASSERT because typed is dereferenced below. It leaves the whole test, so the cases after a
    // failing one do not run.
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->Code, c.code);
    EXPECT_EQ(err.Message(), c.text);
  }
}

TEST(APIError, CauseAndRestart) {
  const Error cause = ReadLimitError(4096);
  Error err = MakeError<APIError>(502, cause);
  // Is may find the cause anywhere in the chain; the Unwrap check that follows is stricter and
  // wants it exactly one step down.
  EXPECT_TRUE(Is(err, cause));
  EXPECT_EQ(err.Unwrap(), cause);

  // Only the first element names std::pair. The list's element type is deduced from it, as const
  // char* and bool, and the bare braces after it convert to that type; without the name the loop
  // would not compile.
  for (auto [code, restarting] : {std::pair{"daemon_stopping", true},
                                  {"daemon_unavailable", true},
                                  {"server_draining", false},
                                  {"", false}}) {
    // All four use status 503, so the answer can only come from the code. A draining daemon
    // answers 503 as well but does not count as restarting.
    EXPECT_EQ(APIError(503, code, "").DaemonRestarting(), restarting) << code;
  }
}

// Two codes live in one chain: the ProtocolError has CodeInvalidServer, and the APIError beneath
// it has "authentication_required". The latter is missing from the user's text, which ends in
// "HTTP 401: Unauthorized", so code that wants to react to it must reach the cause through As.
TEST(ProtocolError, KeepsItsCauseInTheChain) {
  Error api = decodeAPIError(401, R"({"code":"authentication_required"})");
  Error err = MakeError<ProtocolError>(api, CodeInvalidServer, "read server");
  EXPECT_EQ(err.Unwrap(), api);
  ASSERT_NE(As<APIError>(err), nullptr);
  EXPECT_EQ(As<APIError>(err)->Code, "authentication_required");
  // Wrap puts another layer on top, so As has to look past the outermost error to find the
  // ProtocolError.
  ASSERT_NE(As<ProtocolError>(Wrap(err, "attach")), nullptr);
  EXPECT_EQ(As<ProtocolError>(Wrap(err, "attach"))->Code, CodeInvalidServer);
}

// The cause's words appear in the text, but the chain stops at this error. Callers must therefore
// recognise it with As<responseFieldError>; a test with Is against ErrRequiredField() gives false,
// and the cause can be read only from the member.
TEST(ResponseFieldError, DoesNotExposeItsCause) {
  Error err = newResponseFieldError("session ID");
  EXPECT_FALSE(Is(err, ErrRequiredField()));
  EXPECT_FALSE(err.Unwrap());
  ASSERT_NE(As<responseFieldError>(err), nullptr);
  EXPECT_EQ(As<responseFieldError>(err)->field, "session ID");
  EXPECT_EQ(As<responseFieldError>(err)->cause, ErrRequiredField());
}

TEST(UncertainOutcomeError, TheDaemonsRejectionStaysReachable) {
  Error rejected = MakeError<APIError>(APIError(500, "x", "daemon said no"));
  // The plain "send" layer sits between the two typed errors, so the checks below pass only if
  // both the UncertainOutcomeError and the wrapper expose what they hold. Leaving out the handle
  // is what makes HasHandle() false.
  Error err = MakeError<UncertainOutcomeError>(Wrap(rejected, "send"), "create session");
  ASSERT_NE(As<APIError>(err), nullptr);
  EXPECT_EQ(As<APIError>(err)->Message, "daemon said no");
  EXPECT_TRUE(Is(err, rejected));
  EXPECT_FALSE(As<UncertainOutcomeError>(err)->HasHandle());
}

// A StreamError's text is just that of its cause, with nothing added, so Kind is where a rejected
// stream is told from a transient failure. The APIError stays reachable for its status and
// message.
TEST(StreamError, CauseIsExposed) {
  Error api = decodeAPIError(410, R"({"detail":"cursor expired"})");
  Error err = MakeError<StreamError>(StreamRejected, api);
  EXPECT_EQ(err.Unwrap(), api);
  ASSERT_NE(As<StreamError>(err), nullptr);
  EXPECT_EQ(As<StreamError>(err)->Kind, StreamRejected);
  EXPECT_NE(As<APIError>(err), nullptr);
}

TEST(PlainErrors, IdentityAndCauses) {
  // ErrNotConnected() is called twice here, so separate calls must yield errors that Is treats as
  // the same one, even through a wrapper.
  EXPECT_TRUE(Is(Wrap(ErrNotConnected(), "list sessions"), ErrNotConnected()));
  EXPECT_FALSE(Is(ErrNotConnected(), ErrRediscoveryUnavailable()));

  Error cause = New("operation not permitted");
  // Both functions must keep the cause in the chain and not merely copy its words into their text;
  // a version that only formatted the string would still pass PlainErrorsReadExactly but fail
  // here.
  EXPECT_TRUE(Is(CheckingDaemonError(4242, cause), cause));
  EXPECT_TRUE(Is(DaemonDidNotExitError(4242, cause), cause));
}

}  // namespace
}  // namespace veltra::daemon
