// The loadable library's own translation unit. Everything it exports, the factory
// CreatePluginReplayInstance, comes from the core library linked in whole; the Windows
// load hook is added beside this file on Windows only.
#include "host/plugin.h"
