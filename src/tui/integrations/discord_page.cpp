// The Discord page's model: construction, the load and its 3-second quiet
// refresh, the keys of each mode and the one runner every action goes
// through.
#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_list.hpp"
#include "daemon/settings/extensions.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/integrations/detail/discord.hpp"

namespace veltra::tuiintegrations {
namespace {

// Drives the Discord page by turning messages into state changes and into commands that talk to
// the daemon. Commands work on captured copies and answer with a message, and Update is where such
// replies change the model. Generation ties a reply to the load or action that asked for it:
// reload, begin and leaving a bot take a new one, so older replies are dropped. Changes run
// through begin, which sets Saving, and onSaved, which clears it and starts the next load. A tick
// chain adds quiet loads in between, and seen orders those among themselves.
terminalui::Cmd yield(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

// The kind and user ID of a DM row key ("request:123").
std::pair<std::string, std::string> dmRowKind(std::string_view key) {
  const size_t colon = key.find(':');
  // A key without a colon is all kind, with an empty user ID.
  if (colon == std::string_view::npos) return {std::string(key), ""};
  return {std::string(key.substr(0, colon)), std::string(key.substr(colon + 1))};
}

}  // namespace

// Loading and Generation are set here because Init is const and its load must already carry the
// generation that loaded will accept. The clock and the edit call are kept as function fields,
// which the rest of the page goes through.
DiscordPageModel NewDiscordPageModel(std::shared_ptr<daemon::Connection> conn,
                                     std::string sessionID) {
  DiscordPageModel m;
  m.Conn = std::move(conn);
  m.SessionID = std::move(sessionID);
  m.Loading = true;
  m.Generation = chrome::nextPageGeneration();
  m.listView.input = terminalclient::newFilter("find a bot");
  m.inner.input = terminalclient::newFilter("find a channel");
  m.Mounted = true;
  m.ticker = chrome::nextPageGeneration();
  m.now = [] { return std::chrono::system_clock::now(); };
  m.editBot = daemon::EditDiscordBot;
  return m;
}

// Both lists are sized, also the one not on show, so switching between them needs no resize.
void DiscordPageModel::SetSize(int width, int height) {
  PageStatus::SetSize(width, height);
  listView.setSize(width, height);
  inner.setSize(width, height);
}

// Starts the first full load and the tick chain. It should run once per model, since a second run
// would add a second chain with the same ticker.
terminalui::Cmd DiscordPageModel::Init() const {
  return terminalui::Batch(
      {loadCmd(Generation, chrome::nextPageGeneration(), false, !Open.empty()), tick()});
}

// Schedules a single tick; onTick keeps the chain going by calling this again. The ticker is
// copied into the message so that a model can tell its own ticks from others.
terminalui::Cmd DiscordPageModel::tick() const {
  return terminalui::Tick(kDiscordRefresh, [ticker = ticker](terminalui::Clock::time_point) {
    return terminalui::Msg(discordTickMsg{ticker});
  });
}

// The closure reads no model fields when it runs, just the copies taken here, so Open must be set
// before this is called. The shared pointer keeps the connection alive until the reply is made.
// The first failing step ends the load, except the server listing, whose error travels separately.
terminalui::Cmd DiscordPageModel::loadCmd(int64_t gen, int64_t seq, bool quiet, bool guilds) const {
  return [conn = Conn, own = SessionID, open = Open, gen, seq, quiet, guilds]() -> terminalui::Msg {
    discordLoadedMsg reply{.Gen = gen, .Seq = seq, .Quiet = quiet};
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    const Context ctx = Context::Background();
    auto extensions = daemon::ListExtensions(ctx, conn.get(), own);
    if (!extensions.ok()) {
      reply.Err = extensions.error();
      return reply;
    }
    auto found =
        std::find_if(extensions->begin(), extensions->end(),
                     [](const daemon::ExtensionSummary& e) { return e.Name == "discord"; });
    if (found == extensions->end()) {
      // An extension that is not listed is reported as a state of the page, not as an error.
      reply.Missing = true;
      reply.Mounted = false;
      return reply;
    }
    reply.Mounted = found->GlobalEnabled;
    reply.SessionOff = !found->Enabled;
    if (!reply.Mounted) return reply;
    // Quiet loads skip the session list, and loaded then keeps the sessions it has.
    if (!quiet) {
      auto sessions = daemon::ListAllSessions(ctx, conn.get());
      if (!sessions.ok()) {
        reply.Err = sessions.error();
        return reply;
      }
      // Puts the page's own session first and keeps the order of the rest. Bot sorting and the
      // preselected session of a new bot both follow this order.
      std::stable_partition(sessions->begin(), sessions->end(),
                            [&](const daemon::Session& s) { return s.ID == own; });
      reply.Sessions = std::move(*sessions);
    }
    auto bots = daemon::ListDiscordBots(ctx, conn.get());
    if (!bots.ok()) {
      reply.Err = bots.error();
      return reply;
    }
    reply.Bots = std::move(*bots);
    if (!open.empty()) {
      auto dms = daemon::GetDiscordDMs(ctx, conn.get(), open);
      if (!dms.ok()) {
        reply.Err = dms.error();
        return reply;
      }
      reply.DMs = std::move(*dms);
      if (guilds) {
        auto listed = daemon::ListDiscordGuilds(ctx, conn.get(), open);
        if (listed.ok()) {
          reply.Guilds = std::move(*listed);
        } else {
          // Kept apart from Err so that the bots and DMs of this reply are still shown when the
          // server listing fails.
          reply.GuildsErr = listed.error();
        }
      }
    }
    return reply;
  };
}

// Wipes the messages, so a caller that wants one to stay must save it before and restore it after,
// as onSaved does. The new generation makes replies still under way stale.
terminalui::Cmd DiscordPageModel::reload() {
  Error.clear();
  Notice.clear();
  pollErr.clear();
  Loading = true;
  Generation = chrome::nextPageGeneration();
  return loadCmd(Generation, chrome::nextPageGeneration(), false, !Open.empty());
}

terminalui::Cmd DiscordPageModel::onTick(const discordTickMsg& msg) {
  // A foreign tick is not re-armed, which ends its chain here.
  if (msg.ticker != ticker) return {};
  // Skips the load but keeps the chain alive. If the first load failed, Loaded is still false and
  // quiet loads wait until a manual reload succeeds.
  if (Loading || Saving || !Loaded || !Mounted) return tick();
  // The load uses the current generation, so a reload or action started meanwhile outdates it.
  // Servers are requested just while none are held, which also retries a failed listing on later
  // ticks.
  return terminalui::Batch({tick(), loadCmd(Generation, chrome::nextPageGeneration(), true,
                                            !Open.empty() && !Guilds.has_value())});
}

// Quiet loads can finish out of order: with seen at 12, a quiet reply numbered 11 is dropped even
// if its generation matches. This relies on nextPageGeneration giving rising numbers. A full load
// is judged by its generation alone.
void DiscordPageModel::loaded(const discordLoadedMsg& msg) {
  if (msg.Gen != Generation || (msg.Quiet && msg.Seq < seen)) return;
  seen = std::max(seen, msg.Seq);
  if (msg.Quiet) {
    if (msg.Err) {
      Error = pollErr = chrome::Safe(msg.Err.Message());
      return;
    }
    // Removes the message just when a quiet load put it there; an error from an action stays on
    // show after a good refresh.
    if (!Error.empty() && Error == pollErr) Error.clear();
    pollErr.clear();
  } else {
    Loading = false;
    if (msg.Err) {
      Error = chrome::Safe(msg.Err.Message());
      return;
    }
  }
  Loaded = true;
  Mounted = msg.Mounted;
  SessionOff = msg.SessionOff;
  Missing = msg.Missing;
  // Must come before setBots, which sorts and labels the bots by this list.
  if (msg.Sessions) Sessions = *msg.Sessions;
  // A reply without bots, as when the extension is not mounted, empties the list. The check of the
  // open bot below then closes it too.
  setBots(msg.Bots.value_or(std::vector<daemon::DiscordBot>{}));
  followForm();
  if (Open.empty()) return;
  // The open bot is gone, so the page falls back to the list and drops the data that belonged to
  // it.
  if (openBot() == nullptr) {
    Open.clear();
    GuildsErr.clear();
    Guilds.reset();
    return;
  }
  if (msg.DMs) DMs = *msg.DMs;
  // A failed listing discards the old servers, so the next quiet load asks again. A reply with
  // neither servers nor an error leaves both fields as they are.
  if (msg.GuildsErr) {
    Guilds.reset();
    GuildsErr = chrome::Safe(msg.GuildsErr.Message());
  } else if (msg.Guilds) {
    Guilds = *msg.Guilds;
    GuildsErr.clear();
  }
  setInner();
}

std::string DiscordPageModel::label(std::string_view session) const {
  return sessions::sessionLabel(Sessions, session, SessionID);
}

// Orders bots by the position of their session. With three sessions the ranks are 0 to 2, and a
// bot whose session is unknown gets 3 and goes last; ties keep the order they came in. Replacing
// Bots ends the life of pointers handed out by openBot and current.
void DiscordPageModel::setBots(std::vector<daemon::DiscordBot> bots) {
  auto rank = [&](const daemon::DiscordBot& b) {
    for (size_t i = 0; i < Sessions.size(); ++i) {
      if (Sessions[i].ID == b.SessionID) return i;
    }
    return Sessions.size();
  };
  std::stable_sort(
      bots.begin(), bots.end(),
      [&](const daemon::DiscordBot& a, const daemon::DiscordBot& b) { return rank(a) < rank(b); });
  Bots = std::move(bots);
  std::vector<terminalclient::ListEntry> rows;
  for (const auto& b : Bots) rows.push_back(discordBotEntry(b, label(b.SessionID)));
  listView.setRows(std::move(rows));
}

// Tab 1 lists people and tab 0 channels. Until the servers have arrived the channel list is empty.
void DiscordPageModel::setInner() {
  if (Tab == 1) {
    inner.setRows(discordDMEntries(DMs, now));
  } else {
    inner.setRows(Guilds ? discordChannelEntries(*Guilds)
                         : std::vector<terminalclient::ListEntry>{});
  }
}

// Starts over with a new list, which drops the filter text and the highlight of the previous tab
// or bot. The rows are missing until setInner runs, either right after or when a load arrives.
void DiscordPageModel::freshInner() {
  terminalclient::ListView fresh;
  fresh.input = terminalclient::newFilter(Tab == 1 ? "find a person" : "find a channel");
  fresh.setSize(Width, Height);
  inner = std::move(fresh);
}

// Replaces a bot the page already lists; a newly created one is not added here and arrives with
// the reload. Raising seen at the end rejects quiet replies requested before this point, which
// could still carry the old state.
void DiscordPageModel::apply(const daemon::DiscordBot& bot) {
  auto it = std::find_if(Bots.begin(), Bots.end(), [&](const auto& b) { return b.ID == bot.ID; });
  if (it == Bots.end()) return;
  std::vector<daemon::DiscordBot> copy = Bots;
  copy[static_cast<size_t>(it - Bots.begin())] = bot;
  setBots(std::move(copy));
  seen = chrome::nextPageGeneration();
}

// The pointer leads into Bots and holds until the next setBots. It is null when no bot is open or
// the open one has gone.
const daemon::DiscordBot* DiscordPageModel::openBot() const {
  for (const auto& b : Bots) {
    if (b.ID == Open) return &b;
  }
  return nullptr;
}

// Inside a bot this is the open one; in the list it is the highlighted row, matched by ID.
const daemon::DiscordBot* DiscordPageModel::current() const {
  if (!Open.empty()) return openBot();
  const auto* row = listView.highlighted();
  if (row == nullptr) return nullptr;
  for (const auto& b : Bots) {
    if (b.ID == row->key) return &b;
  }
  return nullptr;
}

// Keeps the order of Sessions, so the page's own session is offered first if it has no bot. An
// empty first tells the caller that none is free.
DiscordPageModel::free DiscordPageModel::freeSessions() const {
  free out{.page = SessionID, .first = {}, .sessions = {}};
  for (const auto& s : Sessions) {
    const bool taken =
        std::any_of(Bots.begin(), Bots.end(), [&](const auto& b) { return b.SessionID == s.ID; });
    if (!taken) out.sessions.push_back(s);
  }
  if (!out.sessions.empty()) out.first = out.sessions.front().ID;
  return out;
}

// Keeps an edit form in step with each load. Without collisions the form moves to the newest bot
// at once. With collisions it stays on its old base, so saving sends the old ETag and is refused
// with 412; onSaved then sets rebase, and the following load moves the form and names the
// conflicts. Saving once more sends the new ETag with the typed values.
void DiscordPageModel::followForm() {
  if (!Form || !Form->Editing) return;
  const daemon::DiscordBot* newest = nullptr;
  for (const auto& b : Bots) {
    if (b.ID == Form->Editing->ID) newest = &b;
  }
  if (newest == nullptr) {
    Form.reset();
    Error = "The bot was deleted elsewhere.";
    return;
  }
  if (newest->ETag == Form->Editing->ETag) {
    Form->rebase = false;
    return;
  }
  if (!Form->rebase && !Form->collisions(*newest).empty()) return;
  // Remembered before the flag is cleared: conflicts are announced just after a refused save.
  const bool marked = Form->rebase;
  Form->move(*newest);
  if (marked && !Form->Conflicts.empty()) {
    std::string labels;
    for (const auto& c : Form->Conflicts)
      labels += (labels.empty() ? "" : ", ") + discordFieldLabel(c);
    Error =
        "Also changed elsewhere: " + labels + ". What you typed is kept; save again to replace it.";
  }
  Form->rebase = false;
}

// Saving holds off further keys, and the new generation makes running loads stale, so they cannot
// paint the state from before the action. The form goes along in the reply, which lets onSaved see
// whether one was open at the start. An op that succeeds without a bot leaves reply.Bot empty, and
// nothing is applied.
terminalui::Cmd DiscordPageModel::begin(operation op, std::string notice, bool reloadAfter) {
  Error.clear();
  Notice.clear();
  pollErr.clear();
  Saving = true;
  Generation = chrome::nextPageGeneration();
  return [conn = Conn, op = std::move(op), form = Form, notice = std::move(notice),
          gen = Generation, reloadAfter]() -> terminalui::Msg {
    discordSavedMsg reply{.Form = form, .Notice = notice, .Gen = gen, .Reload = reloadAfter};
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    auto result = op(Context::Background(), conn.get());
    if (!result.ok()) {
      reply.Err = result.error();
    } else {
      reply.Bot = std::move(*result);
    }
    return reply;
  };
}

terminalui::Cmd DiscordPageModel::onSaved(const discordSavedMsg& msg) {
  // Leaving a bot takes a new generation, so the reply to an action begun inside it ends here.
  // That key has already reset Saving.
  if (msg.Gen != Generation) return {};
  Saving = false;
  if (msg.Err) {
    Error = chrome::Safe(msg.Err.Message());
    // Returns with the error on show and the form still open. No reload starts here; the next tick
    // brings the current state.
    if (As<daemon::UncertainOutcomeError>(msg.Err) != nullptr) return {};
    // 412 is HTTP's Precondition Failed: the ETag sent no longer matches the bot.
    if (const auto* api = As<daemon::APIError>(msg.Err); api != nullptr && api->StatusCode == 412) {
      Error = "The bot changed elsewhere; it now shows as it is. Nothing was overwritten.";
      // Both are checked because esc may have closed the form while the save was running.
      if (Form && Form->Editing && msg.Form) {
        Error =
            "The bot changed elsewhere; nothing was overwritten. Check the form and save again.";
        Form->rebase = true;
      }
    }
    // A full reload that keeps the error on show.
    const std::string keep = Error;
    terminalui::Cmd cmd = reload();
    Error = keep;
    return cmd;
  }
  // Forms close on success alone, so a failed save keeps what was typed.
  Form.reset();
  Person.reset();
  Notice = chrome::Safe(msg.Notice);
  // Shows the saved bot at once, without waiting for the load that follows.
  if (msg.Bot) apply(*msg.Bot);
  if (msg.Reload) {
    const std::string keep = Notice;
    terminalui::Cmd cmd = reload();
    Notice = keep;
    return cmd;
  }
  // Without a full reload, a quiet load under the action's generation refreshes bots and DMs. It
  // leaves Loading unset, so keys keep working.
  return loadCmd(Generation, chrome::nextPageGeneration(), true,
                 !Open.empty() && !Guilds.has_value());
}

terminalui::Cmd DiscordPageModel::Update(const terminalui::Msg& msg) {
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) return handleKey(*k);
  if (const auto* m = msg.As<discordTickMsg>()) return onTick(*m);
  if (const auto* m = msg.As<discordLoadedMsg>()) {
    loaded(*m);
    return {};
  }
  // Pasted text reaches an open form and is dropped elsewhere, including while a save runs. The
  // submit flag is ignored, so a paste does not submit.
  if (msg.Is<cellvane::PasteEvent>()) {
    if (Saving) return {};
    if (Form) return Form->update(msg).second;
    if (Person) return Person->update(msg).second;
    return {};
  }
  if (const auto* m = msg.As<discordSavedMsg>()) return onSaved(*m);
  return {};
}

// The order sets who owns a key: an open form, the person form, a pending question, then the page
// itself.
terminalui::Cmd DiscordPageModel::handleKey(const cellvane::KeyPressEvent& k) {
  if (Form) return formKey(k);
  if (Person) return personKey(k);
  if (confirm.Asking()) return confirmKey(k);
  const std::string name = k.Keystroke();
  // Works while a load or save is under way. The new generation drops the reply, so Loading and
  // Saving must be reset here or they would stay set. A save already sent is not called back; just
  // its reply is ignored.
  if ((name == "esc" || name == "ctrl+c") && !Open.empty()) {
    Open.clear();
    GuildsErr.clear();
    Guilds.reset();
    Error.clear();
    Notice.clear();
    Generation = chrome::nextPageGeneration();
    Loading = false;
    Saving = false;
    return {};
  }
  if (name == "esc" || name == "ctrl+c") return yield(DiscordPageDoneMsg{});
  if (Saving || Loading) return {};
  // Comes before the Loaded check so that a failed first load can be tried again.
  if (name == "ctrl+r") return reload();
  if (!Loaded || !Mounted) return {};
  return Open.empty() ? browseKey(k) : detailKey(k);
}

// Clears what the previous bot left, so its channels and people do not show under the new one.
// reload has to come last, because the load copies Open and decides by it whether to fetch
// servers.
terminalui::Cmd DiscordPageModel::openBotCmd(const daemon::DiscordBot& bot) {
  Open = bot.ID;
  Tab = 0;
  DMs = {};
  Guilds.reset();
  GuildsErr.clear();
  freshInner();
  return reload();
}

// Asks for the opposite of the state on show. The ETag belongs to that state, so a change made
// elsewhere in between is refused instead of being flipped blindly.
terminalui::Cmd DiscordPageModel::toggleBot(const daemon::DiscordBot& bot) {
  protocol::DiscordBotPatch patch;
  patch.Enabled = protocol::SetPatch(!bot.Enabled);
  const std::string notice = bot.Enabled
                                 ? bot.Name + " is off; it left Discord and its messages stop."
                                 : bot.Name + " is on; it is connecting to Discord.";
  return begin(
      [edit = editBot, id = bot.ID, etag = bot.ETag, patch](
          const Context& ctx,
          daemon::Connection* conn) -> Result<std::optional<daemon::DiscordBot>> {
        auto b = edit(ctx, conn, id, etag, patch);
        if (!b.ok()) return b.error();
        return std::optional<daemon::DiscordBot>(std::move(*b));
      },
      notice, true);
}

// Needs no daemon call, as the link came with the bot; an empty one is explained as an error.
terminalui::Cmd DiscordPageModel::copyInvite(const daemon::DiscordBot& bot) {
  if (bot.Invite.empty()) {
    Error = "No invite link yet. It appears after the bot connects with a valid token.";
    Notice.clear();
    return {};
  }
  Error.clear();
  Notice = "Invite link copied. Open it in a browser and pick a server.";
  return terminalui::SetClipboard(bot.Invite);
}

terminalui::Cmd DiscordPageModel::browseKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.Keystroke();
  const daemon::DiscordBot* bot = current();
  // Handled before the check for a highlighted bot, since adding must also work in an empty list.
  if (name == "ctrl+o") {
    free f = freeSessions();
    if (f.first.empty()) {
      Error = "Every session already has a bot; delete one or start a new session.";
      return {};
    }
    Error.clear();
    Notice.clear();
    Form = newDiscordForm(std::nullopt, SessionID, f.first, f.sessions);
    return {};
  }
  // The branches below that dereference bot handle just these keys. A new key that needs a bot has
  // to be listed here too.
  const bool botKey = name == "enter" || name == "ctrl+e" || name == "ctrl+t" || name == "ctrl+l" ||
                      name == "ctrl+d" || name == "ctrl+x";
  if (botKey && bot == nullptr) return {};
  if (name == "enter") return openBotCmd(*bot);
  if (name == "ctrl+e") {
    Error.clear();
    Notice.clear();
    // The chosen session is left blank because the form takes it from the bot being edited.
    Form = newDiscordForm(*bot, SessionID, "", Sessions);
    return {};
  }
  if (name == "ctrl+t") return toggleBot(*bot);
  if (name == "ctrl+l") return copyInvite(*bot);
  if (name == "ctrl+d" || name == "ctrl+x") {
    Error.clear();
    // Stores the ID and not the pointer, as a quiet load may rebuild Bots while the question is
    // open.
    confirm.Ask(
        "delete", bot->ID, "delete",
        "The bot goes offline and forgets its channels and DM list. The Discord application stays. "
        "Delete " +
            chrome::Safe(bot->Name) + "?");
    return {};
  }
  return listView.update(k);
}

