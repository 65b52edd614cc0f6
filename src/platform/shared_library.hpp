// Libraries opened when they are first needed rather than when the program
// starts. A command line starts often and briefly; what a run never uses
// (the HTTP stack for --help, libcrypto for a refused flag) should cost it
// nothing.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace veltra {

// dlopen of soname (RTLD_NOW | RTLD_LOCAL); never closed, since what it
// hands out may be used until the process ends.
Result<void*> OpenSharedLibrary(const std::string& soname);
// The address of name in an opened library; an error naming the symbol.
Result<void*> SharedSymbol(void* library, const std::string& soname, const std::string& name);

// SharedSymbol into a typed function pointer.
template <typename F>
Error ResolveSymbol(void* library, const std::string& soname, const std::string& name, F& slot) {
  auto found = SharedSymbol(library, soname, name);
  if (!found.ok()) return found.error();
  slot = reinterpret_cast<F>(*found);
  return {};
}

}  // namespace veltra
