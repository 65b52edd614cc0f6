// The Discord page's drawing: bot, channel and DM rows with their panes,
// the open bot's status rows and tabs, the guide, and the footer.
#include <algorithm>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/integrations/detail/discord.hpp"
#include "tui/integrations/detail/form_rows.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::tuiintegrations {
namespace {

using chrome::FaintStyle;
constexpr std::string_view kDiscordViewPortal = "https://discord.com/developers/applications";

std::string dmWords(const daemon::DiscordBot& bot) {
  return bot.Allowed == 0 ? std::string("only you can DM")
                          : fmt::format("you + {} can DM", bot.Allowed);
}

std::vector<std::string> cut(std::vector<std::string> rows, int height) {
  if (static_cast<int>(rows.size()) > height) rows.resize(static_cast<size_t>(std::max(height, 0)));
  return rows;
}

void append(std::vector<std::string>& out, std::vector<std::string> more) {
  for (auto& r : more) out.push_back(std::move(r));
}

std::string span(std::chrono::seconds d) {
  const int64_t s = std::max<int64_t>(d.count(), 0);
  if (s < 60) return "<1m";
  const int64_t m = s / 60;
  if (m < 60) return fmt::format("{}m", m);
  const int64_t h = m / 60;
  if (h < 24) return m % 60 ? fmt::format("{}h{}m", h, m % 60) : fmt::format("{}h", h);
  return h % 24 ? fmt::format("{}d{}h", h / 24, h % 24) : fmt::format("{}d", h / 24);
}

std::string deliveryBadge(std::string_view delivery) {
  if (delivery == "tool") return chrome::BrandStyle().Render("after tool");
  if (delivery == "turn") return chrome::SuccessStyle().Render("end of turn");
  return FaintStyle().Render("off");
}

std::string deliveryWords(std::string_view delivery) {
  if (delivery == "turn") return "messages wait while the session works, then start its next turn";
  if (delivery == "tool") return "messages reach a working session after its current tool call";
  return "not read";
}

terminalclient::ListEntry channelEntry(const daemon::DiscordGuild& g,
                                       const daemon::DiscordChannel* category,
                                       const daemon::DiscordChannel& c,
                                       const std::string& section) {
  terminalclient::ListEntry e;
  e.key = c.ID;
  e.section = section;
  e.lead = deliveryBadge(c.Delivery);
  e.leadAction = {.Key = "space", .Does = "delivery"};
  e.name = "#" + chrome::Safe(c.Name);
  e.desc = c.Type == 2 ? "voice chat" : c.Type == 5 ? "announcements" : c.Type == 15 ? "forum" : "";
  if (c.MentionsOnly && c.Delivery != "off") e.tag = chrome::AccentStyle().Render("@mentions only");
  e.search = {section};
  const std::string guild = chrome::Safe(g.Name);
  const std::string cat = category ? chrome::Safe(category->Name) : std::string();
  e.detail = [guild, cat, c](int width) {
    std::vector<std::string> lines =
        terminalclient::paneTitle("#" + chrome::Safe(c.Name), deliveryWords(c.Delivery), width);
    append(lines, terminalclient::factRows("server", guild, width));
    if (!cat.empty()) append(lines, terminalclient::factRows("category", cat, width));
    append(lines,
           terminalclient::factRows(
               "reads", c.MentionsOnly ? "only messages that @mention the bot" : "every message",
               width));
    append(lines, terminalclient::factRows("id", c.ID, width));
    lines.emplace_back();
    append(lines, terminalclient::paneNote("Press space to cycle through off, end of turn, and "
                                           "after tool call. Press ctrl+t to toggle "
                                           "mentions-only. Threads use their channel's settings. "
                                           "Messages from other bots follow the "
                                           "same rules.",
                                           width));
    return lines;
  };
  return e;
}

}  // namespace

std::string discordCount(int64_t n, std::string_view noun) {
  return n == 1 ? "1 " + std::string(noun) : fmt::format("{} {}s", n, noun);
}

std::string discordAgo(std::chrono::system_clock::time_point now, int64_t unixMillis) {
  if (unixMillis <= 0) return "a while ago";
  const auto then = std::chrono::system_clock::time_point(std::chrono::milliseconds(unixMillis));
  return span(std::chrono::duration_cast<std::chrono::seconds>(now - then)) + " ago";
}

