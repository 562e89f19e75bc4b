// The operating system as the host side sees it: the simulator and the tests load the
// plug-in, find their own folder and start programs through these, never through the
// system's own calls. Paths are UTF-8 on every platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace hostport {

// A loaded dynamic library. Destroying the object does not unload it: reply handlers
// and pool tasks of a plug-in may run its code until the process ends, as in the real
// host, which never unloads a plug-in while its services can still call back.
class Library {
 public:
  // Loads `path` as given (the caller decides what a bare name means). The library's
  // own imports are looked for in its own folder first, as the host does for plug-ins.
  // Null on failure, with the loader's message in `error`.
  static std::unique_ptr<Library> Open(const std::string& path, std::string& error);

  // The exported function of that plain name, or null with the loader's message.
  void* Symbol(const char* name, std::string& error) const;

  // Gives this load back, as a host's unload does (dlclose, FreeLibrary): the system
  // unmaps the library once no load of it is left, unless it pinned itself. The object
  // must not be used afterwards.
  bool Unload();

  // Whether a library of that path is mapped in this process right now. Asking loads
  // nothing and counts as no load.
  static bool IsMapped(const std::string& path);
  // Keeps an already mapped library (named as the loader knows it) mapped for good, as
  // a host keeps the libraries it is built on; false when it is not mapped.
  static bool KeepMapped(const std::string& name);

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_;
};

// A piece of the loader's message for a library file that does not exist.
extern const char* const kMissingLibraryText;

// True when `path` is relative and names no folder ("plugin.dll", not "./plugin.dll").
bool IsBareName(const std::string& path);
// The folder of the running program, without a trailing separator; empty if unknown.
std::string ExecutableFolder();
// The same file without "." and ".." parts; `path` itself when it cannot be resolved.
std::string CanonicalPath(const std::string& path);
bool IsReadableFile(const std::string& path);

// Standard input, output and error carry exactly the bytes read and written: no "\r" is
// added before a "\n" or taken away, and a ^Z ends nothing (Windows' text mode would).
// Call before anything is read or printed.
void UseBinaryStandardStreams();

// A file for data a program writes now and reads back later (text it has no room to
// keep in memory), opened for reading and writing in binary mode. It is gone once
// closed, and where the system can, already while open. Null when none can be made.
std::FILE* OpenTemporaryFile();

// What this process has used so far: CPU time of all its threads (user and system), and
// the peak of its resident memory (the peak working set on Windows), in bytes. Windows
// counts CPU time in clock ticks (about 16 ms): a sum over many intervals is right on
// average, a single short interval reads as 0 or a whole tick.
std::chrono::nanoseconds ProcessCpuTime();
uint64_t PeakMemoryBytes();
// The CPU time of the calling thread so far.
std::chrono::nanoseconds ThreadCpuTime();

struct ProcessRun {
  int exit_code = -1;  // a POSIX signal shows as 128 + its number
  std::string out;
  std::string err;
  uint64_t peak_memory_bytes = 0;  // the program's peak resident memory (since its exec), 0 if unknown
};
// Runs the program argv[0] with the arguments argv[1...], `input` as its standard input
// (empty by default), its standard output and error captured through files (no pipe can
// fill up), and waits.
ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& input = std::string());

}  // namespace hostport
