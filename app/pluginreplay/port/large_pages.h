// Asking the system to back one large buffer with large pages.
//
// A text of tens of megabytes is written into memory the allocator has just mapped, and
// every 4 KiB page of it then costs a fault on first touch: on a virtual machine those
// faults took half the time of writing the text. Large pages take one fault per 2 MiB.
#pragma once

#include <cstddef>

namespace port {

// Advice, never a requirement: where the system has no such advice (or declines it),
// nothing changes. Only the whole large pages inside [data, data + size) are advised,
// so memory around the buffer is left as it is. Meant for a buffer about to be written
// through from start to end; a sparsely touched one would hold more memory than it uses.
void PreferLargePages(void* data, std::size_t size);

}  // namespace port
