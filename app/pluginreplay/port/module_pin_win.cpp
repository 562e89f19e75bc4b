// Windows: the loader takes a reference to the module that holds this code and pins it
// (GET_MODULE_HANDLE_EX_FLAG_PIN): it then stays loaded until the process ends, whatever
// FreeLibrary calls follow. No handle needs keeping.
#include <windows.h>

#include "port/module_pin.h"

namespace port {
namespace {
// Any object of this module names it to the loader.
const char kModuleAnchor = 0;
}  // namespace

bool PinOwnModule() {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module) != FALSE;
}

}  // namespace port