terminalui::Cmd DiscordPageModel::detailKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.Keystroke();
  const daemon::DiscordBot* bot = openBot();
  if (name == "tab" || name == "shift+tab") {
    // With two tabs, both directions come to the same switch.
    Tab = Tab == 0 ? 1 : 0;
    freshInner();
    setInner();
    return {};
  }
  if (name == "ctrl+e" && bot != nullptr) {
    Error.clear();
    Notice.clear();
    Form = newDiscordForm(*bot, SessionID, "", Sessions);
    return {};
  }
  if (name == "ctrl+l" && bot != nullptr) return copyInvite(*bot);
  return Tab == 0 ? channelKey(k) : dmKey(k);
}

terminalui::Cmd DiscordPageModel::channelKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.Keystroke();
  const auto* row = inner.highlighted();
  // Without a highlighted row or loaded servers, these keys go to the list like any other.
  if ((name != "space" && name != "enter" && name != "ctrl+t") || row == nullptr || !Guilds) {
    return inner.update(k);
  }
  const daemon::DiscordGuild* guild = nullptr;
  const daemon::DiscordChannel* channel = nullptr;
  for (const auto& g : *Guilds) {
    for (const auto& c : g.Channels) {
      if (c.ID == row->key && channel == nullptr) {
        guild = &g;
        channel = &c;
      }
    }
  }
  if (channel == nullptr) return {};
  std::string delivery = channel->Delivery;
  bool mentions = channel->MentionsOnly;
  if (name == "ctrl+t") {
    // Flipping mentions also wakes a silent channel: "off" becomes "turn", while "turn" and "tool"
    // stay.
    mentions = !mentions;
    if (delivery == "off") delivery = "turn";
  } else {
    // Steps through off, turn, tool and back to off.
    delivery = delivery == "off" ? "turn" : delivery == "turn" ? "tool" : "off";
  }
  // Copies the values, because guild and channel point into Guilds, which is replaced below.
  daemon::DiscordChannelChange change{.GuildID = guild->ID,
                                      .GuildName = guild->Name,
                                      .ChannelID = channel->ID,
                                      .ChannelName = channel->Name,
                                      .Delivery = delivery,
                                      .MentionsOnly = mentions};
  // The page shows the change at once; a failure's reload brings back the
  // daemon's state.
  std::vector<daemon::DiscordGuild> guilds = *Guilds;
  for (auto& g : guilds) {
    for (auto& c : g.Channels) {
      if (c.ID == change.ChannelID) {
        c.Delivery = delivery;
        c.MentionsOnly = mentions;
      }
    }
  }
  Guilds = std::move(guilds);
  setInner();
  // No full reload follows a success. The quiet load skips servers that are already held, so the
  // copy changed above stays on show.
  return begin(
      [bot = Open, change](const Context& ctx,
                           daemon::Connection* conn) -> Result<std::optional<daemon::DiscordBot>> {
        auto set = daemon::SetDiscordChannel(ctx, conn, bot, change);
        if (!set.ok()) return set.error();
        return std::optional<daemon::DiscordBot>();
      },
      "", false);
}

