// The cursor walker: reads a list that the daemon hands out in pages linked
// by an opaque "next" cursor, and stops a daemon that gives back a cursor it
// has already given (which would otherwise loop for ever). Every paged read
// of the daemon packages (models, hosts, catalogs, content batches, ...) walks its
// pages through walkPages; the session list follows the same rules with the
// next page read ahead (session_list.cpp).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "daemon/core/rpc/errors.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The opaque cursor of a page; absent for the first page, and as a page's
// next cursor on the last page.
using pageCursor = std::optional<std::string>;

// One fetched page and the cursor of the page after it.
template <typename Page>
struct fetchedPage {
  Page page;
  pageCursor next;  // absent (or null on the wire) on the last page
};

// Walks the pages: fetch is called with the current cursor (absent first)
// and returns the page with its next cursor; visit sees every page in order.
// A fetch or visit error ends the walk and is returned unchanged. A next
// cursor that was already handed out during this walk ends it with the field
// error of label ("<label>: required field is missing or invalid"), after the
// page that repeated it has been visited. There is no limit on pages; each
// fetch asks for its own page size.
//
//   Error err = walkPages<protocol::ModelPage>(
//       [&](const pageCursor& cursor) -> Result<fetchedPage<protocol::ModelPage>> { ... },
//       [&](protocol::ModelPage& page) -> Error { ... }, "model page cursor");
template <typename Page, typename Fetch, typename Visit>
requires std::is_invocable_r_v<Result<fetchedPage<Page>>, Fetch&, const pageCursor&>&&
    std::is_invocable_r_v<Error, Visit&, Page&>
        Error walkPages(Fetch&& fetch, Visit&& visit, std::string_view label) {
  std::set<std::string, std::less<>> seen;
  pageCursor cursor;
  for (;;) {
    Result<fetchedPage<Page>> got = fetch(std::as_const(cursor));
    if (!got.ok()) return got.error();
    fetchedPage<Page>& fetched = *got;
    if (Error err = visit(fetched.page)) return err;
    if (!fetched.next) return {};
    if (!seen.insert(*fetched.next).second) return newResponseFieldError(std::string(label));
    cursor = std::move(fetched.next);
  }
}

}  // namespace veltra::daemon
