// The operating system on Windows. File names arrive in UTF-8 and are opened
// through the wide (UTF-16) calls; every file is untranslated and is known
// above by a C runtime descriptor. Inputs are not mapped (os_no_mapping.cpp)
// but read into memory of our own (os_own_memory.cpp), so no page of one
// can vanish during a run; an input refuses writers while it is open, so
// none is watched for them (os_no_watch.cpp); and the kernel copies
// nothing between files (os_no_kernel_copy.cpp).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "os.h"

namespace qim {
namespace os {
namespace {

// The most that one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxCall = std::size_t{1} << 30;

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

// A malloc'ed UTF-8 copy of a UTF-16 text; null when it is not valid UTF-16
// (an unpaired surrogate).
char* Narrow(const wchar_t* wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return nullptr;
  auto* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
  if (text == nullptr) return nullptr;
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, length, nullptr, nullptr);
  return text;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A descriptor for handle, which it then owns; -1 (and the handle closed)
// when none can be made.
int DescriptorOf(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

// Opens the file at a UTF-8 name through CreateFileW.
HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  wchar_t* wide = Widen(name);
  if (wide == nullptr) return INVALID_HANDLE_VALUE;
  HANDLE handle = CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
  std::free(wide);
  return handle;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a replacement keeps.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The replacement under way: a handle of its own, which outlives the
// descriptor the policy writes and closes, and by which it is renamed and
// removed wherever its folder is moved; and the target's name in the
// folder, in UTF-16.
HANDLE replacement = INVALID_HANDLE_VALUE;
wchar_t* replacement_target = nullptr;
bool replacement_named = false;  // under a name of its own, to be removed on failure

// Marks the file of handle for deletion: it goes when its last handle
// closes.
bool MarkDeleted(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// The replacement that a console's Ctrl-C, Ctrl-Break or closing removes,
// while armed. The handler runs on a thread of its own; the lock orders it
// with the commit.
SRWLOCK doomed_lock = SRWLOCK_INIT;
bool armed = false;

// Removes the replacement and lets the next handler, the default one, end
// the program. The lock stays taken: the main thread never commits after
// it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&doomed_lock);
  if (armed && replacement_named) MarkDeleted(replacement);
  armed = false;
  return FALSE;
}

}  // namespace

// ---- The program -----------------------------------------------------------

bool StartProgram(int* argc, char*** argv) {
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  auto** narrow =
      static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
  if (narrow == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    narrow[i] = Narrow(wide[i]);
    if (narrow[i] == nullptr) return false;
  }
  LocalFree(wide);
  *argc = count;
  *argv = narrow;  // lives as long as the program
  return true;
}

// ---- Files -----------------------------------------------------------------

namespace {

// A time in Windows' units, 100 ns since 1601, in nanoseconds since 1970.
std::int64_t UnixNanoseconds(std::int64_t windows) {
  constexpr std::int64_t kFrom1601To1970 = INT64_C(116444736000000000);
  return (windows - kFrom1601To1970) * 100;
}

// What the system tells of the file behind handle.
bool InspectHandle(HANDLE handle, FileInfo* info) {
  *info = FileInfo{};
  // A device (NUL, a console) or a pipe has no file information. A console
  // is the process's one console, whatever name opened it (CON, CONOUT$).
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    info->kind = Kind::kOther;
    DWORD mode = 0;
    if (GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0) {
      info->has_identity = true;
      info->volume = kTerminalVolume;
    }
    return true;
  }
  BY_HANDLE_FILE_INFORMATION file;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandle(handle, &file) == 0 ||
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
      GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0) {
    return false;
  }
  info->kind =
      (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory : Kind::kRegular;
  info->has_identity = true;
  info->volume = file.dwVolumeSerialNumber;
  info->index = std::uint64_t{file.nFileIndexHigh} << 32 | file.nFileIndexLow;
  info->size =
      static_cast<std::int64_t>(std::uint64_t{file.nFileSizeHigh} << 32 | file.nFileSizeLow);
  info->modified = UnixNanoseconds(basic.LastWriteTime.QuadPart);
  // A file removed or replaced while open waits for its last handle to go.
  info->links = standard.DeletePending != 0 ? 0 : standard.NumberOfLinks;
  info->permissions = file.dwFileAttributes;
  return true;
}

}  // namespace

bool Inspect(int fd, FileInfo* info) { return InspectHandle(HandleOf(fd), info); }

// An input refuses writers while it is open (OpenInput), and cannot be
// opened so while another program holds it open for writing.
Stamps HowStamped(int /*fd*/) { return Stamps::kNoWriter; }

std::int64_t FileClockNow() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return UnixNanoseconds(
      static_cast<std::int64_t>(std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime));
}

void Pause(std::int64_t nanoseconds) { Sleep(static_cast<DWORD>(nanoseconds / 1000000 + 1)); }

bool Close(int fd) { return _close(fd) == 0; }

char* FinalPath(const char* name) {
  // No access asked: only the path is wanted. Backup semantics open a
  // folder too.
  HANDLE handle = Open(name, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  char* path = nullptr;
  const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (length != 0) {
    auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (length + 1)));
    if (wide != nullptr) {
      const DWORD got = GetFinalPathNameByHandleW(handle, wide, length + 1, FILE_NAME_NORMALIZED);
      if (got != 0 && got <= length) path = Narrow(wide);
      std::free(wide);
    }
  }
  CloseHandle(handle);
  return path;
}

