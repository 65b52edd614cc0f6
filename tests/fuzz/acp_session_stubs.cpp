// The session requests of the editor adapter without a daemon behind them:
// the fuzz target checks the line handling in front of them, and a session
// request that got past it is answered as the daemon being out of reach
// would have it, with no request sent.
#include "acp/detail/adapter.hpp"
#include "acp/detail/rpc.hpp"
#include "acp/detail/session.hpp"

namespace veltra::acp::detail {
namespace {

void unreachable(adapter& a, const request& req) {
  if (req.ID.empty()) return;
  a.respond(req.ID, {}, newRPCError(-32603, "Internal error", "daemon_unavailable"));
}

}  // namespace

void setupRequest(adapter& a, const request& req) { unreachable(a, req); }
void promptRequest(adapter& a, const request& req) { unreachable(a, req); }
void closeRequest(adapter& a, const request& req) { unreachable(a, req); }
void deleteRequest(adapter& a, const request& req) { unreachable(a, req); }
void listRequest(adapter& a, const request& req) { unreachable(a, req); }
void configRequestHandler(adapter& a, const request& req) { unreachable(a, req); }
void cancelNotification(adapter&, const request&) {}
void adapter::releaseSessions() {}
void adapter::awaitSubmissions() {}  // no session is ever made here

}  // namespace veltra::acp::detail
