#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h. Version 2 takes GetProcessMemoryInfo from kernel32 (K32...), so
// nothing links psapi.dll.
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <psapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "hostport/hostport.h"

namespace hostport {
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // Without an output buffer the call returns the length needed; as the input size is given, no
  // terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// The system's text for an error code, with the code itself: "<text> (error 126)".
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // System texts end in a full stop and a line break; both go, so that the code in brackets
  // follows on the same line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.')) {
    message.pop_back();
  }
  return (message.empty() ? std::string("system error") : Utf8(message)) + " (error " + std::to_string(code) + ")";
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), n, &out[0], nullptr);
  // The first call counted the terminator and this one doesn't, so success means written < n.
  if (written == 0 || written >= n) return path;
  out.resize(written);
  return out;
}

}  // namespace

// Matches the tail SystemMessage adds for code 126, which stays the same whatever language the
// system's text is in.
const char* const kMissingLibraryText = "(error 126)";

std::unique_ptr<Library> Library::Open(const std::string& path, std::string& error) {
  // The search of the library's own folder takes an absolute path; the folder is where
  // zelkutil.dll and Qt lie beside the plug-in.
  HMODULE handle = LoadLibraryExW(FullPath(Wide(path)).c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (handle == nullptr) {
    error = SystemMessage(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle));
}

void* Library::Symbol(const char* name, std::string& error) const {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (symbol == nullptr) error = SystemMessage(GetLastError());
  return reinterpret_cast<void*>(symbol);
}

bool Library::Unload() { return FreeLibrary(static_cast<HMODULE>(handle_)) != 0; }

bool Library::IsMapped(const std::string& path) {
  HMODULE module = nullptr;
  // The unchanged count means there is no reference to give back here.
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, FullPath(Wide(path)).c_str(),
                            &module) != 0;
}

bool Library::KeepMapped(const std::string& name) {
  HMODULE module = nullptr;
  // A pinned module stays loaded until the process ends, however often FreeLibrary is called.
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, Wide(name).c_str(), &module) != 0;
}

bool IsBareName(const std::string& path) { return path.find_first_of("/\\:") == std::string::npos; }

std::string ExecutableFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result as long as the buffer means the path was cut off, so the buffer doubles (260, then
    // 520) and the call is repeated.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.assign(buffer.size() * 2, L'\0');
  }
  const size_t slash = buffer.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Utf8(buffer.substr(0, slash));
}

std::string CanonicalPath(const std::string& path) {
  // GetFullPathNameW works on the text alone and would also give a path for a file that isn't
  // there.
  if (!IsReadableFile(path)) return path;
  return Utf8(FullPath(Wide(path)));
}

bool IsReadableFile(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}


void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

std::chrono::nanoseconds FromFileTimes(const FILETIME& kernel, const FILETIME& user) {
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // FILETIME counts 100 ns.
  return std::chrono::nanoseconds(static_cast<int64_t>((ticks(kernel) + ticks(user)) * 100));
}

uint64_t PeakWorkingSet(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return static_cast<uint64_t>(counters.PeakWorkingSetSize);
}

// One argument quoted so that the C runtime's command-line parsing gives it back as is.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote, so they are held back until the next character
    // is known. One backslash and a quote become three backslashes and a quote; before any other
    // character they go out unchanged.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows, so trailing backslashes are doubled or the last would escape it.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring TempFile(const wchar_t* prefix) {
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t file[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, folder);
  // With 0 as the number, the call picks a free name and creates the file as well.
  GetTempFileNameW(folder, prefix, 0, file);
  return file;
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The system deletes the file when its last handle closes.
std::FILE* OpenTemporaryFile() {
  const std::wstring path = TempFile(L"hpt");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileW(path.c_str());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_RDWR);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "w+b");
  if (stream == nullptr) _close(fd);
  return stream;
}

std::chrono::nanoseconds ProcessCpuTime() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::chrono::nanoseconds(0);
  return FromFileTimes(kernel, user);
}

std::chrono::nanoseconds ThreadCpuTime() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return std::chrono::nanoseconds(0);
  return FromFileTimes(kernel, user);
}

uint64_t PeakMemoryBytes() { return PeakWorkingSet(GetCurrentProcess()); }

ProcessRun RunProcess(const std::vector<std::string>& args, const std::string& input) {
  ProcessRun run;
  if (args.empty()) return run;
  std::wstring command;
  for (const std::string& arg : args) {
    if (!command.empty()) command += L' ';
    command += Quoted(Wide(arg));
  }
  const std::wstring out_path = TempFile(L"hpo");
  const std::wstring err_path = TempFile(L"hpe");
  HANDLE out = Inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = Inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  const std::wstring in_path = TempFile(L"hpi");
  std::ofstream(in_path.c_str(), std::ios::binary) << input;
  HANDLE in = Inheritable(in_path, GENERIC_READ, OPEN_EXISTING);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring program = Wide(args[0]);
  if (CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) run.exit_code = static_cast<int>(code);
    run.peak_memory_bytes = PeakWorkingSet(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    run.exit_code = 127;
    run.err = "cannot start " + args[0] + ": " + SystemMessage(GetLastError());
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  run.out += ReadAll(out_path);
  run.err += ReadAll(err_path);
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  DeleteFileW(in_path.c_str());
  return run;
}

}  // namespace hostport
