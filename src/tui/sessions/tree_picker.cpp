/*
 * Lists a session's checkpoints a page at a time and, after a confirmation, rewinds the session to
 * one or branches from it. Update is the entry point: a key opens a prompt, answers it, turns a
 * page or goes on to the list, and daemon calls run in commands that return their result as a
 * message. Each request's message carries the Generation drawn for it, so an answer to an earlier
 * request is dropped. PageIndex points into Cursors, which remembers where each visited page
 * starts.
 */
#include "tui/sessions/tree_picker.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

#include "daemon/core/errors.hpp"
#include "platform/quote.hpp"
#include "platform/utf8.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/sessions/viewer.hpp"
#include "tui/shared/operation_error.hpp"

namespace veltra::sessions {
namespace {

using cellvane::KeyPressEvent;

constexpr std::string_view noConnection = "daemon connection unavailable";
// Shown after a branch whose outcome is unknown: a second attempt could leave two new sessions
// where one was wanted.
constexpr std::string_view forkUncertain =
    "Branch may have been created; check the session list before branching again.";
// A rewind that may have happened must not be sent again blindly: it would
// rewind further back. The picker reloads instead and says what to check.
constexpr std::string_view rewindUncertain =
    "Rewind may have happened; check the session before rewinding again.";

terminalui::Cmd treePickerSend(terminalui::Msg msg) {
  return [msg = std::move(msg)]() -> terminalui::Msg { return msg; };
}

// Format characters (CF) count as blank too, so the zero-width joiner inside a joined emoji
// becomes a space in previewText and the parts show as separate symbols.
bool blankRune(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// The first n runes of text.
std::string runePrefix(std::string_view text, size_t n, size_t* total) {
  // cut starts as the whole length, so a text of n runes or fewer comes back unshortened. The loop
  // runs on past the cut because the caller also wants the total.
  size_t count = 0, cut = text.size();
  for (size_t i = 0; i < text.size();) {
    if (count == n) cut = i;
    DecodedRune d = DecodeRune(text.substr(i));
    i += std::max<size_t>(d.width, 1);
    ++count;
  }
  if (total) *total = count;
  return std::string(text.substr(0, cut));
}

std::string quotedPreview(std::string_view preview) {
  std::string text = previewText(preview);
  size_t total = 0;
  std::string head = runePrefix(text, 95, &total);
  // The limit is 96 runes with the ellipsis counted: a text of 96 stays whole, one of 97 becomes
  // its first 95 and "…".
  return total > 96 ? head + "…" : text;
}

// Tells a request that may have taken effect from one that failed. Update reloads after the first
// and keeps the second as ForkError on the prompt.
bool uncertain(const Error& err) { return As<daemon::UncertainOutcomeError>(err) != nullptr; }

}  // namespace

std::string previewText(std::string_view preview) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < preview.size();) {
    DecodedRune d = DecodeRune(preview.substr(i));
    size_t w = std::max<size_t>(d.width, 1);
    if (blankRune(d.rune)) {
      blank = true;
    } else {
      // A pending blank is written just before the next visible rune, and not while out is empty.
      // Blanks at either end vanish and a run inside shrinks to one: "\n a\t\tb " gives "a b".
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out.append(preview.substr(i, w));
    }
    i += w;
  }
  return out.empty() ? "(empty)" : out;
}

// Loading is set although no request runs yet: the caller has to run the command from Init, whose
// message carries the Generation drawn here. Until it is answered, key ignores everything but the
// leaving keys.
TreePickerModel NewTreePickerModel(std::shared_ptr<daemon::Connection> conn,
                                   std::string sessionID) {
  TreePickerModel m;
  m.input = terminalclient::newFilter("find a checkpoint");
  m.Conn = std::move(conn);
  m.SessionID = std::move(sessionID);
  m.Generation = chrome::nextPageGeneration();
  m.Loading = true;
  return m;
}

void TreePickerModel::SetSize(int width, int height) {
  // Both bases take the size. This call must stay qualified, since a plain SetSize would name this
  // method and recurse.
  PageStatus::SetSize(width, height);
  setSize(width, height);
}

terminalui::Cmd TreePickerModel::Init() const { return loadTreeCmd(0); }

