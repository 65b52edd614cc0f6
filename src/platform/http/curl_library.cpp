/*
 * Binds libcurl at run time and hands out one table of its functions, shared by the whole process.
 * The first call to either public function opens the library, fills the table and initialises
 * libcurl; later calls read the stored outcome. loadCurl returns a failure as an error, whereas
 * curl aborts on it, so loadCurl must have succeeded before curl is used.
 */
#include "platform/http/detail/curl_library.hpp"

#include <cstdlib>
#include <string>

#include "platform/shared_library.hpp"

namespace veltra::http::detail {

namespace {

constexpr const char* kSoname = "libcurl.so.4";

struct loaded {
  curlLibrary library{};
  Error err;
};

Error resolveAll(void* handle, curlLibrary& l) {
  auto sym = [&](const char* name, auto& slot) {
    return ResolveSymbol(handle, kSoname, name, slot);
  };
  // The braced list is built in full before the loop starts, so a missing symbol does not stop the
  // later lookups; the error returned is the first in list order.
  for (Error err : {sym("curl_global_init", l.global_init),
                    sym("curl_easy_init", l.easy_init),
                    sym("curl_easy_cleanup", l.easy_cleanup),
                    sym("curl_easy_reset", l.easy_reset),
                    sym("curl_easy_setopt", l.easy_setopt),
                    sym("curl_easy_getinfo", l.easy_getinfo),
                    sym("curl_easy_strerror", l.easy_strerror),
                    sym("curl_multi_init", l.multi_init),
                    sym("curl_multi_cleanup", l.multi_cleanup),
                    sym("curl_multi_add_handle", l.multi_add_handle),
                    sym("curl_multi_remove_handle", l.multi_remove_handle),
                    sym("curl_multi_perform", l.multi_perform),
                    sym("curl_multi_poll", l.multi_poll),
                    sym("curl_multi_wakeup", l.multi_wakeup),
                    sym("curl_multi_info_read", l.multi_info_read),
                    sym("curl_multi_strerror", l.multi_strerror),
                    sym("curl_share_init", l.share_init),
                    sym("curl_share_cleanup", l.share_cleanup),
                    sym("curl_share_setopt", l.share_setopt),
                    sym("curl_slist_append", l.slist_append),
                    sym("curl_slist_free_all", l.slist_free_all)}) {
    if (err) return err;
  }
  return {};
}

loaded open() {
  loaded out;
  auto handle = OpenSharedLibrary(kSoname);
  if (!handle.ok()) {
    out.err = handle.error();
    return out;
  }
  out.err = resolveAll(*handle, out.library);
  // Runs only when every symbol resolved, since global_init is itself called through the table.
  if (!out.err && out.library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    out.err = New("cannot initialise libcurl");
  }
  return out;
}

const loaded& library() {
  // Initialised once even when threads race here. A failure is kept too, so a failed load is not
  // retried.
  static const loaded once = open();
  return once;
}

}  // namespace

Result<const curlLibrary*> loadCurl() {
  const loaded& l = library();
  if (l.err) return l.err;
  // Points into the static above, so callers must not free it.
  return &l.library;
}

const curlLibrary& curl() {
  const loaded& l = library();
  if (l.err) std::abort();  // a handle exists only after a successful load
  return l.library;
}

}  // namespace veltra::http::detail
