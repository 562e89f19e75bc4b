#include "port/page_memory.h"

#include <windows.h>

namespace port {

void* MapPages(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// MEM_RELEASE frees the whole reservation and takes no size.
void UnmapPages(void* data, std::size_t /*size*/) { (void)VirtualFree(data, 0, MEM_RELEASE); }

}  // namespace port
