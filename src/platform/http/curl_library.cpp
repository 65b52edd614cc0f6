#include "platform/http/detail/curl_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace veltra::http::detail {

namespace {

struct loaded {
  curlLibrary library{};
  Error err;
};

template <typename F>
bool resolve(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

loaded open() {
  loaded out;
  // RTLD_LOCAL keeps libcurl's symbols to these pointers; the library is
  // never closed, since handles may live until the process ends.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    out.err = New(fmt::format("load libcurl: {}", why != nullptr ? why : "unknown failure"));
    return out;
  }
  curlLibrary& l = out.library;
  std::string missing;
  resolve(handle, "curl_global_init", l.global_init, missing);
  resolve(handle, "curl_easy_init", l.easy_init, missing);
  resolve(handle, "curl_easy_cleanup", l.easy_cleanup, missing);
  resolve(handle, "curl_easy_reset", l.easy_reset, missing);
  resolve(handle, "curl_easy_setopt", l.easy_setopt, missing);
  resolve(handle, "curl_easy_getinfo", l.easy_getinfo, missing);
  resolve(handle, "curl_easy_strerror", l.easy_strerror, missing);
  resolve(handle, "curl_multi_init", l.multi_init, missing);
  resolve(handle, "curl_multi_cleanup", l.multi_cleanup, missing);
  resolve(handle, "curl_multi_add_handle", l.multi_add_handle, missing);
  resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle, missing);
  resolve(handle, "curl_multi_perform", l.multi_perform, missing);
  resolve(handle, "curl_multi_poll", l.multi_poll, missing);
  resolve(handle, "curl_multi_wakeup", l.multi_wakeup, missing);
  resolve(handle, "curl_multi_info_read", l.multi_info_read, missing);
  resolve(handle, "curl_multi_strerror", l.multi_strerror, missing);
  resolve(handle, "curl_share_init", l.share_init, missing);
  resolve(handle, "curl_share_cleanup", l.share_cleanup, missing);
  resolve(handle, "curl_share_setopt", l.share_setopt, missing);
  resolve(handle, "curl_slist_append", l.slist_append, missing);
  resolve(handle, "curl_slist_free_all", l.slist_free_all, missing);
  if (!missing.empty()) {
    out.err = New(fmt::format("load libcurl: libcurl.so.4 has no {}", missing));
    return out;
  }
  if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    out.err = New("load libcurl: cannot initialise libcurl");
  return out;
}

const loaded& library() {
  static const loaded once = open();
  return once;
}

}  // namespace

Result<const curlLibrary*> loadCurl() {
  const loaded& l = library();
  if (l.err) return l.err;
  return &l.library;
}

const curlLibrary& curl() {
  const loaded& l = library();
  if (l.err) std::abort();  // a handle exists only after a successful load
  return l.library;
}

}  // namespace veltra::http::detail