// ---- The input -------------------------------------------------------------

int OpenInput(const char* name) {
  // Others may read the file, rename it or remove it meanwhile, not write
  // it. Backup semantics let a folder open too, so that it is reported as
  // one.
  return DescriptorOf(Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS),
                      _O_RDONLY);
}

Size InputSize(int fd, std::int64_t* length) {
  FileInfo info{};
  if (!Inspect(fd, &info) || info.kind == Kind::kOther) return Size::kUnknown;
  if (info.kind == Kind::kDirectory) return Size::kDirectory;
  *length = info.size;
  return Size::kKnown;
}

std::int64_t ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t length) {
  HANDLE file = HandleOf(fd);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < length) {
    const auto at_byte = static_cast<std::uint64_t>(offset) + got;
    OVERLAPPED at{};  // the offset to read from, whatever the file position
    at.Offset = static_cast<DWORD>(at_byte & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(at_byte >> 32);
    const std::size_t left = length - got;
    const auto ask = static_cast<DWORD>(left < kMaxCall ? left : kMaxCall);
    DWORD read = 0;
    if (ReadFile(file, bytes + got, ask, &read, &at) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (read == 0) break;  // the end of the file
    got += read;
  }
  return static_cast<std::int64_t>(got);
}

// ---- The output ------------------------------------------------------------

namespace {

// True when the file behind handle is read-only. A device such as NUL has
// no attributes.
bool ReadOnly(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(file) == FILE_TYPE_DISK &&
         (GetFileInformationByHandle(file, &info) == 0 ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
}

}  // namespace

int OpenForWriting(const char* name, bool* writable) {
  *writable = true;
  HANDLE file = Open(name, GENERIC_WRITE, kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    // A reader refuses writers (our own origin, among others): the file is
    // opened to be told apart only, though with the right to remove it,
    // which its replacement needs: a program that holds it open without
    // letting it be removed refuses that, and so the strip, before anything
    // is written.
    *writable = false;
    file = Open(name, FILE_READ_ATTRIBUTES | DELETE, kShareAll, OPEN_EXISTING, 0);
  }
  if (file == INVALID_HANDLE_VALUE) return -1;
  // A read-only file is not to be written, whoever asks and by whichever of
  // its names: Windows refuses to open one for writing, and this keeps it
  // so where that is not enforced (Wine, run as root, opens one) and where
  // it is opened to be told apart.
  if (ReadOnly(file)) {
    CloseHandle(file);
    return -1;
  }
  return DescriptorOf(file, *writable ? _O_WRONLY : _O_RDONLY);
}

bool Truncate(int fd) {
  HANDLE file = HandleOf(fd);
  LARGE_INTEGER start{};
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
}

int MakeReplacement(const char* target) {
  constexpr std::size_t kPrefix = sizeof kReplacementPrefix - 1;
  constexpr std::size_t kDigits = 8;  // hexadecimal, of a random number
  constexpr std::size_t kLength = kPrefix + kDigits;
  // A final path, whose parts are separated by backslashes only.
  const char* slash = std::strrchr(target, '\\');
  const std::size_t folder = slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - target);
  replacement_target = Widen(target + folder);
  auto* name = static_cast<char*>(std::malloc(folder + kLength + 1));
  if (replacement_target == nullptr || name == nullptr) {
    std::free(name);
    EndReplacement();
    return -1;
  }
  std::memcpy(name, target, folder);
  std::memcpy(name + folder, kReplacementPrefix, kPrefix);
  char* digits = name + folder + kPrefix;
  digits[kDigits] = '\0';
  DWORD seed = GetCurrentProcessId() * 2654435761U ^ GetTickCount();
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    seed = seed * 1664525U + 1013904223U;
    for (std::size_t digit = 0; digit < kDigits; ++digit) {
      digits[digit] = "0123456789abcdef"[(seed >> (28 - 4 * digit)) & 0xF];
    }
    // DELETE access, to be renamed and removed by handle; WRITE_DAC and
    // WRITE_OWNER, to be given the file's security (its maker gets what it
    // asks of a file it makes).
    HANDLE file = Open(name, GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER,
                       FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_EXISTS) break;
      continue;
    }
    HANDLE process = GetCurrentProcess();
    if (DuplicateHandle(process, file, process, &replacement, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
        0) {
      replacement = INVALID_HANDLE_VALUE;
      MarkDeleted(file);
      CloseHandle(file);
      break;
    }
    replacement_named = true;
    fd = DescriptorOf(file, _O_WRONLY);
  }
  std::free(name);
  if (fd < 0) {
    if (replacement != INVALID_HANDLE_VALUE) MarkDeleted(replacement);
    EndReplacement();
  }
  return fd;
}

