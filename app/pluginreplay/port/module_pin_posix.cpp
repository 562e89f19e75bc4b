// POSIX: the loader reopens the library that holds this code, without loading anything
// (RTLD_NOLOAD), and marks it never to be unloaded (RTLD_NODELETE). The handle is kept
// on purpose: it is the reference that a host's dlclose can never take away.
#include <dlfcn.h>

#include "port/module_pin.h"

namespace port {
namespace {
// Any object of this module names it to dladdr.
const char kModuleAnchor = 0;
}  // namespace

bool PinOwnModule() {
  Dl_info info{};
  if (dladdr(&kModuleAnchor, &info) == 0 || info.dli_fname == nullptr) return false;
  return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace port
