// The one place that knows which platform we are built for.
//
// Everything the plug-in needs from the operating system is provided here:
//  - PLUGIN_EXPORT marks the library's exported factory; everything else stays hidden.
//  - PLUGIN_INTERFACE marks host interface classes so their type information is shared
//    with the host (dynamic_cast across the library boundary must work).
//  - ZELKUTIL_API marks the utility library's functions (exported by it, imported by us).
//  - port::HostToNet16/32 and port::NetToHost16/32 wrap the sockets library's byte order.
//  - port::LogTextArg is what a wide printf "%s" takes on this platform.
// The rest of the code never tests the platform itself.
#pragma once

#if defined(_WIN32)
#include "port/port_win.h"
#else
#include "port/port_posix.h"
#endif
