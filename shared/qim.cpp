#include "qim.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qim {

const char kVersion[] = QIM_VERSION;

const std::uint8_t header[kMagicLength] = {0x00, 0x00, 0x51, 0x49, 0x4D,
                                           0x82, 0x0D, 0x0A, 0x1A, 0x0A};

const std::uint8_t* _file_buffer = nullptr;
std::int32_t _file_length = 0;
std::int64_t _buffer = 0;

const char kLicenceNotice[] =
    "Copyright (c) 2026 the korval and mentro developers.\n"
    "Free software under the MIT License, provided without warranty.\n";

const char kLoadDirectory[] = "Is a directory";
const char kLoadNoSize[] = "Unable to determine file size";
const char kLoadTooLarge[] = "File too large (2 GiB or more)";
const char kLoadFailed[] = "Unable to read file";

namespace {

// The buffer that mmap mapped last, so that munmap releases it alike;
// any other buffer came from malloc.
void* mapped_buffer = nullptr;

constexpr std::size_t kHuge = std::size_t{2} << 20;

// Reserves length bytes of zeroed, read-only address space. A large one
// starts on a 2 MiB boundary, and the file mapped there is marked for huge
// pages: where the page cache holds the file in large blocks, the kernel
// then maps them with fewer faults and fewer TLB entries.
void* Reserve(std::size_t length) {
  const std::size_t extra = length >= kHuge ? kHuge : 0;
  void* base = ::mmap(nullptr, length + extra, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (extra == 0) return base;
  // The reservation spans the pages of length bytes and extra more; keep
  // the pages of length bytes from the first 2 MiB boundary on.
  auto* start = static_cast<std::uint8_t*>(base);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(start) % kHuge;
  const std::size_t head = misalignment == 0 ? 0 : kHuge - misalignment;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t used = (length + page - 1) / page * page;
  if (head != 0) ::munmap(start, head);
  ::munmap(start + head + used, extra - head);
  return start + head;
}

// Maps a regular file of exactly length bytes into a private reservation of
// length + 1 zeroed bytes, so that a zero byte follows the contents even
// when the length is a multiple of the page size. Null when that fails.
void* MapWhole(std::size_t length, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(length)) {
    return nullptr;
  }
  void* base = Reserve(length + 1);
  if (base == nullptr) return nullptr;
  if (::mmap(base, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) != base) {
    ::munmap(base, length + 1);
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  if (length >= kHuge) madvise(base, length, MADV_HUGEPAGE);
#endif
  mapped_buffer = base;
  return base;
}

// Reads the first length bytes of fd into a fresh buffer with a zero byte
// after them, whatever the descriptor's position. A short read is continued;
// the end of the data before length bytes fails.
void* ReadWhole(std::size_t length, int fd) {
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(length + 1));
  if (buffer == nullptr) return nullptr;
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, buffer + got, length - got, static_cast<off_t>(got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      std::free(buffer);
      return nullptr;
    }
  }
  buffer[length] = 0;
  return buffer;
}

}  // namespace

void* mmap(void* /*addr*/, std::int32_t length, std::int32_t /*prot*/, std::int32_t /*flags*/,
           std::int32_t fd, std::int32_t /*offset*/) {
  if (length <= 0) return nullptr;
  const auto size = static_cast<std::size_t>(length);
  void* buffer = MapWhole(size, fd);
  return buffer != nullptr ? buffer : ReadWhole(size, fd);
}

int munmap(void* buffer, std::int32_t length) {
  if (buffer == nullptr) return 0;
  if (buffer == mapped_buffer) {
    mapped_buffer = nullptr;
    ::munmap(buffer, static_cast<std::size_t>(length) + 1);
  } else {
    std::free(buffer);
  }
  return 0;
}

bool IsContainerV2() {
  return _file_length > static_cast<std::int32_t>(kMagicLength) &&
         std::memcmp(_file_buffer, header, kMagicLength) == 0;
}

const char* LoadFile(std::FILE* file) {
  _file_buffer = nullptr;
  _file_length = 0;
  _buffer = 0;
  // Unbuffered, so that seeking to the end reads nothing into the stream.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const int fd = fileno(file);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return kLoadDirectory;
  if (fseeko(file, 0, SEEK_END) != 0) return kLoadNoSize;
  const off_t length = ftello(file);
  if (length < 0) return kLoadNoSize;
  if (length > kMaxFileLength) return kLoadTooLarge;
  if (fseeko(file, 0, SEEK_SET) != 0) return kLoadNoSize;
  if (length == 0) return nullptr;  // nothing to read; every bounded read gives 0
  void* buffer = mmap(nullptr, static_cast<std::int32_t>(length), 0, 0, fd, 0);
  if (buffer == nullptr) return kLoadFailed;
  _file_buffer = static_cast<const std::uint8_t*>(buffer);
  _file_length = static_cast<std::int32_t>(length);
  return nullptr;
}

void ReleaseFile() {
  munmap(const_cast<std::uint8_t*>(_file_buffer), _file_length);
  _file_buffer = nullptr;
  _file_length = 0;
  _buffer = 0;
}

int FinishOutput(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
  return status;
}

}  // namespace qim
