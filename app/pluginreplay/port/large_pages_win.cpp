#include "port/large_pages.h"

namespace port {

// Large pages on Windows need the lock-pages privilege and an allocation of their own
// (VirtualAlloc with MEM_LARGE_PAGES); an ordinary heap block cannot be advised later.
void PreferLargePages(void* data, std::size_t size) {
  (void)data;
  (void)size;
}

}  // namespace port