std::pair<std::string, std::string> discordBotState(const daemon::DiscordBot& bot) {
  if (bot.State == "failed") return {chrome::FailureStyle().Render("●"), "failed"};
  if (bot.State == "online") {
    return {chrome::SuccessStyle().Render("●"),
            bot.Username.empty() ? "online" : "online as @" + chrome::Safe(bot.Username)};
  }
  if (bot.State == "connecting") return {chrome::BusyStyle().Render("◌"), "connecting…"};
  if (bot.State == "reconnecting") {
    return {chrome::WarningStyle().Render("◌"),
            "reconnecting" +
                (bot.Detail.empty() ? std::string("…") : " · " + chrome::Safe(bot.Detail))};
  }
  return {FaintStyle().Render("○"), "off"};
}

terminalclient::ListEntry discordBotEntry(const daemon::DiscordBot& bot, const std::string& label) {
  terminalclient::ListEntry e;
  const auto [marker, words] = discordBotState(bot);
  e.key = bot.ID;
  e.section = label;
  e.lead = marker;
  e.leadAction = {.Key = "ctrl+t", .Does = bot.Enabled ? "turn off" : "turn on"};
  e.name = chrome::Safe(bot.Name);
  e.desc = (bot.Username.empty() ? std::string() : "@" + chrome::Safe(bot.Username) + " · ") +
           discordCount(bot.Channels, "channel") + " · " + dmWords(bot);
  if (bot.Requests > 0) {
    e.tag = chrome::WarningStyle().Render(discordCount(bot.Requests, "DM request"));
  } else if (bot.State == "failed") {
    e.tag = chrome::FailureStyle().Render("failed");
  }
  e.search = {label, bot.State};
  e.detail = [bot, label, words = words](int width) {
    std::vector<std::string> lines =
        terminalclient::paneTitle(chrome::Safe(bot.Name), words, width);
    if (bot.State == "failed" || bot.State == "reconnecting") {
      for (const auto& l : chrome::svWrap(
               bot.Detail.empty() ? "no reason given" : chrome::Safe(bot.Detail), width, 4)) {
        lines.push_back(chrome::FailureStyle().Render(l));
      }
      lines.emplace_back();
    }
    append(lines, terminalclient::factRows("session", label, width));
    append(lines, terminalclient::factRows("owner", chrome::Safe(bot.OwnerID), width));
    append(lines, terminalclient::factRows("reads", discordCount(bot.Channels, "channel"), width));
    std::string dms = dmWords(bot);
    if (bot.Requests > 0) dms += " · " + discordCount(bot.Requests, "request") + " waiting";
    append(lines, terminalclient::factRows("dms", dms, width));
    append(lines, terminalclient::factRows(
                      "invite",
                      terminalui::Truncate(
                          bot.Invite.empty() ? "once the bot connects" : chrome::Safe(bot.Invite),
                          std::max(width - 13, 1)),
                      width));
    lines.emplace_back();
    append(lines, terminalclient::paneNote("Enter chooses its channels and who may DM it.", width));
    return lines;
  };
  return e;
}

std::vector<terminalclient::ListEntry> discordChannelEntries(
    const std::vector<daemon::DiscordGuild>& guilds) {
  std::vector<terminalclient::ListEntry> out;
  for (const auto& g : guilds) {
    std::vector<daemon::DiscordChannel> channels = g.Channels;
    std::stable_sort(channels.begin(), channels.end(),
                     [](const auto& a, const auto& b) { return a.Position < b.Position; });
    auto category = [&](std::string_view id) -> const daemon::DiscordChannel* {
      for (const auto& c : channels) {
        if (c.Type == 4 && c.ID == id && !id.empty()) return &c;
      }
      return nullptr;
    };
    const std::string guild = chrome::Safe(g.Name);
    for (const auto& c : channels) {
      if (c.Type != 4 && category(c.ParentID) == nullptr)
        out.push_back(channelEntry(g, nullptr, c, guild));
    }
    for (const auto& cat : channels) {
      if (cat.Type != 4) continue;
      for (const auto& c : channels) {
        if (c.Type != 4 && c.ParentID == cat.ID) {
          out.push_back(channelEntry(g, &cat, c, guild + " › " + chrome::Safe(cat.Name)));
        }
      }
    }
  }
  return out;
}

