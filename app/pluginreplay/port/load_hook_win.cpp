// Windows load hook of the plug-in library. Built only on Windows.
#include <windows.h>

// The plug-in keeps no per-thread state, so the per-thread attach and detach
// notifications would only cost time on every thread the host starts. The call is
// refused for a DLL with static thread-local storage: with the Microsoft compiler that
// means any `thread_local` in the plug-in, so there is none. A mingw-w64 DLL always has
// a TLS directory (its runtime registers TLS callbacks), so there the call returns
// FALSE whatever the code does; the notifications then simply keep coming, which is
// harmless, and the hook still reports success.
BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
