// The operating system on Windows. File names arrive in UTF-8 and are opened
// through the wide (UTF-16) calls; every file is untranslated. The input is
// read whole into memory, so no page of it can vanish during a run.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "os.h"
#include "qim.h"

namespace qim {
namespace os {
namespace {

// A malloc'ed UTF-16 copy of a UTF-8 text; null when it is not valid UTF-8.
wchar_t* Widen(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  auto* wide =
      static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<std::size_t>(length)));
  if (wide == nullptr) return nullptr;
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, length);
  return wide;
}

// A malloc'ed UTF-8 copy of a UTF-16 text.
char* Narrow(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return nullptr;
  auto* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
  if (text == nullptr) return nullptr;
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, length, nullptr, nullptr);
  return text;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The same file: the same volume serial number and file index.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Writes length bytes whole, going on after a write that took fewer.
bool WriteAll(HANDLE file, const std::uint8_t* data, std::size_t length) {
  constexpr std::size_t kMaxCall = std::size_t{1} << 30;
  while (length > 0) {
    DWORD written = 0;
    const auto ask = static_cast<DWORD>(length < kMaxCall ? length : kMaxCall);
    if (WriteFile(file, data, ask, &written, nullptr) == 0 || written == 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

// ---- The destination -------------------------------------------------------

// Ranges of 256 KiB or more are written at once; smaller ones are copied
// into a staging buffer of 1 MiB that is written when full.
constexpr std::size_t kWriteDirectly = std::size_t{1} << 18;
constexpr std::size_t kStaging = std::size_t{1} << 20;

struct Output {
  HANDLE file = INVALID_HANDLE_VALUE;
  wchar_t* target = nullptr;  // the file a replacement takes the place of
  std::uint8_t* staging = nullptr;
  std::size_t staged = 0;
} output;

// The replacement, which a console's Ctrl-C or Ctrl-Break removes. The
// handler runs on a thread of its own; the lock orders it with the commit.
wchar_t* replacement_path = nullptr;
bool armed = false;
CRITICAL_SECTION replacement_lock;

// Removes the replacement (opened with FILE_SHARE_DELETE, so that it can go
// while still open) and lets the next handler, the default one, end the
// program. The lock stays taken: the main thread never commits after it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  EnterCriticalSection(&replacement_lock);
  if (armed) DeleteFileW(replacement_path);
  armed = false;
  return FALSE;
}

void ForgetReplacement() {
  std::free(replacement_path);
  std::free(output.target);
  replacement_path = nullptr;
  output.target = nullptr;
}

// The final path of an open file, with symbolic links resolved (malloc'ed).
wchar_t* FinalPath(HANDLE file) {
  const DWORD length = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (length == 0) return nullptr;
  auto* path = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (length + 1)));
  if (path == nullptr) return nullptr;
  const DWORD got = GetFinalPathNameByHandleW(file, path, length + 1, FILE_NAME_NORMALIZED);
  if (got == 0 || got > length) {
    std::free(path);
    return nullptr;
  }
  return path;
}

// Opens a fresh replacement in the folder of the final target of existing,
// an open handle of the destination.
Result OpenReplacement(HANDLE existing) {
  output.target = FinalPath(existing);
  if (output.target == nullptr) return Result::kFailed;
  const wchar_t* slash = std::wcsrchr(output.target, L'\\');
  if (slash == nullptr) {
    ForgetReplacement();
    return Result::kFailed;
  }
  static const wchar_t kTempName[] = L".mentro.XXXXXXXX";
  const std::size_t folder = static_cast<std::size_t>(slash + 1 - output.target);
  auto* path = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (folder + 17)));
  if (path == nullptr) {
    ForgetReplacement();
    return Result::kFailed;
  }
  std::wmemcpy(path, output.target, folder);
  std::wmemcpy(path + folder, kTempName, 17);
  InitializeCriticalSection(&replacement_lock);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  DWORD seed = GetCurrentProcessId() * 2654435761U ^ GetTickCount();
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    seed = seed * 1664525U + 1013904223U;
    for (int digit = 0; digit < 8; ++digit) {
      path[folder + 8 + digit] = L"0123456789abcdef"[(seed >> (28 - 4 * digit)) & 0xF];
    }
    EnterCriticalSection(&replacement_lock);
    file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    replacement_path = path;
    armed = file != INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&replacement_lock);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    ForgetReplacement();
    return Result::kFailed;
  }
  output.file = file;
  return Result::kDone;
}

Result Flush() {
  const std::size_t staged = output.staged;
  output.staged = 0;
  if (staged == 0) return Result::kDone;
  return WriteAll(output.file, output.staging, staged) ? Result::kDone : Result::kFailed;
}

}  // namespace