std::vector<terminalclient::ListEntry> discordDMEntries(
    const daemon::DiscordDMs& dms, std::function<std::chrono::system_clock::time_point()> now) {
  std::vector<terminalclient::ListEntry> out;
  const auto clock = now ? now() : std::chrono::system_clock::now();
  {
    terminalclient::ListEntry e;
    const std::string name =
        dms.Owner.Name.empty() ? std::string("you") : chrome::Safe(dms.Owner.Name);
    e.key = "owner:" + dms.Owner.UserID;
    e.section = "you";
    e.name = name;
    e.desc = chrome::Safe(dms.Owner.UserID);
    e.tag = FaintStyle().Render("always allowed");
    e.detail = [name, id = chrome::Safe(dms.Owner.UserID)](int width) {
      std::vector<std::string> lines = terminalclient::paneTitle(name, "bot owner", width);
      append(lines, terminalclient::factRows("user id", id, width));
      lines.emplace_back();
      append(
          lines,
          terminalclient::paneNote(
              "Your DMs reach the session after its current tool call. Change your ID with ctrl+e.",
              width));
      return lines;
    };
    out.push_back(std::move(e));
  }
  for (const auto& p : dms.Allowed) {
    terminalclient::ListEntry e;
    const std::string name = p.Name.empty() ? chrome::Safe(p.UserID) : chrome::Safe(p.Name);
    const std::string added = discordAgo(clock, p.AddedAt);
    e.key = "allowed:" + p.UserID;
    e.section = "allowed";
    e.name = name;
    e.desc = chrome::Safe(p.UserID);
    e.tag = FaintStyle().Render("added " + added);
    e.detail = [name, id = chrome::Safe(p.UserID), added](int width) {
      std::vector<std::string> lines =
          terminalclient::paneTitle(name, "allowed to DM the session", width);
      append(lines, terminalclient::factRows("user id", id, width));
      append(lines, terminalclient::factRows("added", added, width));
      lines.emplace_back();
      append(lines,
             terminalclient::paneNote(
                 "Their DMs reach the session after its current tool call. ctrl+x removes them.",
                 width));
      return lines;
    };
    out.push_back(std::move(e));
  }
  for (const auto& r : dms.Requests) {
    terminalclient::ListEntry e;
    const std::string last = discordAgo(clock, r.LastAt);
    e.key = "request:" + r.UserID;
    e.section = "wants to DM you";
    e.name = "@" + chrome::Safe(r.Username);
    e.desc = "\"" + sessions::sessionText(r.Preview) + "\"";
    e.tag = chrome::WarningStyle().Render(discordCount(r.Count, "message") + " · " + last);
    e.search = {r.UserID};
    e.detail = [r, last](int width) {
      std::vector<std::string> lines =
          terminalclient::paneTitle("@" + chrome::Safe(r.Username), "", width);
      append(lines, terminalclient::factRows("user id", chrome::Safe(r.UserID), width));
      append(lines, terminalclient::factRows(
                        "sent", discordCount(r.Count, "message") + " · last " + last, width));
      lines.emplace_back();
      lines.push_back(chrome::AccentStyle().Render("latest"));
      for (const auto& l : chrome::svWrap(chrome::Safe(r.Preview), std::max(width - 2, 1), 6))
        lines.push_back("  " + l);
      lines.emplace_back();
      append(lines, terminalclient::paneNote("Refused DMs never reach the session. enter allows "
                                             "them from now on; ctrl+x dismisses.",
                                             width));
      return lines;
    };
    out.push_back(std::move(e));
  }
  return out;
}

