// Memory straight from the system, in whole pages, for the few blocks the plug-in keeps
// between answers (json/text_blocks.h). The C library's allocator never sees them: a
// block it handed out and never got back would keep it from learning the sizes the
// plug-in frees, and so from serving the plug-in's other large blocks from its heap.
#pragma once

#include <cstddef>

namespace port {

// `size` bytes of fresh pages, readable and writable, or null when the system refuses.
void* MapPages(std::size_t size);

// Gives back a block MapPages returned, of the size it was asked for.
void UnmapPages(void* data, std::size_t size);

}  // namespace port