terminalui::Cmd TreePickerModel::loadTreeCmd(int64_t cursor) const {
  // Captures copies and a shared pointer instead of this, so the command can run while the model
  // changes, and the connection lives as long as the command does.
  return [conn = Conn, gen = Generation, id = SessionID, cursor]() -> terminalui::Msg {
    treeLoadedMsg msg;
    msg.Gen = gen;
    if (!conn) {
      msg.Err = New(std::string(noConnection));
      return msg;
    }
    Result<daemon::SessionTreePage> page =
        daemon::GetSessionTree(Context::Background(), conn.get(), id, cursor, treePageSize);
    if (!page.ok()) {
      msg.Err = page.error();
      return msg;
    }
    msg.NextCursor = page->NextAfter;
    msg.Items = std::move(page->Checkpoints);
    msg.HasMore = page->More;
    return msg;
  };
}

// Callers set PageIndex first and pass that page's cursor. The new Generation outdates any answer
// still on its way. Uncertain is left alone, so a warning set just before a reload is still there
// when the new rows arrive.
terminalui::Cmd TreePickerModel::reload(int64_t cursor) {
  Loading = true;
  Error.clear();
  Generation = chrome::nextPageGeneration();
  return loadTreeCmd(cursor);
}

// Looks the row up by ID, as a filtered list's positions need not match those in Checkpoints. The
// pointer is invalid once setCheckpoints replaces the vector, which is why fork and rewind copy
// the ID into their commands.
const daemon::TreeCheckpoint* TreePickerModel::current() const {
  const terminalclient::ListEntry* entry = highlighted();
  if (!entry) return nullptr;
  for (const auto& c : Checkpoints)
    if (c.ID == entry->key) return &c;
  return nullptr;
}

void TreePickerModel::setCheckpoints(std::vector<daemon::TreeCheckpoint> items) {
  Checkpoints = std::move(items);
  std::vector<terminalclient::ListEntry> entries;
  entries.reserve(Checkpoints.size());
  // Copied because the detail closures outlive this call. The note is fixed when the rows are
  // built, so ForkOnly has to be set before a page arrives.
  bool forkOnly = ForkOnly;
  for (const auto& c : Checkpoints) {
    terminalclient::ListEntry e;
    e.key = c.ID;
    e.lead = chrome::FaintStyle().Render(sessionText(c.Type));
    e.name = previewText(c.Preview);
    e.search = {c.Type};
    e.detail = [name = e.name, type = c.Type, forkOnly](int w) {
      std::vector<std::string> lines = terminalclient::paneTitle(name, "", w);
      for (auto& l : terminalclient::factRows("type", sessionText(type), w)) lines.push_back(l);
      lines.emplace_back();
      std::string_view note =
          forkOnly ? "This creates a new session with a fresh Python namespace. Workspace files "
                     "stay unchanged."
                   : "Everything from this message on moves to an archived session, and the "
                     "message returns to the composer. Workspace files and the Python namespace "
                     "are not rewound.";
      for (auto& l : terminalclient::paneNote(note, w)) lines.push_back(l);
      return lines;
    };
    entries.push_back(std::move(e));
  }
  setRows(std::move(entries));
}

// Opens the prompt; nothing is sent until confirmKey gets a yes. The word passed to Ask is what
// confirmKey compares with confirm.What, and the ID is what fork and rewind compare with
// confirm.Target, so these must stay in step.
void TreePickerModel::askCheckpointAction(std::string_view name) {
  const daemon::TreeCheckpoint* c = current();
  if (!c) return;
  // With ForkOnly, enter means branch, and both ctrl+s and ctrl+g do nothing.
  if (ForkOnly && name != "enter") return;
  ForkError.clear();
  Uncertain.clear();
  std::string quoted = quotedPreview(c->Preview);
  if (name == "ctrl+g" || ForkOnly) {
    confirm.Ask("branch", c->ID, "branch",
                fmt::format("Branch after {} · {}?", sessionText(c->Type), quoted));
  } else if (name == "ctrl+s") {
    confirm.Ask("summary", c->ID, "summary",
                fmt::format("Rewind to before {} and summarize what you leave?", Quote(quoted)));
  } else {
    confirm.Ask(
        "rewind", c->ID, "rewind",
        fmt::format("Rewind to before {}? Everything after it moves to an archived session.",
                    Quote(quoted)));
  }
}

// The prompt names one checkpoint. If the highlight has since moved or vanished, the prompt is
// dropped instead of branching from a checkpoint the user was not asked about.
terminalui::Cmd TreePickerModel::fork() {
  const daemon::TreeCheckpoint* c = current();
  if (!c || c->ID != confirm.Target) {
    confirm.Dismiss();
    return nullptr;
  }
  // While this is set, key and footer pass over the prompt, and input other than leaving is
  // ignored until the answer arrives.
  Forking = true;
  ForkError.clear();
  Error.clear();
  Generation = chrome::nextPageGeneration();
  return [conn = Conn, gen = Generation, id = SessionID, target = c->ID]() -> terminalui::Msg {
    treeForkedMsg msg;
    msg.Gen = gen;
    if (!conn) {
      msg.Err = New(std::string(noConnection));
      return msg;
    }
    Result<daemon::Session> s = daemon::ForkSession(Context::Background(), conn.get(), id, target);
    if (s.ok())
      msg.Session = std::move(s).value();
    else
      msg.Err = s.error();
    return msg;
  };
}

