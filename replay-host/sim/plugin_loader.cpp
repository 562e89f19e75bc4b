/*
 * Finds the plug-in library, loads it and keeps the address of its factory function, so that
 * Create can make plug-in instances for as long as the loader exists.
 */
#include "sim/plugin_loader.h"

#include <string>

#include "host/zelkutil.h"
#include "hostport/hostport.h"

namespace sim {

std::string PluginLoader::DefaultPluginPath() {
  const std::string folder = hostport::ExecutableFolder();
  if (!folder.empty()) {
    const std::string beside = folder + "/" + REPLAY_PLUGIN_FILE_NAME;
    if (hostport::IsReadableFile(beside)) return beside;
    const std::string built = folder + "/" + REPLAY_PLUGIN_RELATIVE_PATH;
    if (hostport::IsReadableFile(built)) return hostport::CanonicalPath(built);
  }
  return REPLAY_PLUGIN_BUILD_PATH;
}

PluginLoader::PluginLoader(const std::string& path) : path_(path) {
  // The plug-in imports the process-wide utility library; the host has it loaded
  // already (we link it), so the plug-in binds to this very copy.
  static volatile auto keep_zelkutil = &zelkutil::LoadThreadPool;
  (void)keep_zelkutil;

  // The dynamic loader searches its own folders for a name without a slash, so "./" pins a bare
  // name to the current folder; `path_` and the error texts keep the spelling the caller gave.
  const std::string open_path = hostport::IsBareName(path) ? "./" + path : path;
  std::string why;
  library_ = hostport::Library::Open(open_path, why);
  if (library_ == nullptr) throw PluginLoadError("cannot load the plug-in " + path + ": " + why);
  void* symbol = library_->Symbol("CreatePluginReplayInstance", why);
  if (symbol == nullptr) {
    throw PluginLoadError("the plug-in " + path + " has no CreatePluginReplayInstance: " + why);
  }
  factory_ = reinterpret_cast<Factory>(symbol);
}

// Defined here because the header only forward-declares hostport::Library, and unique_ptr needs
// the complete type to destroy it.
PluginLoader::~PluginLoader() = default;

Zelk::IPlugin* PluginLoader::Create() const { return factory_(); }

}  // namespace sim
