// Byte order through the sockets library, out of line so that <winsock2.h> stays here.
#include <winsock2.h>

#include "port/port.h"

namespace port {

uint16_t HostToNet16(uint16_t v) { return htons(v); }
uint32_t HostToNet32(uint32_t v) { return htonl(v); }
uint16_t NetToHost16(uint16_t v) { return ntohs(v); }
uint32_t NetToHost32(uint32_t v) { return ntohl(v); }

}  // namespace port
