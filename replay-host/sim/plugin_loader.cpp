#include "sim/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/zelkutil.h"

namespace sim {

namespace {

bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// The same file without "..", so reports show where the plug-in really is.
std::string Canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  free(resolved);
  return out;
}

std::string ExecutableFolder() {
  std::vector<char> buffer(PATH_MAX + 1, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (n <= 0) return {};
  std::string exe(buffer.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

std::string PluginLoader::DefaultPluginPath() {
  const std::string folder = ExecutableFolder();
  if (!folder.empty()) {
    const std::string beside = folder + "/" + REPLAY_PLUGIN_FILE_NAME;
    if (Exists(beside)) return beside;
    const std::string built = folder + "/" + REPLAY_PLUGIN_RELATIVE_PATH;
    if (Exists(built)) return Canonical(built);
  }
  return REPLAY_PLUGIN_BUILD_PATH;
}

PluginLoader::PluginLoader(const std::string& path) : path_(path) {
  // The plug-in imports the process-wide utility library; the host has it loaded
  // already (we link it), so the plug-in binds to this very copy.
  static volatile auto keep_zelkutil = &zelkutil::LoadThreadPool;
  (void)keep_zelkutil;

  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  handle_ = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw PluginLoadError("cannot load the plug-in " + path + ": " + (why != nullptr ? why : "unknown error"));
  }
  dlerror();
  void* symbol = dlsym(handle_, "CreatePluginReplayInstance");
  if (symbol == nullptr) {
    const char* error = dlerror();
    const std::string why = error != nullptr ? error : "the symbol is null";
    dlclose(handle_);
    throw PluginLoadError("the plug-in " + path + " has no CreatePluginReplayInstance: " + why);
  }
  factory_ = reinterpret_cast<Factory>(symbol);
}

Zelk::IPlugin* PluginLoader::Create() const { return factory_(); }

}  // namespace sim
