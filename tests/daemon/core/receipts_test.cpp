// Input receipts: which admission members agree, what a receipt answers, and
// which errors mean that the daemon has forgotten an operation.
#include "daemon/core/receipts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/receipts.hpp"

namespace veltra::daemon {
namespace {

// This baseline passes validInput as it stands, so a case that changes one member shows which rule
// refuses it. The "committed" delivery also makes it settled, which AnswersFromItsMembers relies
// on.
InputReceipt accepted() {
  InputReceipt r;
  r.ID = "i1";
  r.SessionID = "s1";
  r.Kind = "message";
  r.Admission = "accepted";
  r.HTTPStatus = 202;
  r.AcceptedAt = "2024-05-01T12:00:00Z";
  r.AcceptanceOrder = 3;
  r.Delivery = "committed";
  return r;
}

// The time, order, delivery and turn stay unset because a rejected admission may not carry them;
// the table sets some of them one at a time. The problem's detail is empty on purpose, so that
// Rejection() has to fall back to the title "Conflict".
InputReceipt rejected() {
  InputReceipt r;
  r.ID = "i1";
  r.SessionID = "s1";
  r.Kind = "command";
  r.Admission = "rejected";
  r.HTTPStatus = 409;
  r.Problem = protocol::AdmissionProblem{"busy", "", {}, 409, "Conflict", "about:blank"};
  return r;
}

// An error of another type comes back as marked text instead of "". Otherwise it would look like a
// valid receipt, and the failure output would not show what the error was.
std::string fieldOf(const Error& err) {
  const auto* f = As<responseFieldError>(err);
  return f ? f->field : (err ? "<not a field error: " + err.Message() + ">" : "");
}

TEST(ValidInput, AdmissionMembersMustAgree) {
  struct Case {
    std::string name;
    // Changes a freshly built receipt in place, usually in one member, so a refusal can be traced
    // to that member.
    std::function<void(InputReceipt&)> change;
    // Picks the baseline. The same edit can be right for one admission and wrong for the other: a
    // "pending" delivery passes on an accepted receipt and is refused on a rejected one.
    bool fromRejected;
    std::string field;  // empty: valid
  };
  const Case cases[] = {
      {"an accepted receipt", [](InputReceipt&) {}, false, ""},
      {"pending and cancelled deliveries", [](InputReceipt& r) { r.Delivery = "pending"; }, false,
       ""},
      {"an acp_prompt input", [](InputReceipt& r) { r.Kind = "acp_prompt"; }, false, ""},
      {"accepted with status 200", [](InputReceipt& r) { r.HTTPStatus = 200; }, false,
       "input admission"},
      {"accepted with order 0", [](InputReceipt& r) { r.AcceptanceOrder = 0; }, false,
       "input admission"},
      {"accepted without order", [](InputReceipt& r) { r.AcceptanceOrder.reset(); }, false,
       "input admission"},
      {"accepted without time", [](InputReceipt& r) { r.AcceptedAt.reset(); }, false,
       "input admission"},
      {"accepted with a problem", [](InputReceipt& r) { r.Problem = rejected().Problem; }, false,
       "input admission"},
      {"accepted without delivery", [](InputReceipt& r) { r.Delivery.reset(); }, false,
       "input admission"},
      {"accepted with another delivery", [](InputReceipt& r) { r.Delivery = "done"; }, false,
       "input admission"},
      {"a rejected receipt, problem detail empty", [](InputReceipt&) {}, true, ""},
      {"rejected with status 202", [](InputReceipt& r) { r.HTTPStatus = 202; }, true,
       "input admission"},
      {"rejected with status 600", [](InputReceipt& r) { r.HTTPStatus = 600; }, true,
       "input admission"},
      {"rejected without problem", [](InputReceipt& r) { r.Problem.reset(); }, true,
       "input admission"},
      {"rejected yet delivered", [](InputReceipt& r) { r.Delivery = "pending"; }, true,
       "input admission"},
      {"rejected with a turn", [](InputReceipt& r) { r.Turn = protocol::Turn{}; }, true,
       "input admission"},
      {"rejected with an order", [](InputReceipt& r) { r.AcceptanceOrder = 1; }, true,
       "input admission"},
      {"an unknown admission", [](InputReceipt& r) { r.Admission = "queued"; }, false,
       "input admission"},
      {"an unknown kind", [](InputReceipt& r) { r.Kind = "shell"; }, false, "input kind"},
      {"no identifier", [](InputReceipt& r) { r.ID.clear(); }, false, "input identity"},
      {"identity is checked before kind",
       [](InputReceipt& r) {
         // Two members are broken at once, and the expected field names only the identity, which
         // pins the order of the checks.
         r.SessionID.clear();
         r.Kind = "shell";
       },
       false, "input identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new receipt per case keeps one case's edit from reaching the next.
    InputReceipt r = c.fromRejected ? rejected() : accepted();
    c.change(r);
    EXPECT_EQ(fieldOf(validInput(r)), c.field);
  }
}

TEST(InputReceipt, AnswersFromItsMembers) {
  InputReceipt r = rejected();
  Error rejection = r.Rejection();
  const auto* api = As<APIError>(rejection);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->StatusCode, 409);
  EXPECT_EQ(api->Code, "busy");
  EXPECT_EQ(api->Message, "Conflict");  // the title when the detail is empty
  // Once there is a detail it takes the place of the title. Rejection() is called again here
  // because the error taken earlier was made from the empty detail.
  r.Problem->Detail = "the session is closed";
  EXPECT_EQ(r.Rejection().Message(), "the session is closed");
  // An unset order reads as 0, which is no valid order for an accepted receipt, and an unset
  // blocking reason reads as an empty text.
  EXPECT_EQ(r.InputOrder(), 0);
  EXPECT_EQ(r.BlockingDetail(), "");
  // A rejected receipt is neither pending nor settled, so one answer being false does not make the
  // other true.
  EXPECT_FALSE(r.Pending());
  EXPECT_FALSE(r.Settled());

  InputReceipt a = accepted();
  EXPECT_FALSE(a.Rejection());
  EXPECT_EQ(a.InputOrder(), 3);
  EXPECT_TRUE(a.Settled());
  // The same accepted receipt moves from "committed" to "pending", which swaps the two answers.
  a.Delivery = "pending";
  a.BlockingReason = protocol::SafeReason{"queued", "waiting for the current turn"};
  EXPECT_TRUE(a.Pending());
  EXPECT_FALSE(a.Settled());
  EXPECT_EQ(a.BlockingDetail(), "waiting for the current turn");
}

TEST(IsOperationExpired, GoneOrForgottenIdentities) {
  // The message is left empty, so the verdict can rest only on the status and the code.
  auto api = [](int status, std::string_view code) {
    return MakeError<APIError>(status, code, "");
  };
  struct Case {
    std::string name;
    Error err;
    bool expired;
  };
  // Either sign is enough: status 410 with no code, or the expired code under status 400. Both
  // wrapped cases must be looked through to the API error inside, while a 404 means not found and
  // does not count as expired.
  const Case cases[] = {
      {"410", api(410, ""), true},
      {"identity_expired of any status", api(400, CodeIdentityExpired), true},
      {"an uncertain outcome around a 410",
       MakeError<UncertainOutcomeError>(api(410, ""), "admit input"), true},
      {"a wrapped 410", Wrap(api(410, ""), "read input"), true},
      {"404", api(404, "input_not_found"), false},
      {"a protocol error", MakeError<ProtocolError>(New("bad"), CodeInvalidResponse, "read input"),
       false},
      {"nothing", Error(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsOperationExpired(c.err), c.expired);
  }
}

}  // namespace
}  // namespace veltra::daemon
