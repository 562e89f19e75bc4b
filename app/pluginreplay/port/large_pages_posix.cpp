#include "port/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace port {

void PreferLargePages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // The transparent huge page of x86-64 and of 4 KiB-page ARM; on other page sizes the
  // range is still page-aligned, and the kernel uses what fits.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (last <= first) return;
  // Refused advice (a kernel without transparent huge pages) leaves the buffer as it was.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace port
