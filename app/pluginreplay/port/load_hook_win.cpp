// Windows load hook of the plug-in library. Built only on Windows.
#include <windows.h>

// The plug-in keeps no per-thread state, so the per-thread attach and detach
// notifications would only cost time on every thread the host starts.
BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