// Checks the target as fork does. The daemon call is the same with or without a summary;
// Summarizing merely picks the footer's wording.
terminalui::Cmd TreePickerModel::rewind(bool summarize) {
  const daemon::TreeCheckpoint* c = current();
  if (!c || c->ID != confirm.Target) {
    confirm.Dismiss();
    return nullptr;
  }
  Rewinding = true;
  Summarizing = summarize;
  Generation = chrome::nextPageGeneration();
  return [conn = Conn, gen = Generation, id = SessionID, target = c->ID,
          summarize]() -> terminalui::Msg {
    treeRewoundMsg msg;
    msg.Gen = gen;
    if (!conn) {
      msg.Err = New(std::string(noConnection));
      return msg;
    }
    Result<daemon::RewindOutcome> out =
        daemon::RewindSession(Context::Background(), conn.get(), id, target, summarize);
    if (out.ok())
      msg.Outcome = std::move(out).value();
    else
      msg.Err = out.error();
    return msg;
  };
}

terminalui::Cmd TreePickerModel::confirmKey(const KeyPressEvent& k) {
  bool yes = confirm.Key(k);
  if (yes) {
    if (confirm.What == "branch") return fork();
    return rewind(confirm.What == "summary");
  }
  // A key that closed the prompt also drops the old failure; one that left it open keeps the error
  // visible.
  if (!confirm.Asking()) ForkError.clear();
  return nullptr;
}

// The order of tests matters. An open prompt takes every key, so esc goes to it and does not leave
// the picker. Once a request runs, the leaving keys work again and the others are ignored. Leaving
// does not stop the daemon call, which may still take effect.
terminalui::Cmd TreePickerModel::key(const KeyPressEvent& k) {
  if (confirm.Asking() && !Forking && !Rewinding) return confirmKey(k);
  std::string name = k.String();
  if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") return treePickerSend(TreeCancelMsg{});
  if (Forking || Rewinding || Loading) return nullptr;
  if (name == "enter" || name == "ctrl+s" || name == "ctrl+g") {
    askCheckpointAction(name);
    return nullptr;
  }
  // PageIndex moves before its page has loaded, so after a failed load this retries the page that
  // was asked for.
  if (name == "ctrl+r") return reload(Cursors[static_cast<size_t>(PageIndex)]);
  // Turns the page from the last row shown; higher up, pgdown falls through to the list. With no
  // rows the bound is -1, so a cursor at 0 passes.
  if (name == "pgdown" && HasMore && NextCursor && Cursor >= static_cast<int>(shown.size()) - 1) {
    // Forgets the cursors past the current page before adding the next. Back on page index 1 with
    // {0, 50, 100}, the list shrinks to {0, 50} and gains NextCursor, so PageIndex 2 points at its
    // last entry.
    Cursors.resize(static_cast<size_t>(PageIndex) + 1);
    Cursors.push_back(*NextCursor);
    ++PageIndex;
    return reload(*NextCursor);
  }
  if (name == "pgup" && PageIndex > 0 && Cursor == 0) {
    --PageIndex;
    return reload(Cursors[static_cast<size_t>(PageIndex)]);
  }
  return update(k);
}

terminalui::Cmd TreePickerModel::Update(const terminalui::Msg& msg) {
  if (const auto* loaded = msg.As<treeLoadedMsg>()) {
    if (!settle(loaded->Gen, loaded->Err, Loading)) return nullptr;
    setCheckpoints(loaded->Items);
    NextCursor = loaded->NextCursor;
    HasMore = loaded->HasMore;
    ForkError.clear();
    // The rows the prompt was asked about have been replaced, so it goes with them.
    confirm.Dismiss();
    Error.clear();
    return nullptr;
  }
  if (const auto* rewound = msg.As<treeRewoundMsg>()) {
    // Tested before the flags are touched, so an outdated answer cannot end the busy state of a
    // newer request.
    if (rewound->Gen != Generation) return nullptr;
    Rewinding = Summarizing = false;
    if (!rewound->Err) return treePickerSend(TreeRewindSuccessMsg{rewound->Outcome, rewound->Gen});
    if (uncertain(rewound->Err)) {
      // Offering "retry" could rewind twice: reload what is there now.
      confirm.Dismiss();
      Uncertain = std::string(rewindUncertain);
      return reload(Cursors[static_cast<size_t>(PageIndex)]);
    }
    ForkError = tuishared::OperationError(rewound->Err, "", rewindUncertain);
    confirm.Failed = true;
    return nullptr;
  }
  if (const auto* forked = msg.As<treeForkedMsg>()) {
    if (forked->Gen != Generation) return nullptr;
    Forking = false;
    if (!forked->Err) return treePickerSend(TreeForkSuccessMsg{forked->Session, forked->Gen});
    if (uncertain(forked->Err)) {
      confirm.Dismiss();
      Uncertain = std::string(forkUncertain);
      return reload(Cursors[static_cast<size_t>(PageIndex)]);
    }
    ForkError = tuishared::OperationError(forked->Err, "", forkUncertain);
    confirm.Failed = true;
    return nullptr;
  }
  if (const auto* k = msg.As<KeyPressEvent>()) return key(*k);
  return update(msg);
}

