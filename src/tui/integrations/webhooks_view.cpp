// The webhooks page's drawing: rows and the detail pane, the guide, the
// one-time secret, the scrolled form and the footer.
#include <algorithm>

#include <fmt/format.h>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/integrations/detail/form_rows.hpp"
#include "tui/integrations/detail/webhooks.hpp"

namespace veltra::tuiintegrations {
namespace {

// Draws the webhooks page from the model's state without changing that state. Both the page body
// and its footer test the modes in one order: a secret being revealed comes first, then the open
// form, and the ordinary list last, with the footer also putting a pending confirmation before its
// browse hints. Keep the two orders in step, or the keys shown will not match what is on screen.
// Rows and panes are handed on as closures that own copies of their data, so they can be drawn
// later without reading the model again.
constexpr std::string_view kStopped = "webhooks stopped listening · restart the daemon";

// Keeps the first rows that fit: five rows at height 3 become the first three. A negative height
// is raised to 0 before the cast to size_t, where it would otherwise turn into a huge count.
std::vector<std::string> webhooksViewCut(std::vector<std::string> rows, int height) {
  if (static_cast<int>(rows.size()) > height) rows.resize(static_cast<size_t>(std::max(height, 0)));
  return rows;
}

std::vector<std::string> guide(const WebhooksPageModel& page, int width) {
  // This test comes before Mounted because Mounted starts out true; until a load has succeeded it
  // says nothing about the daemon. Loading then tells a load in progress from one that failed and
  // can be retried.
  if (!page.Loaded) {
    return {chrome::FaintStyle().Render(page.Loading ? "  loading webhooks…"
                                                     : "  webhooks did not load · ctrl+r retries")};
  }
  std::vector<std::string> rows;
  auto add = [&rows](std::vector<std::string> more) {
    for (auto& r : more) rows.push_back(std::move(r));
  };
  if (page.Mounted) {
    add(chrome::guideText(width, "Wake a session with a signed request", chrome::BoldStyle()));
    add(chrome::guideText(
        width, "Each hook has its own URL and secret. An accepted delivery wakes its session.",
        chrome::FaintStyle()));
    rows.emplace_back();
    add(chrome::guideStep(
        width, 1, "Add a hook with ctrl+o",
        "Name it and pick the session it wakes. A generated secret is shown once, right "
        "after you add it."));
    add(chrome::guideStep(
        width, 2, "Copy its URL with ctrl+l",
        "The address is on 127.0.0.1; put a tunnel or proxy in front of it for a sender "
        "elsewhere."));
    add(chrome::guideStep(
        width, 3, "Sign every POST",
        "X-Veltra-Signature: sha256=<HMAC-SHA256 of the exact body, hex>, keyed with the "
        "secret."));
    return rows;
  }
  // Reached only once a load has answered that webhooks are not mounted. Adding a hook is put
  // second here because the extension has to be enabled first.
  add(chrome::guideText(width, "Webhooks are off.", chrome::BoldStyle()));
  rows.emplace_back();
  add(chrome::guideText(
      width, "Open /extensions, select webhooks and press enter to turn it on for every session.",
      terminalui::Style()));
  add(chrome::guideText(width, "Come back here to add a hook.", chrome::FaintStyle()));
  return rows;
}

}  // namespace

// Builds the pane for one hook from the arguments alone, so a row can call it again at whatever
// width the pane has. Text that comes from the hook itself goes through chrome::Safe before it is
// styled or measured.
std::vector<std::string> webhookDetails(const webhookEntry& hook, const std::string& label,
                                        int width) {
  std::vector<std::string> lines =
      terminalclient::paneTitle(chrome::Safe(hook.Name), hook.Enabled ? "on" : "off (404)", width);
  auto fact = [&](std::string_view name, std::string_view value) {
    for (auto& r : terminalclient::factRows(name, value, width)) lines.push_back(std::move(r));
  };
  // Address wins over URL. When both are empty there is nothing to post to, so the pane shows the
  // stopped text without the "POST " prefix.
  const std::string& where = !hook.Address.empty() ? hook.Address : hook.URL;
  const std::string url = where.empty() ? std::string(kStopped) : "POST " + chrome::Safe(where);
  // The URL gets the pane width less 13 columns, so 27 at width 40, and at least 1 on a very
  // narrow pane. The cut counts "POST " as part of the text.
  fact("url", terminalui::Truncate(url, std::max(width - 13, 1)));
  fact("wakes", label);
  fact("signature", chrome::Safe(hook.Header) + ": " + chrome::Safe(hook.Prefix) +
                        "<hex HMAC-SHA256 of the body>");
  fact("secret", "stored · ctrl+g makes a new one");
  std::string inbox = hook.Queued == 0 ? std::string("empty")
                                       : fmt::format("{} waiting for the session", hook.Queued);
  // The deferral reason is added whatever the queue holds: with two queued it follows "2 waiting
  // for the session", with none it follows "empty".
  if (!hook.Deferred.empty()) inbox += " · last attempt: " + chrome::Safe(hook.Deferred);
  fact("inbox", inbox);
  return lines;
}

// The row is keyed by ID, so two hooks with the same name stay distinct. The session label serves
// as section heading and also as a search term, which lets the filter find hooks by session.
terminalclient::ListEntry webhookRow(const webhookEntry& hook, const std::string& label) {
  terminalclient::ListEntry e;
  e.key = hook.ID;
  e.section = label;
  e.lead = hook.Enabled ? chrome::SuccessStyle().Render("on") : chrome::FaintStyle().Render("off");
  e.name = chrome::Safe(hook.Name);
  e.desc = hook.URL.empty() ? std::string(kStopped) : chrome::Safe(hook.URL);
  if (hook.Queued > 0) e.tag = chrome::WarningStyle().Render(fmt::format("{} queued", hook.Queued));
  e.search = {label};
  // Captures hook and label by value: the pane may be drawn after Hooks has been replaced by a
  // reload, when a reference would dangle.
  e.detail = [hook, label](int width) { return webhookDetails(hook, label, width); };
  return e;
}

// Picks the one message the footer shows, most urgent first: an error hides "saving…", which hides
// "loading…", which hides a notice. isStatus is always written; it is false for "loading…" and for
// no message, and true for the rest.
std::string WebhooksPageModel::status(bool* isStatus) const {
  *isStatus = true;
  if (!Error.empty()) return chrome::FailureStyle().Render(Error);
  if (Saving) return chrome::BusyStyle().Render("saving…");
  if (Loading) {
    *isStatus = false;
    return chrome::FaintStyle().Render("loading…");
  }
  if (!Notice.empty()) return chrome::SuccessStyle().Render(Notice);
  // Shown only when hooks exist. With an empty list the guide fills the page and already says that
  // webhooks are off.
  if (!Mounted && !Hooks.empty()) {
    return chrome::WarningStyle().Render("Webhooks are not listening · enable them in /extensions");
  }
  *isStatus = false;
  return {};
}

// Chooses the hints for the current mode. The status text is worked out up front, but only the
// reveal and browse modes use it; the form and the confirmation show Error in their own way.
std::string WebhooksPageModel::footer(const chrome::FooterRenderer& render, int width) const {
  width = std::max(width, 1);
  bool isStatus = false;
  const std::string text = status(&isStatus);
  if (Reveal) {
    return render(width, {{.Key = "ctrl+l", .Does = "copy"}, {.Key = "enter", .Does = "done"}},
                  text, isStatus);
  }
  if (Form) {
    std::string out;
    // Error or saving text is stacked on lines above the form's own footer, so the form's hints
    // stay visible. An error wraps at two columns less than the width, one of which goes to the
    // leading space, and it hides the saving line.
    if (!Error.empty()) {
      for (const auto& line : chrome::svWrap(Error, std::max(width - 2, 1), 2)) {
        out += " " + chrome::FailureStyle().Render(line) + "\n";
      }
    } else if (Saving) {
      out += render(width, {}, chrome::BusyStyle().Render("saving…"), true) + "\n";
    }
    return out + Form->footer(render, width);
  }
  if (confirm.Asking()) return confirm.RenderFooter(render, width, Error);
  std::vector<chrome::Hint> hints;
  if (Loaded) {
    // Hints that act on a hook appear only while a row is selected; agent access, adding and
    // refreshing work on an empty list too.
    const bool selected = current() != nullptr;
    if (selected) hints.push_back({.Key = "enter", .Does = "toggle"});
    hints.push_back({.Key = "ctrl+t", .Does = "agent access"});
    hints.push_back({.Key = "ctrl+o", .Does = "add hook"});
    if (selected) {
      hints.push_back({.Key = "ctrl+e", .Does = "edit"});
      hints.push_back({.Key = "ctrl+l", .Does = "copy url"});
      hints.push_back({.Key = "ctrl+d", .Does = "delete"});
      hints.push_back({.Key = "ctrl+g", .Does = "new secret"});
    }
    hints.push_back({.Key = "ctrl+r", .Does = "refresh"});
  } else {
    hints.push_back({.Key = "ctrl+r", .Does = "retry"});
  }
  hints.push_back({.Key = "esc", .Does = "back"});
  return render(width, hints, text, isStatus);
}

// Gives the key hints alone while a confirmation is open, leaving out its question and error; in
// the other modes it is the same as the footer.
std::string WebhooksPageModel::Keys(int width, const chrome::FooterRenderer& render) const {
  if (confirm.Asking()) return render(std::max(width, 1), confirm.Hints(""), "", false);
  return footer(render, width);
}

chrome::Page WebhooksPageModel::PageWithFooter(const chrome::FooterRenderer& render) const {
  const std::string title =
      "✦ " + chrome::GradientText("veltra", true) + " " + chrome::TextStyle().Render("/webhooks");
  const std::string meta =
      chrome::FaintStyle().Render(std::string("agent access ") + (AgentManagement ? "on" : "off"));
  chrome::Page page = listView.frame(title, meta, footer(render, Width));
  // The filter and detail pane are cleared so that only the secret is on screen. The closure holds
  // its own copy of it, so drawing does not depend on Reveal still being set.
  if (Reveal) {
    page.Filter.clear();
    page.Detail = {};
    const webhookSecret secret = *Reveal;
    const std::string wakes = label(secret.Session);
    page.List = [secret, wakes](int, int height) {
      return webhooksViewCut(
          {" " + chrome::BoldStyle().Render("signing secret for " + chrome::Safe(secret.Hook)),
           " " + chrome::FaintStyle().Render("→ " + wakes),
           " " + chrome::WarningStyle().Render("shown only once; copy it now"), "",
           "   " + chrome::BrandStyle().Render(chrome::Safe(secret.Secret))},
          height);
    };
    return page;
  }
  if (Form) {
    page.Filter.clear();
    page.Detail = {};
    page.List = detail::scrolledFormRows(*Form, page.Pick);
    return page;
  }
  // Replaces the empty list with the guide. The text is wrapped here for the page's Width and only
  // cut to height when drawn, which is why the closure ignores the width it is given.
  if (!Loaded || Hooks.empty()) {
    page.Filter.clear();
    page.Detail = {};
    const std::vector<std::string> rows = guide(*this, std::max(Width, 1));
    page.List = [rows](int, int height) { return webhooksViewCut(rows, height); };
  }
  return page;
}

chrome::Page WebhooksPageModel::Page() const { return PageWithFooter(chrome::FooterLine); }

}  // namespace veltra::tuiintegrations