bool NameReplacement() { return true; }

namespace {

// The target's path in the folder that the replacement is in by now,
// wherever that folder was moved: the replacement's own path, less its
// name. (A name without a folder would be taken from the current one.)
// Written into a FILE_RENAME_INFO of its own, malloc'ed, ready to rename
// the replacement there; null when the path cannot be had.
FILE_RENAME_INFO* TargetPath(DWORD* size) {
  const DWORD length = GetFinalPathNameByHandleW(replacement, nullptr, 0, FILE_NAME_NORMALIZED);
  if (length == 0) return nullptr;
  const std::size_t target = std::wcslen(replacement_target);
  *size = static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + (length + target) * sizeof(wchar_t));
  auto* rename = static_cast<FILE_RENAME_INFO*>(std::calloc(1, *size));
  if (rename == nullptr) return nullptr;
  wchar_t* path = rename->FileName;
  const DWORD got = GetFinalPathNameByHandleW(replacement, path, length, FILE_NAME_NORMALIZED);
  wchar_t* slash = got != 0 && got < length ? std::wcsrchr(path, L'\\') : nullptr;
  if (slash == nullptr) {
    std::free(rename);
    return nullptr;
  }
  std::memcpy(slash + 1, replacement_target, (target + 1) * sizeof(wchar_t));
  rename->FileNameLength = static_cast<DWORD>(std::wcslen(path) * sizeof(wchar_t));
  return rename;
}

}  // namespace

bool CommitReplacement() {
  DWORD size = 0;
  FILE_RENAME_INFO* rename = TargetPath(&size);
  if (rename == nullptr) return false;
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  const bool renamed = SetFileInformationByHandle(replacement, FileRenameInfo, rename, size) != 0;
  std::free(rename);
  if (renamed) replacement_named = false;
  return renamed;
}

// Windows exchanges no two files' names in one step.
Exchange ExchangeReplacement() { return Exchange::kNotOffered; }