std::string DiscordPageModel::footer(const chrome::FooterRenderer& render, int width) const {
  width = std::max(width, 1);
  auto formFooter = [&](std::string hintRow) {
    if (!Error.empty())
      return render(width, {}, chrome::FailureStyle().Render(Error), true) + "\n" + hintRow;
    if (Saving)
      return render(width, {}, chrome::BusyStyle().Render("saving…"), true) + "\n" + hintRow;
    return hintRow;
  };
  if (Form) return formFooter(Form->footer(width, render));
  if (Person) {
    return formFooter(render(width,
                             {{.Key = "ctrl+s", .Does = "allow"},
                              {.Key = "enter", .Does = "next"},
                              {.Key = "tab up down", .Does = "move"},
                              {.Key = "esc", .Does = "cancel"}},
                             "", false));
  }
  if (confirm.Asking()) return confirm.RenderFooter(render, width, Error);
  std::string status;
  bool stays = true;
  if (!Error.empty()) {
    status = chrome::FailureStyle().Render(Error);
  } else if (Saving) {
    status = chrome::BusyStyle().Render("saving…");
  } else if (Loading) {
    status = FaintStyle().Render("loading…");
    stays = false;
  } else if (!Notice.empty()) {
    status = chrome::SuccessStyle().Render(Notice);
  } else if (SessionOff && Mounted) {
    status = chrome::WarningStyle().Render("discord is off for this session · /extensions");
    stays = false;
  }
  std::vector<chrome::Hint> hints;
  const daemon::DiscordBot* bot = current();
  if (!Loaded || !Mounted) {
    hints = {{.Key = "ctrl+r", .Does = "retry"}};
  } else if (Open.empty()) {
    if (bot) {
      hints.push_back({.Key = "enter", .Does = "channels & dms"});
      hints.push_back({.Key = "ctrl+l", .Does = "copy invite"});
    }
    hints.push_back({.Key = "ctrl+o", .Does = "add bot"});
    if (bot) {
      hints.push_back({.Key = "ctrl+t", .Does = bot->Enabled ? "turn off" : "turn on"});
      hints.push_back({.Key = "ctrl+e", .Does = "edit"});
      hints.push_back({.Key = "ctrl+d", .Does = "delete"});
    }
    hints.push_back({.Key = "ctrl+r", .Does = "refresh"});
  } else if (Tab == 0) {
    if (inner.highlighted()) {
      hints.push_back({.Key = "space", .Does = "delivery"});
      hints.push_back({.Key = "ctrl+t", .Does = "mentions only"});
    }
    hints.push_back({.Key = "tab", .Does = "dms"});
    hints.push_back({.Key = "ctrl+l", .Does = "copy invite"});
    hints.push_back({.Key = "ctrl+e", .Does = "edit bot"});
    hints.push_back({.Key = "ctrl+r", .Does = "refresh"});
  } else {
    if (const auto* row = inner.highlighted()) {
      if (row->key.rfind("request:", 0) == 0) {
        hints.push_back({.Key = "enter", .Does = "allow"});
        hints.push_back({.Key = "ctrl+x", .Does = "dismiss"});
      } else if (row->key.rfind("allowed:", 0) == 0) {
        hints.push_back({.Key = "ctrl+d", .Does = "remove"});
      }
    }
    hints.push_back({.Key = "ctrl+o", .Does = "add person"});
    hints.push_back({.Key = "tab", .Does = "channels"});
    hints.push_back({.Key = "ctrl+l", .Does = "copy invite"});
    hints.push_back({.Key = "ctrl+e", .Does = "edit bot"});
    hints.push_back({.Key = "ctrl+r", .Does = "refresh"});
  }
  hints.push_back({.Key = "esc", .Does = "back"});
  return render(width, hints, status, !status.empty() && stays);
}

std::string DiscordPageModel::Keys(int width, const chrome::FooterRenderer& render) const {
  if (confirm.Asking()) return render(std::max(width, 1), confirm.Hints(""), "", false);
  return footer(render, width);
}

chrome::Page DiscordPageModel::Page() const { return PageWithFooter(chrome::FooterLine); }

