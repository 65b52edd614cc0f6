// libcurl, opened on the first request rather than when the program starts.
// Debian's libcurl brings some thirty further shared libraries with it;
// loading them costs every program start about ten milliseconds, which a
// program that answers --help or refuses a flag never needs to pay.
#pragma once

#include <curl/curl.h>

#include "platform/error.hpp"

namespace veltra::http::detail {

// The entry points the client calls, resolved once from libcurl.so.4.
struct curlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Opens libcurl and runs its global initialisation, once per process; later
// calls return the same library, or the same failure ("cannot load
// libcurl.so.4: ...").
Result<const curlLibrary*> loadCurl();

// The library loadCurl opened. Only for code that runs after a successful
// loadCurl (every handle the client holds was made through it).
const curlLibrary& curl();

}  // namespace veltra::http::detail
