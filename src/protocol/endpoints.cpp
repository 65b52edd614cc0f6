// The endpoint table, made of the endpoint constants (endpoints.hpp), and the
// lookup by operation name.
#include "protocol/endpoints.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace veltra::protocol {

namespace {

// The order here is what Endpoints() shows to callers. The lookup sorts a separate list of
// indices, so rows can be grouped by area without regard to their names. Each row is a copy of its
// constant, but the copy's views and span still point to the constant's text and parameter list.
constexpr Endpoint kEndpoints[] = {
    // The server, sign-in and accounts, settings and daemon-wide resources.
    kGetAuth,
    kDeleteAccount,
    kPatchAccount,
    kPutKeyAccount,
    kCancelLogin,
    kGetLogin,
    kAnswerLogin,
    kCreateLogin,
    kListHosts,
    kProbeHost,
    kListModels,
    kGetServer,
    kDisablePairing,
    kConfigurePairing,
    kListPairedBrowsers,
    kRevokePairedBrowser,
    kRenamePairedBrowser,
    kCreatePairingInvitation,
    kShutdownServer,
    kGetSettings,
    kPatchCapabilitySettings,
    kGetDeclaredSettings,
    kPatchDeclaredSettings,
    kPatchExtensionSettings,
    kPatchMCPSettings,
    kPatchModelSettings,
    kPatchProviderSettings,
    kGetUISettings,
    kPatchUISettings,
    kGetStorage,
    kGetTransferPreflight,
    kGetTransfer,
    kFinishTransfer,
    kGetUsage,
    kGetWorkspaces,
    // Sessions and their sub-resources.
    kListSessions,
    kDeleteSession,
    kGetSession,
    kCreateSession,
    kReleaseACPSession,
    kAttachACPSession,
    kRenewACPSession,
    kGetACPPlan,
    kGetCatalog,
    kGetCompaction,
    kPutCompaction,
    kGetSessionConfiguration,
    kPatchSession,
    kGetContext,
    kGetContextSection,
    kGetContextWindow,
    kWatchSession,
    kGetHistory,
    kGetHistoryContentBatch,
    kGetInput,
    kPutInput,
    kCancelInput,
    kEditInput,
    kReleaseInput,
    kHoldInput,
    kInterruptSession,
    kRestartKernel,
    kUpgradeKernel,
    kMoveSessionToDaemon,
    kReloadSession,
    kGetSessionRequests,
    kRewindSession,
    kPutSideQuestion,
    kCancelSideQuestion,
    kGetSessionStatus,
    kPutUpload,
    kRecordVisit,
    kMoveSessionWorkspace,
    // Extensions.
    kGetArtifact,
    kListDiscordBots,
    kCreateDiscordBot,
    kDeleteDiscordBot,
    kPatchDiscordBot,
    kPutDiscordChannel,
    kGetDiscordDMs,
    kDeleteDiscordDM,
    kPutDiscordDM,
    kListDiscordGuilds,
    kDeleteDiscordRequest,
    kGetLinkGroup,
    kMergeLinkGroups,
    kDropQueued,
    kGetPaperclips,
    kGetPhotonStatus,
    kListSessionQuestions,
    kAnswerQuestionSet,
    kDismissQuestionSet,
    kListHooks,
    kCreateHook,
    kDeleteHook,
    kPatchHook,
    kRotateHookSecret,
    kGetHookPermission,
    kPatchHookPermission,
    kGetWork,
};

// Sizes the index array below, so a row added to the table needs no other number changed.
constexpr size_t kEndpointCount = std::size(kEndpoints);

// Two rows with one operation name (a constant listed twice, or copied
// without renaming its operation) would make the lookup by name ambiguous. A
// constant missing from the table is caught by the builder tests, which look
// every builder's endpoint up by name.
consteval bool operationsAreUnique() {
  for (size_t i = 0; i < kEndpointCount; ++i) {
    // Starting at i + 1 compares each pair once and never a row with itself, which would always
    // match.
    for (size_t j = i + 1; j < kEndpointCount; ++j) {
      if (kEndpoints[i].Operation == kEndpoints[j].Operation) return false;
    }
  }
  return true;
}
static_assert(operationsAreUnique(), "an endpoint is listed twice");

// Indices of kEndpoints sorted by operation, for the lookup.
const std::array<uint16_t, kEndpointCount>& byOperation() {
  // Filled on the first call and reused afterwards. C++ makes the initialization of a local static
  // run once even when several threads call at the same time.
  static const std::array<uint16_t, kEndpointCount> order = [] {
    std::array<uint16_t, kEndpointCount> o{};
    // The indices are 16 bits wide, so the table may have at most 65536 rows.
    for (size_t i = 0; i < kEndpointCount; ++i) o[i] = static_cast<uint16_t>(i);
    // Compares the names behind the indices, not the indices. Since no two names are equal, there
    // is only one sorted order, and it does not matter that std::sort may reorder equal elements.
    std::sort(o.begin(), o.end(), [](uint16_t a, uint16_t b) {
      return kEndpoints[a].Operation < kEndpoints[b].Operation;
    });
    return o;
  }();
  return order;
}

}  // namespace

// The span refers to a static array, so it stays valid for the whole run.
std::span<const Endpoint> Endpoints() { return kEndpoints; }

// A binary search by exact, case-sensitive name. The pointer leads into the static table, so the
// caller does not free it.
const Endpoint* FindEndpoint(std::string_view operation) {
  const auto& order = byOperation();
  auto it = std::lower_bound(
      order.begin(), order.end(), operation,
      [](uint16_t i, std::string_view op) { return kEndpoints[i].Operation < op; });
  // lower_bound finds the first name that is not less than the wanted one, which need not be
  // equal. "GetSessions" lands on "GetSettings" and gives nullptr; a name after "WatchSession"
  // gives end(), which must be ruled out before it is dereferenced.
  if (it == order.end() || kEndpoints[*it].Operation != operation) return nullptr;
  return &kEndpoints[*it];
}

// The names are views into endpoint.Path and stay valid as long as its text does. A template
// without placeholders gives an empty vector.
std::vector<std::string_view> PathParameters(const Endpoint& endpoint) {
  std::vector<std::string_view> names;
  std::string_view path = endpoint.Path;
  // In "/sessions/{session_id}/inputs/{input_id}" the first pair of braces is at 10 and 21, so the
  // name starts at 11 and has 21 - 10 - 1 = 10 characters. The search goes on from 21 and finds
  // the next brace at 30.
  for (size_t open = path.find('{'); open != std::string_view::npos; open = path.find('{', open)) {
    size_t close = path.find('}', open);
    // A brace that is never closed ends the scan, and the names found before it are kept.
    if (close == std::string_view::npos) break;
    names.push_back(path.substr(open + 1, close - open - 1));
    open = close;
  }
  return names;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when BodyKind grows.
std::string_view ContentTypeOf(BodyKind body) {
  switch (body) {
    case BodyKind::JSON:
      return "application/json";
    case BodyKind::MergePatch:
      return "application/merge-patch+json";
    case BodyKind::None:
    case BodyKind::Raw:
      break;
  }
  return {};
}

}  // namespace veltra::protocol
