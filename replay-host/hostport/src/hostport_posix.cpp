#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "hostport/hostport.h"

namespace hostport {

const char* const kMissingLibraryText = "No such file or directory";

std::unique_ptr<Library> Library::Open(const std::string& path, std::string& error) {
  // Clears an older error, so that the text read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "unknown error";
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle));
}

void* Library::Symbol(const char* name, std::string& error) const {
  dlerror();
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    // dlsym can also give null for a symbol that exists; dlerror then has no text.
    error = why != nullptr ? why : "the symbol is null";
  }
  return symbol;
}

bool Library::Unload() { return dlclose(handle_) == 0; }

bool Library::IsMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  // RTLD_NOLOAD still took a reference, which would otherwise keep the library mapped.
  dlclose(handle);
  return true;
}

// The extra reference is never given back.
bool Library::KeepMapped(const std::string& name) {
  return dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD) != nullptr;
}

bool IsBareName(const std::string& path) { return path.find('/') == std::string::npos; }

std::string ExecutableFolder() {
  char buffer[PATH_MAX + 1] = {};
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  // readlink writes no terminator, so the length must come from n.
  const std::string exe(buffer, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string CanonicalPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  free(resolved);
  return out;
}

bool IsReadableFile(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

void UseBinaryStandardStreams() {}

// Unlinked at once: nothing is left behind, whatever way the process ends.
std::FILE* OpenTemporaryFile() { return std::tmpfile(); }

namespace {

std::chrono::nanoseconds ClockTime(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// ru_maxrss is in kibibytes on Linux and in bytes on macOS.
uint64_t MaxRssBytes(const rusage& usage) {
#if defined(__APPLE__)
  return static_cast<uint64_t>(usage.ru_maxrss);
#else
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
#endif
}

// The peak resident memory of a live process as Linux keeps it for its memory map
// (VmHWM), 0 where there is none. ru_maxrss is no help for a program started by another:
// it also holds what the process had before its exec, a copy of its parent's memory.
uint64_t HighWaterMark(const std::string& status_path) {
  std::ifstream status(status_path);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::chrono::nanoseconds ProcessCpuTime() { return ClockTime(CLOCK_PROCESS_CPUTIME_ID); }

std::chrono::nanoseconds ThreadCpuTime() { return ClockTime(CLOCK_THREAD_CPUTIME_ID); }

uint64_t PeakMemoryBytes() {
  if (const uint64_t peak = HighWaterMark("/proc/self/status")) return peak;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return MaxRssBytes(usage);
}

ProcessRun RunProcess(const std::vector<std::string>& args, const std::string& input) {
  ProcessRun run;
  if (args.empty()) return run;
  char out_path[] = "/tmp/hostport-out-XXXXXX";
  char err_path[] = "/tmp/hostport-err-XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  std::FILE* in = OpenTemporaryFile();
  if (in != nullptr) {
    std::fwrite(input.data(), 1, input.size(), in);
    std::fflush(in);
    std::rewind(in);
  }
  std::vector<std::string> strings = args;
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Closed by the exec: until then the child's memory is a copy of this process's.
  int exec_done[2] = {-1, -1};
  const bool watch_exec = pipe(exec_done) == 0;
  if (watch_exec) {
    fcntl(exec_done[0], F_SETFD, FD_CLOEXEC);
    fcntl(exec_done[1], F_SETFD, FD_CLOEXEC);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    dup2(in != nullptr ? fileno(in) : open("/dev/null", O_RDONLY), 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (watch_exec) {
    close(exec_done[1]);
    char byte = 0;
    while (pid > 0 && read(exec_done[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(exec_done[0]);
  }
  int status = 0;
  rusage usage{};
  if (pid > 0) {
    // The child's high-water mark is read while it runs (it is gone with the child); a
    // peak in its last two milliseconds may be missed, the end of a run being no peak.
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    uint64_t peak = 0;
    pid_t done = 0;
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0) {
      peak = std::max(peak, HighWaterMark(status_path));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == pid) run.peak_memory_bytes = peak > 0 ? peak : MaxRssBytes(usage);
  }
  run.exit_code = pid < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (in != nullptr) std::fclose(in);
  close(out_fd);
  close(err_fd);
  run.out = ReadAll(out_path);
  run.err = ReadAll(err_path);
  unlink(out_path);
  unlink(err_path);
  return run;
}

}  // namespace hostport