terminalui::Cmd DiscordPageModel::dmKey(const cellvane::KeyPressEvent& k) {
  const std::string name = k.Keystroke();
  if (name == "ctrl+o") {
    Error.clear();
    Notice.clear();
    Person = newDiscordPersonForm();
    return {};
  }
  const auto* row = inner.highlighted();
  if (name != "enter" && name != "ctrl+d" && name != "ctrl+x") return inner.update(k);
  if (row == nullptr) return {};
  // Copied out of the row, so the commands below do not depend on the list, which a refresh may
  // rebuild.
  const auto [kind, user] = dmRowKind(row->key);
  const std::string bot = Open;
  if (kind == "request" && name == "enter") {
    return begin(
        [bot, user](const Context& ctx,
                    daemon::Connection* conn) -> Result<std::optional<daemon::DiscordBot>> {
          // The name is left empty, since a request is allowed without typing one.
          auto allowed = daemon::AllowDiscordDM(ctx, conn, bot, user, "");
          if (!allowed.ok()) return allowed.error();
          return std::optional<daemon::DiscordBot>();
        },
        "Allowed. Their next DM reaches the session.", true);
  }
  // Requests react to ctrl+x alone here; ctrl+d falls through and does nothing.
  if (kind == "request" && name == "ctrl+x") {
    return begin(
        [bot, user](const Context& ctx,
                    daemon::Connection* conn) -> Result<std::optional<daemon::DiscordBot>> {
          if (veltra::Error err = daemon::DismissDiscordRequest(ctx, conn, bot, user)) return err;
          return std::optional<daemon::DiscordBot>();
        },
        "Dismissed. If they DM again, they show up here again.", true);
  }
  if (kind == "allowed" && (name == "ctrl+d" || name == "ctrl+x")) {
    Error.clear();
    confirm.Ask("remove", user, "remove",
                "They will no longer reach the session by DM. Remove " + row->name + "?");
  }
  return {};
}