bool InspectReplacementName(FileInfo* info) { return InspectHandle(replacement, info); }

bool InspectTarget(FileInfo* info) {
  DWORD size = 0;
  FILE_RENAME_INFO* target = TargetPath(&size);
  if (target == nullptr) return false;
  // No access asked, and a link there not followed.
  HANDLE file = CreateFileW(target->FileName, 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  std::free(target);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = InspectHandle(file, info);
  CloseHandle(file);
  return known;
}

bool SyncFolder() { return FlushFileBuffers(replacement) != 0; }

bool RemoveReplacement() {
  if (!replacement_named) return true;
  replacement_named = false;
  return MarkDeleted(replacement);
}

void EndReplacement() {
  if (replacement != INVALID_HANDLE_VALUE) CloseHandle(replacement);
  replacement = INVALID_HANDLE_VALUE;
  std::free(replacement_target);
  replacement_target = nullptr;
  replacement_named = false;
}

namespace {

// Writes length bytes of data whole.
bool WriteAll(HANDLE file, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    DWORD written = 0;
    const auto ask = static_cast<DWORD>(length < kMaxCall ? length : kMaxCall);
    if (WriteFile(file, data, ask, &written, nullptr) == 0 || written == 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

}  // namespace

bool WriteGathered(int fd, const Span* spans, int count) {
  HANDLE file = HandleOf(fd);
  if (count == 1) return WriteAll(file, spans[0].data, spans[0].length);
  // Windows gathers only page-aligned pieces into one call; the pieces are
  // copied together into one staging buffer instead.
  static std::uint8_t staging[std::size_t{1} << 20];
  std::size_t staged = 0;
  for (int i = 0; i < count; ++i) {
    const Span& span = spans[i];
    if (staged + span.length > sizeof staging) {
      if (!WriteAll(file, staging, staged)) return false;
      staged = 0;
    }
    if (span.length > sizeof staging) {
      if (!WriteAll(file, span.data, span.length)) return false;
      continue;
    }
    std::memcpy(staging + staged, span.data, span.length);
    staged += span.length;
  }
  return WriteAll(file, staging, staged);
}

namespace {

// Gives to the security of from, as the system's own replacement of a file
// does: its access control list, protected from inheritance where from's
// is (where it is not, the folder's inheritable entries come in again,
// those of the folder both are in), and its owner and group where we may
// set them (else the copy stays its maker's). False when the access
// control list cannot be read or given: the copy would have the folder's.
bool CopySecurity(HANDLE from, HANDLE to) {
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetSecurityInfo(
          from, SE_FILE_OBJECT,
          DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
          &owner, &group, &list, nullptr, &security) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool known = GetSecurityDescriptorControl(security, &control, &revision) != 0;
  const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED) != 0
                                              ? PROTECTED_DACL_SECURITY_INFORMATION
                                              : UNPROTECTED_DACL_SECURITY_INFORMATION;
  const bool given =
      known && SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                               nullptr, list, nullptr) == ERROR_SUCCESS;
  if (given) {
    SetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                    owner, group, nullptr, nullptr);
  }
  LocalFree(security);
  return given;
}

}  // namespace

bool CopyAttributes(int from, int fd, FileInfo* given) {
  if (!Inspect(from, given) || !CopySecurity(HandleOf(from), HandleOf(fd))) return false;
  FILE_BASIC_INFO basic{};  // times of 0 are left as they are
  const DWORD kept = given->permissions & kKeptAttributes;
  basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(HandleOf(fd), FileBasicInfo, &basic, sizeof basic) != 0;
}

bool Sync(int fd) { return FlushFileBuffers(HandleOf(fd)) != 0; }

void HoldInterruptions() { AcquireSRWLockExclusive(&doomed_lock); }

void ReleaseInterruptions() { ReleaseSRWLockExclusive(&doomed_lock); }

void RemoveOnInterruption(bool arm) {
  armed = arm;
  SetConsoleCtrlHandler(OnConsoleEvent, arm ? TRUE : FALSE);
}

}  // namespace os
}  // namespace qim