void StartProgram(int* argc, char*** argv) {
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  auto** narrow =
      static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
  if (narrow == nullptr) return;
  for (int i = 0; i < count; ++i) {
    narrow[i] = Narrow(wide[i]);
    if (narrow[i] == nullptr) return;  // keep the arguments the C library made
  }
  LocalFree(wide);
  *argc = count;
  *argv = narrow;  // lives as long as the program
}

std::FILE* OpenInput(const char* name) {
  wchar_t* wide = Widen(name);
  if (wide == nullptr) return nullptr;
  // Backup semantics let a folder open too, so that it is reported as one.
  HANDLE file =
      CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::free(wide);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) _close(fd);
  return stream;
}

int Descriptor(std::FILE* file) { return _fileno(file); }

Size InputSize(std::FILE* file, std::int64_t* length) {
  HANDLE handle = HandleOf(_fileno(file));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Size::kDirectory;
  }
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &size) == 0) {
    return Size::kUnknown;
  }
  *length = size.QuadPart;
  return Size::kKnown;
}

void* MapInput(int /*fd*/, std::size_t /*length*/) { return nullptr; }
void UnmapInput(void* /*buffer*/, std::size_t /*length*/) {}

bool ReadInput(int fd, void* buffer, std::size_t length) {
  HANDLE file = HandleOf(fd);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  constexpr std::size_t kMaxCall = std::size_t{1} << 30;
  std::size_t got = 0;
  while (got < length) {
    OVERLAPPED at{};  // the offset to read from, whatever the file position
    at.Offset = static_cast<DWORD>(got & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(got) >> 32);
    const std::size_t left = length - got;
    const auto ask = static_cast<DWORD>(left < kMaxCall ? left : kMaxCall);
    DWORD read = 0;
    if (ReadFile(file, bytes + got, ask, &read, &at) == 0 || read == 0) return false;
    got += read;
  }
  return true;
}

// A copy in memory of our own cannot vanish.
const char* Guarded(const char* (*walk)(void*), void* context, const char* /*lost*/) {
  return walk(context);
}

Result OpenOutput(const char* name, std::FILE* input) {
  BY_HANDLE_FILE_INFORMATION input_info;
  if (GetFileInformationByHandle(HandleOf(_fileno(input)), &input_info) == 0) {
    return Result::kFailed;
  }
  wchar_t* wide = Widen(name);
  if (wide == nullptr) return Result::kFailed;
  HANDLE file =
      CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::free(wide);
  if (file == INVALID_HANDLE_VALUE) return Result::kFailed;
  BY_HANDLE_FILE_INFORMATION info;
  // A read-only file is not to be written, whoever asks: Windows refuses to
  // open one for writing, and this keeps it so where that is not enforced.
  if (GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    CloseHandle(file);
    return Result::kFailed;
  }
  Result opened = Result::kDone;
  if (SameFile(info, input_info)) {
    opened = OpenReplacement(file);
    CloseHandle(file);
  } else if ((info.nFileSizeHigh | info.nFileSizeLow) != 0 && SetEndOfFile(file) == 0) {
    CloseHandle(file);
    opened = Result::kFailed;
  } else {
    output.file = file;
  }
  if (opened != Result::kDone) return opened;
  output.staging = static_cast<std::uint8_t*>(std::malloc(kStaging));
  if (output.staging == nullptr) {
    CloseOutput(false);
    return Result::kFailed;
  }
  return Result::kDone;
}

Result WriteOutput(std::int64_t from, std::int64_t to) {
  const auto length = static_cast<std::size_t>(to - from);
  if (length >= kWriteDirectly || output.staged + length > kStaging) {
    const Result flushed = Flush();
    if (flushed != Result::kDone) return flushed;
  }
  if (length >= kWriteDirectly) {
    return WriteAll(output.file, _file_buffer + from, length) ? Result::kDone : Result::kFailed;
  }
  std::memcpy(output.staging + output.staged, _file_buffer + from, length);
  output.staged += length;
  return Result::kDone;
}

Result FlushOutput() { return Flush(); }

Result CloseOutput(bool complete) {
  bool ok = true;
  if (output.file != INVALID_HANDLE_VALUE) {
    if (replacement_path != nullptr && complete) ok = FlushFileBuffers(output.file) != 0;
    ok = CloseHandle(output.file) != 0 && ok;
  }
  output.file = INVALID_HANDLE_VALUE;
  std::free(output.staging);
  output.staging = nullptr;
  output.staged = 0;
  if (replacement_path == nullptr) return ok ? Result::kDone : Result::kFailed;
  EnterCriticalSection(&replacement_lock);
  if (!(complete && ok &&
        MoveFileExW(replacement_path, output.target,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)) {
    DeleteFileW(replacement_path);
    ok = false;
  }
  armed = false;
  LeaveCriticalSection(&replacement_lock);
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  ForgetReplacement();
  return ok || !complete ? Result::kDone : Result::kFailed;
}

}  // namespace os
}  // namespace qim