terminalui::Cmd DiscordPageModel::confirmKey(const cellvane::KeyPressEvent& k) {
  if (!confirm.Key(k)) return {};
  // Both are copied before Dismiss ends the question, so what follows does not depend on what it
  // leaves behind.
  const std::string action = confirm.What;
  const std::string target = confirm.Target;
  confirm.Dismiss();
  if (action == "delete") {
    // Looked up again because the bot may have vanished while the question was open. The ETag sent
    // is the one from the latest load, not from when the question was asked.
    auto it = std::find_if(Bots.begin(), Bots.end(), [&](const auto& b) { return b.ID == target; });
    if (it == Bots.end()) return {};
    Open.clear();
    return begin(
        [id = it->ID, etag = it->ETag](const Context& ctx, daemon::Connection* conn)
            -> Result<std::optional<daemon::DiscordBot>> {
          if (veltra::Error err = daemon::DeleteDiscordBot(ctx, conn, id, etag)) return err;
          return std::optional<daemon::DiscordBot>();
        },
        "Deleted " + it->Name + ".", true);
  }
  if (action == "remove") {
    return begin(
        [bot = Open, target](const Context& ctx, daemon::Connection* conn)
            -> Result<std::optional<daemon::DiscordBot>> {
          if (veltra::Error err = daemon::RemoveDiscordDM(ctx, conn, bot, target)) return err;
          return std::optional<daemon::DiscordBot>();
        },
        "Removed. Their DMs will show up as requests again.", true);
  }
  return {};
}