std::string TreePickerModel::footer(const chrome::FooterRenderer& renderer, int width) const {
  // A prompt waiting for an answer owns the whole line, ForkError included. Once its request runs,
  // the usual hints return with a busy status.
  if (confirm.Asking() && !Forking && !Rewinding)
    return confirm.RenderFooter(renderer, width, ForkError);
  std::vector<chrome::Hint> hints;
  if (!Error.empty()) {
    hints = {{.Key = "ctrl+r", .Does = "retry"}, {.Key = "esc", .Does = "back"}};
  } else if (ForkOnly) {
    hints = {{.Key = "up down", .Does = "select"},
             {.Key = "enter", .Does = "branch"},
             {.Key = "esc", .Does = "back"},
             {.Key = "pgup pgdown", .Does = "page"},
             {.Key = "ctrl+r", .Does = "refresh"}};
  } else {
    hints = {{.Key = "up down", .Does = "select"},
             {.Key = "enter", .Does = "rewind"},
             {.Key = "ctrl+s", .Does = "rewind + summarize"},
             {.Key = "ctrl+g", .Does = "fork"},
             {.Key = "esc", .Does = "back"},
             {.Key = "pgup pgdown", .Does = "page"},
             {.Key = "ctrl+r", .Does = "refresh"}};
  }
  std::string status;
  bool keep = true;
  // The first state that holds wins. After a rewind of unknown outcome the reload shows "loading…"
  // and then the Uncertain warning; if that load fails, its error hides the warning.
  if (Forking) {
    status = chrome::BusyStyle().Render("forking…");
  } else if (Rewinding) {
    status = chrome::BusyStyle().Render(Summarizing ? "summarizing…" : "rewinding…");
  } else if (Loading) {
    status = chrome::FaintStyle().Render("loading…");
    keep = false;
  } else if (!Error.empty()) {
    status = chrome::FailureStyle().Render(Error);
  } else if (!Uncertain.empty()) {
    status = chrome::WarningStyle().Render(Uncertain);
  }
  return renderer(width, hints, status, keep && !status.empty());
}

// Unlike footer, this keeps the prompt's hints while its request is running.
std::string TreePickerModel::Keys(int width, const chrome::FooterRenderer& renderer) const {
  if (!confirm.Asking()) return footer(renderer, width);
  return renderer(width, confirm.Hints(ForkError), "", false);
}

chrome::Page TreePickerModel::PageWithFooter(const chrome::FooterRenderer& renderer) {
  std::string title = chrome::GradientText("✦ veltra", true) + " " +
                      chrome::TextStyle().Render(ForkOnly ? "/fork" : "/tree");
  std::string meta = chrome::FaintStyle().Render(ForkOnly ? "branch history" : "rewind history");
  std::string empty = ForkOnly ? "no checkpoints to branch from" : "no checkpoints to rewind to";
  // The last assignment wins, so a load error replaces the other texts. Empty is set before frame
  // builds the page from this model.
  if (Loading) empty = "loading history…";
  if (!Error.empty()) empty = "could not load history";
  Empty = empty;
  // The page's rows refer to the view it is framed from: this model.
  chrome::Page page = frame(title, meta, footer(renderer, std::max(Width, 1)));
  if (Error.empty()) {
    page.Summary = chrome::FaintStyle().Render(
        ForkOnly ? "this creates a new session with a fresh Python namespace"
                 : "everything from this message on moves to an archived "
                   "session");
  }
  return page;
}

chrome::Page TreePickerModel::Page() { return PageWithFooter(chrome::FooterLine); }

}  // namespace veltra::sessions
