// The screens the workspace embeds, each from its own package (the chat, the
// sessions screen with the fields the workspace reads, the pickers and the
// pages), and the messages the screens send the workspace. The workspace
// relies only on what is included or declared here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/folders.hpp"
#include "daemon/sessions/models.hpp"
#include "daemon/sessions/session_family.hpp"
#include "daemon/sessions/session_filter.hpp"
#include "daemon/sessions/session_list.hpp"
#include "daemon/settings/accounts.hpp"
#include "daemon/settings/page_shortcuts.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/quota.hpp"
#include "tui/accounts/usage.hpp"
#include "tui/agents/agents.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/client/picker.hpp"
#include "tui/contextpage/context_page.hpp"
#include "tui/folders/folders.hpp"
#include "tui/integrations/discord_page.hpp"
#include "tui/integrations/personas_page.hpp"
#include "tui/integrations/webhooks_page.hpp"
#include "tui/pickers/extension.hpp"
#include "tui/pickers/pickers.hpp"
#include "tui/sessions/tree_picker.hpp"
#include "tui/sessions/viewer.hpp"
#include "tui/settings/capability.hpp"
#include "tui/settings/config_page.hpp"
#include "tui/settings/index.hpp"
#include "tui/settings/page_view.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::workspace {

// The chat and the messages it sends the workspace live in the chat's
// package; the workspace names them as its own.
using chat::ChatAttachMsg;
using chat::ChatBackToSessionsMsg;
using chat::ChatChecklistMsg;
using chat::ChatEditorFinishedMsg;
using chat::ChatExecuteCommandMsg;
using chat::ChatModel;
using chat::chatModelNameMsg;
using chat::ChatNewSessionMsg;
using chat::ChatOpenAgentsMsg;
using chat::ChatOpenCapabilityPageMsg;
using chat::ChatOpenConfigPageMsg;
using chat::ChatOpenContextInspectorMsg;
using chat::ChatOpenDiscordPageMsg;
using chat::ChatOpenExtensionPickerMsg;
using chat::ChatOpenFolderPickerMsg;
using chat::ChatOpenForkPickerMsg;
using chat::ChatOpenLoginMsg;
using chat::ChatOpenModelPickerMsg;
using chat::ChatOpenPageMsg;
using chat::ChatOpenQuotaMsg;
using chat::ChatOpenTreePickerMsg;
using chat::ChatOpenUsageMsg;
using chat::ChatOpenWebhooksPageMsg;
using chat::ChatQuitMsg;
using chat::ChatSideQuestionOpenMsg;
using chat::ChatStatusMsg;
using chat::ChatStreamEventMsg;
using chat::ChatTurnSentMsg;
using chat::PendingUserTurn;
using chat::termsSeenMsg;
using chat::WorkspaceRetry;
using transcript::DisplayFlags;

// ---- messages of the pages ----
// What the folder picker asks of the workspace.
using folders::cdAskMsg;
using folders::FolderMovedMsg;
using folders::FolderNewSessionMsg;
using folders::FolderOpenSessionMsg;
using folders::FolderPickerCancelMsg;
// Results of the login page's account changes and sign-ins; Gen is the
// login page's generation when it asked.
using providerSavedMsg = accounts::providerSavedMsg;
using signInsLoadedMsg = accounts::signInsLoadedMsg;
using signInStatusMsg = accounts::signInStatusMsg;
// What the sessions page asks of the workspace: pin, unpin, archive or
// restore a session, delete one, open the folder picker.
using sessions::SessionDeleteMsg;
using sessions::SessionFoldersMsg;
using sessions::SessionPreferenceMsg;
// The model picker's requests: save a caps change, apply a selection, leave.
using ModelPickerCapsMsg = pickers::ModelPickerCapsMsg;
using ModelPickerSelectMsg = pickers::ModelPickerSelectMsg;
using ModelPickerCancelMsg = pickers::ModelPickerCancelMsg;
// The checkpoint picker's answers.
using sessions::TreeCancelMsg;
using sessions::TreeForkSuccessMsg;
using sessions::TreeRewindSuccessMsg;
struct TreeRewindReloadMsg {
  std::optional<daemon::Session> Session;
  Error Err;
  daemon::RewindOutcome Outcome;
  int64_t Generation = 0;
};
// The login page finished (a saved setup) or was left.
using LoginDoneMsg = accounts::LoginDoneMsg;
using LoginCancelMsg = accounts::LoginCancelMsg;
using PersonasPageDoneMsg = tuiintegrations::PersonasPageDoneMsg;
// The agents graph's requests: open an agent's session, leave the graph.
using AgentsAttachMsg = agents::AttachMsg;
using AgentsDoneMsg = agents::DoneMsg;
using CapabilityPageChangedMsg = settings::CapabilityPageChangedMsg;
using pickers::ExtensionPickerChangedMsg;
using ConfigPageDoneMsg = settings::ConfigPageDoneMsg;
using PageViewChangedMsg = settings::PageViewChangedMsg;
// The pages whose leaving needs nothing but the leave rule.
using DiscordPageDoneMsg = tuiintegrations::DiscordPageDoneMsg;
using PageCancelMsg = settings::PageCancelMsg;
using pickers::ExtensionPickerDoneMsg;
using CapabilityPageDoneMsg = settings::CapabilityPageDoneMsg;
using QuotaCancelMsg = accounts::QuotaCancelMsg;
using UsageCancelMsg = accounts::UsageCancelMsg;
using WebhooksPageDoneMsg = tuiintegrations::WebhooksPageDoneMsg;
using contextpage::ContextDoneMsg;

// The declared page viewer of a session's page command.
using settings::NewPageViewModel;
using settings::pageLoadedMsg;
using settings::pageShortcutPreparedMsg;
using settings::PageViewModel;

// One write whose outcome the client still resolves: its handle, and
// whether the daemon reported the operation expired (then it is never read
// back again).
struct pendingOperation {
  std::shared_ptr<const daemon::OperationHandle> Handle;
  bool Expired = false;
};

// The sessions screen.
using sessions::NewSessionViewer;
using sessions::SessionPreviewMsg;
using sessions::SessionViewer;

}  // namespace veltra::workspace