// Esc closes the form even during a save. Unlike leaving a bot, this keeps the generation, so the
// result is still reported. Other keys wait until the save ends, and a failed check leaves the
// form open with its message.
terminalui::Cmd DiscordPageModel::formKey(const cellvane::KeyPressEvent& k) {
  if (k.Keystroke() == "esc") {
    Form.reset();
    Error.clear();
    return {};
  }
  if (Saving) return {};
  auto [submit, cmd] = Form->update(k);
  if (!submit) return cmd;
  if (Form->Editing) {
    auto p = Form->patch();
    if (!p.ok()) {
      Error = p.error().Message();
      return cmd;
    }
    if (!p->first) {
      Form.reset();
      Error.clear();
      Notice = "No changes made.";
      return cmd;
    }
    // Sends the ETag of the form's base and not the newest one in Bots. That is what makes the
    // daemon refuse a save over a change the form has not taken in.
    return begin(
        [edit = editBot, id = Form->Editing->ID, etag = Form->Editing->ETag, patch = p->second](
            const Context& ctx,
            daemon::Connection* conn) -> Result<std::optional<daemon::DiscordBot>> {
          auto b = edit(ctx, conn, id, etag, patch);
          if (!b.ok()) return b.error();
          return std::optional<daemon::DiscordBot>(std::move(*b));
        },
        "Saved " + Form->value("name") + ".", true);
  }
  auto c = Form->create();
  if (!c.ok()) {
    Error = c.error().Message();
    return cmd;
  }
  // The token travels in this one call. The full reload afterwards is what adds the new bot to the
  // list.
  return begin(
      [c = *c](const Context& ctx,
               daemon::Connection* conn) -> Result<std::optional<daemon::DiscordBot>> {
        auto b = daemon::CreateDiscordBot(ctx, conn, c.Name, c.OwnerID, c.SessionID, c.Token);
        if (!b.ok()) return b.error();
        return std::optional<daemon::DiscordBot>(std::move(*b));
      },
      "Added " + c->Name + ". Copy its invite link with ctrl+l, then choose its channels.", true);
}

// Follows formKey: esc discards, a running save blocks keys, and a failed check keeps the form
// open. The allowed user is added to the bot that is open when the form is submitted.
terminalui::Cmd DiscordPageModel::personKey(const cellvane::KeyPressEvent& k) {
  if (k.Keystroke() == "esc") {
    Person.reset();
    Error.clear();
    return {};
  }
  if (Saving) return {};
  auto [submit, cmd] = Person->update(k);
  if (!submit) return cmd;
  auto p = Person->person();
  if (!p.ok()) {
    Error = p.error().Message();
    return cmd;
  }
  return begin(
      [bot = Open, p = *p](const Context& ctx,
                           daemon::Connection* conn) -> Result<std::optional<daemon::DiscordBot>> {
        auto allowed = daemon::AllowDiscordDM(ctx, conn, bot, p.UserID, p.Name);
        if (!allowed.ok()) return allowed.error();
        return std::optional<daemon::DiscordBot>();
      },
      "They can DM the bot now.", true);
}

}  // namespace veltra::tuiintegrations
