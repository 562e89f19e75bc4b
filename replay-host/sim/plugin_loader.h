// Loads the plug-in the way the host does: by path with the dynamic loader, then the
// factory CreatePluginReplayInstance by its plain name. Nothing else of the library is
// touched; the plug-in is driven only through Zelk::IPlugin and Zelk::IMessageHandler.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "host/plugin.h"

namespace hostport {
class Library;
}

namespace sim {

// The library could not be loaded, or lacks the factory. what() names the path and
// carries the loader's own message.
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PluginLoader {
 public:
  // The plug-in built beside this program: next to the executable, then where the build
  // puts it relative to the executable, then the build-time path. Returns the first that
  // exists (or the build-time path when none does).
  static std::string DefaultPluginPath();

  // Loads `path` (a bare file name is taken relative to the current folder, never
  // searched for). Raises PluginLoadError.
  explicit PluginLoader(const std::string& path);
  // Keeps the library loaded: reply handlers and pool tasks of the plug-in may run its
  // code until the process ends, as in the real host, which never unloads a plug-in
  // while its services can still call back.
  ~PluginLoader();

  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // A new plug-in manager from the factory; the caller ends it with Release().
  Zelk::IPlugin* Create() const;
  const std::string& path() const { return path_; }

 private:
  using Factory = Zelk::IPlugin* (*)();
  std::string path_;
  std::unique_ptr<hostport::Library> library_;  // the library itself stays loaded
  Factory factory_ = nullptr;
};

}  // namespace sim
