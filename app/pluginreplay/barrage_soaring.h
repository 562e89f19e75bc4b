// How a barrage-soaring moment shows in a highlight list: what the plug-in writes for a
// merged moment, and what whoever reads the answers (the host simulator) tells it by.
#pragma once

#include <cstdint>

namespace replay {

// The highlight type of a merged barrage-soaring moment; the service's own are 0 and 1.
inline constexpr int32_t kBarrageSoaringType = 1001;

// "弹幕飙升": barrage soaring, the event name of a merged moment.
inline constexpr char kBarrageSoaringEventName[] = "\xE5\xBC\xB9\xE5\xB9\x95\xE9\xA3\x99\xE5\x8D\x87";

}  // namespace replay
