/*
 * Turns null results of dlopen and dlsym into errors that name the library; the handle from
 * OpenSharedLibrary is what SharedSymbol searches.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace veltra {

Result<void*> OpenSharedLibrary(const std::string& soname) {
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return New(fmt::format("cannot load {}: {}", soname, why != nullptr ? why : "unknown failure"));
  }
  return handle;
}

Result<void*> SharedSymbol(void* library, const std::string& soname, const std::string& name) {
  void* symbol = ::dlsym(library, name.c_str());
  // A null address counts as a missing symbol, so callers never receive one as success.
  if (symbol == nullptr) return New(fmt::format("cannot load {}: it has no {}", soname, name));
  return symbol;
}

}  // namespace veltra
