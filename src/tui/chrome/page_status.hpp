// The load and save status that page models embed, and the process-wide
// numbering of their requests.
//
// A page takes a fresh generation for every request it sends and accepts a
// reply only through settle, so that a reply to a request the page has since
// replaced (a reload, a new filter) changes nothing:
//
//   status.Generation = chrome::nextPageGeneration();
//   status.Loading = true;
//   ... later, with the reply:
//   if (status.settle(reply.Generation, reply.Err, status.Loading)) show(reply);
//
// The pages of the client embed it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace veltra::chrome {

// The next number of one counter shared by every page of the process, so
// generations never repeat across pages. Safe from any thread.
int64_t nextPageGeneration();

struct PageStatus {
  // The text of the last failure, shown by the page.
  std::string Error;
  // The page's last information text ("Saved.").
  std::string Notice;
  int Width = 0;
  int Height = 0;
  // The number of the page's current request; replies of other generations
  // are stale.
  int64_t Generation = 0;
  bool Loading = false;
  bool Saving = false;

  void SetSize(int width, int height);

  // True only for a successful reply of the current generation. For the
  // current generation busy (Loading, Saving or a page's own flag) is
  // cleared, and an error's text (escape sequences and controls removed) is
  // stored in Error; Error is left as it was on success. A reply of another
  // generation changes nothing.
  bool settle(int64_t generation, const veltra::Error& err, bool& busy);
};

// A status that is loading under a fresh generation.
PageStatus newPageStatus();

}  // namespace veltra::chrome
