// The shared library's translation unit: the factory lives in plugin-replay.cpp inside
// the core library; this reference keeps the linker from dropping it.
#include "host/plugin.h"

namespace {
[[maybe_unused]] Zelk::IPlugin* (*const kFactory)() = &CreatePluginReplayInstance;
}  // namespace
