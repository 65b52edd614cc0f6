// The notice lines shown above a screen ("Saved.", a failed request) and the
// coloured notice text of a page.
//
// Messages often carry text from the daemon, so they are stripped of escape
// sequences and controls as they enter; what a screen reads back is safe to
// draw.
//
//   chrome::Notices notes;
//   notes.AddNotice("Saved.");
//   notes.AddError(err.Message());
//   for (const chrome::Notice& n : notes.Items) page.Notices.push_back(n.Message);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::chrome {

// Who a notice belongs to: 0 for an ordinary notice; other kinds belong to
// the screen that adds them, which may look them up and remove them again.
using NoticeKind = uint8_t;

struct Notice {
  NoticeKind Kind = 0;
  std::string Message;
  // An error rather than information.
  bool Error = false;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// The notices of a screen, oldest first, with no size limit of their own.
struct Notices {
  std::vector<Notice> Items;

  // Appends the message (escape sequences and controls removed) unless it is
  // empty or a notice of the same kind, text and error flag is already
  // listed; returns whether it was added. Public despite its lower-case
  // name: screens add notices of their own kinds with it.
  bool add(NoticeKind kind, std::string_view message, bool error);
  // add with kind 0.
  bool Add(std::string_view message, bool error);
  bool AddNotice(std::string_view message);
  bool AddError(std::string_view message);
  void Clear();
  // Whether any notice, of any kind, is an error.
  bool HasError() const;
};

// The text (escape sequences and controls removed) in WarningStyle when
// warning is set, else in SuccessStyle.
std::string notice(std::string_view text, bool warning);

}  // namespace veltra::chrome
