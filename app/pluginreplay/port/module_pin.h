// Keeping the plug-in's own code mapped for the rest of the process.
//
// Work of the plug-in outlives the calls that started it: a pool worker woken by the
// last reply still merges, serialises and destroys what its task held, and the host
// cannot see when that ends. So once started, the library makes itself impossible to
// unload; the host's unload then only drops the host's own reference.
#pragma once

namespace port {

// Pins the module that contains this code (the plug-in library, or the program the
// core is linked into). Returns whether the pin is in place; calling it again is
// harmless. The pin is never undone.
bool PinOwnModule();

}  // namespace port