chrome::Page DiscordPageModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  const daemon::DiscordBot* bot = openBot();
  std::string title =
      "✦ " + chrome::GradientText("veltra", true) + " " + chrome::AccentStyle().Render("/discord");
  if (bot) title += " › " + chrome::AccentStyle().Render(chrome::Safe(bot->Name));
  std::string meta = FaintStyle().Render("all sessions");
  if (!Open.empty()) {
    int64_t reading = 0;
    if (Guilds) {
      for (const auto& g : *Guilds) {
        for (const auto& c : g.Channels) reading += c.Delivery != "off" ? 1 : 0;
      }
    }
    std::string channels = fmt::format("channels {}", reading);
    std::string dms = fmt::format("dms {}", DMs.Allowed.size() + 1);
    if (!DMs.Requests.empty())
      dms += chrome::WarningStyle().Render(fmt::format(" +{}", DMs.Requests.size()));
    meta = (Tab == 0 ? chrome::BoldStyle().Render(channels) : FaintStyle().Render(channels)) +
           chrome::RuleStyle().Render(" │ ") +
           (Tab == 1 ? chrome::BoldStyle().Render(dms) : FaintStyle().Render(dms));
  }
  const terminalclient::ListView& list = Open.empty() ? listView : inner;
  chrome::Page page = list.frame(title, meta, footer(render, Width));
  if (Form) {
    page.Filter.clear();
    page.Detail = {};
    page.List = detail::scrolledFormRows(*Form, page.Pick);
    return page;
  }
  if (Person) {
    page.Filter.clear();
    page.Detail = {};
    const discordPersonForm form = *Person;
    std::shared_ptr<chrome::RowPick> pick = page.Pick;
    page.List = [form, pick](int width, int height) {
      std::vector<std::string> rows = form.view(std::max(width - 1, 1), pick.get());
      for (auto& r : rows) r = " " + r;
      return cut(std::move(rows), height);
    };
    return page;
  }
  if (!Loaded || !Mounted || (Open.empty() && Bots.empty())) {
    page.Filter.clear();
    page.Detail = {};
    std::vector<std::string> rows;
    const int w = std::max(Width, 1);
    if (!Loaded) {
      rows.push_back(FaintStyle().Render(Loading ? "  loading discord bots…"
                                                 : "  discord bots did not load · ctrl+r retries"));
    } else if (Missing) {
      append(rows,
             chrome::guideText(w, "This daemon has no discord extension.", chrome::BoldStyle()));
      append(rows, chrome::guideText(w, "Update veltra, restart the daemon, and come back.",
                                     FaintStyle()));
    } else if (!Mounted) {
      append(rows, chrome::guideText(w, "Discord bots are off.", chrome::BoldStyle()));
      rows.emplace_back();
      append(
          rows,
          chrome::guideText(
              w,
              "Open /extensions, select discord and press enter to turn it on for every session.",
              terminalui::Style()));
      append(rows, chrome::guideText(w, "Come back here to add one.", FaintStyle()));
    } else {
      append(rows, chrome::guideText(w, "Give a session its own Discord bot", chrome::BoldStyle()));
      append(rows, chrome::guideText(w,
                                     "It reads the channels you pick and DMs from people you "
                                     "allow. It replies as the session.",
                                     FaintStyle()));
      rows.emplace_back();
      append(rows, chrome::guideStep(
                       w, 1, "Create the bot in Discord",
                       std::string(kDiscordViewPortal) +
                           " → New Application → Bot → Reset Token, and turn on Message Content "
                           "Intent on the same page."));
      append(rows,
             chrome::guideStep(
                 w, 2, "Add it here with ctrl+o",
                 "Paste the token and your Discord user ID. In Discord, turn on Developer Mode "
                 "under Settings → Advanced. Right-click yourself and choose Copy User ID. You "
                 "can always DM the bot."));
      append(rows,
             chrome::guideStep(
                 w, 3, "Invite it with ctrl+l",
                 "Copy the invite link, open it and pick a server. Then press enter on the bot "
                 "to choose the channels it reads."));
    }
    page.List = [rows](int, int height) { return cut(rows, height); };
    return page;
  }
  if (Open.empty() || bot == nullptr) return page;
  // The open bot: its status rows above the inner list.
  std::vector<std::string> status;
  const auto [marker, words] = discordBotState(*bot);
  const int w = std::max(Width, 1);
  status.push_back("  " + marker + " " + words);
  if (bot->State == "failed" && !bot->Detail.empty()) {
    for (const auto& l : chrome::svWrap(chrome::Safe(bot->Detail), std::max(w - 6, 1), 2)) {
      status.push_back("    " + chrome::FailureStyle().Render(l));
    }
  }
  status.push_back("  " + (bot->Invite.empty()
                               ? FaintStyle().Render("invite  appears once the bot has connected")
                               : FaintStyle().Render("invite  ") + chrome::Safe(bot->Invite) +
                                     FaintStyle().Render("  ctrl+l copies")));
  status.emplace_back();
  std::string empty;
  if (Loading) {
    empty = "loading…";
  } else if (Tab == 1) {
    empty = "No one matches.";
  } else if (!GuildsErr.empty() && bot->State == "failed") {
    empty = "Channels show once the bot connects. Press ctrl+e to edit it.";
  } else if (!GuildsErr.empty() && bot->State == "disabled") {
    empty = "The bot is off. Turn it on with ctrl+t in the bot list to see its channels.";
  } else if (!GuildsErr.empty() && bot->State != "online") {
    empty = "Channels show once the bot is online; it is " + bot->State + "…";
  } else if (!GuildsErr.empty()) {
    empty = "Channels did not load: " + GuildsErr;
  } else if (Guilds && !Guilds->empty()) {
    empty = "No channels match.";
  } else {
    empty =
        "The bot is in no server yet. Press ctrl+l to copy its invite link, open it and pick a "
        "server.";
  }
  const terminalclient::ListView* innerList = &inner;
  std::shared_ptr<chrome::RowPick> pick = page.Pick;
  page.List = [status, empty, innerList, pick](int width, int height) {
    std::vector<std::string> rows;
    const bool withStatus = height >= static_cast<int>(status.size()) + 3;
    if (withStatus) {
      for (const auto& s : status) rows.push_back(terminalui::Truncate(s, width));
      if (pick) pick->Offset += static_cast<int>(status.size());
    }
    const int left = height - static_cast<int>(rows.size());
    if (innerList->rows.empty()) {
      rows.push_back("  " + FaintStyle().Render(empty));
    } else {
      append(rows, innerList->list(width, left));
    }
    return cut(std::move(rows), height);
  };
  return page;
}

}  // namespace veltra::tuiintegrations
