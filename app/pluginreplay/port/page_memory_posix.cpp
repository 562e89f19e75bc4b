#include "port/page_memory.h"

#include <sys/mman.h>

namespace port {

void* MapPages(std::size_t size) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : data;
}

void UnmapPages(void* data, std::size_t size) { (void)munmap(data, size); }

}  // namespace port
