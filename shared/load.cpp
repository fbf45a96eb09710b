#include "load.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace qim {

const char kLoadDirectory[] = "Is a directory";
const char kLoadNoSize[] = "Unable to determine file size";
const char kLoadTooLarge[] = "File too large (2 GiB or more)";
const char kLoadFailed[] = "Unable to read file";
const char kLoadNoMemory[] = "Not enough memory for this file";

namespace {

// The buffer that mmap mapped last, so that munmap releases it alike;
// any other buffer came from malloc.
void* mapped_buffer = nullptr;
// Why mmap gave nothing the last time: memory, rather than the file.
bool out_of_memory = false;

}  // namespace

void* mmap(void* /*addr*/, std::int32_t length, std::int32_t /*prot*/, std::int32_t /*flags*/,
           std::int32_t fd, std::int32_t /*offset*/) {
  out_of_memory = false;
  if (length <= 0) return nullptr;
  const auto size = static_cast<std::size_t>(length);
  if (void* mapped = os::MapInput(fd, size)) {
    mapped_buffer = mapped;
    return mapped;
  }
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(size + 1));
  out_of_memory = buffer == nullptr;
  if (buffer == nullptr) return nullptr;
  if (os::ReadAt(fd, 0, buffer, size) != static_cast<std::int64_t>(size)) {
    std::free(buffer);
    return nullptr;
  }
  buffer[size] = 0;
  return buffer;
}

int munmap(void* buffer, std::int32_t length) {
  if (buffer == nullptr) return 0;
  if (buffer == mapped_buffer) {
    mapped_buffer = nullptr;
    os::UnmapInput(buffer, static_cast<std::size_t>(length));
  } else {
    std::free(buffer);
  }
  return 0;
}

namespace {

// True when a read at length still yields a byte: the file holds more than
// its reported size (/dev/zero, most of /proc), so its size is unknown.
bool HoldsMore(int fd, std::int64_t length) {
  std::uint8_t byte = 0;
  return os::ReadAt(fd, length, &byte, 1) > 0;
}

}  // namespace

const char* MeasureFile(int fd, std::int64_t* length) {
  switch (os::InputSize(fd, length)) {
    case os::Size::kDirectory:
      return kLoadDirectory;
    case os::Size::kUnknown:
      return kLoadNoSize;
    case os::Size::kKnown:
      break;
  }
  if (*length > kMaxFileLength) return kLoadTooLarge;
  if (HoldsMore(fd, *length)) return kLoadNoSize;
  return nullptr;
}

namespace {

// The bytes that the walks over a file of length bytes need: the header
// and data section of a version-2 file (the checksum covers no more, and
// the ID record lies in them), every byte of any other. Bytes of the
// sprite location offset that the file lacks read as 0, as the bounded
// reads give them.
std::int64_t Needed(int fd, std::int64_t length) {
  std::uint8_t first[kSpriteBase] = {};
  const std::int64_t got = os::ReadAt(fd, 0, first, sizeof first);
  if (got <= 0) return length;  // the load reads, and fails, again
  if (!StartsContainerV2(first, got < length ? got : length)) return length;
  const std::int64_t needed = kSpriteBase + LittleEndian32(first + kSpriteOffsetPos);
  return needed < length ? needed : length;
}

}  // namespace

const char* LoadFile(int fd, Load part) {
  ClearFileBuffer();
  std::int64_t length = 0;
  if (const char* message = MeasureFile(fd, &length)) return message;
  if (length == 0) return nullptr;  // nothing to read; every bounded read gives 0
  std::int64_t loaded = length;
  if (part == Load::kHead) {
    loaded = length < kSpriteBase ? length : kSpriteBase;
  } else if (part == Load::kWhatWalksNeed && !os::MapsFiles()) {
    loaded = Needed(fd, length);
  }
  void* buffer = mmap(nullptr, static_cast<std::int32_t>(loaded), 0, 0, fd, 0);
  if (buffer == nullptr) return out_of_memory ? kLoadNoMemory : kLoadFailed;
  _file_buffer = static_cast<const std::uint8_t*>(buffer);
  _file_length = static_cast<std::int32_t>(length);
  _file_loaded = static_cast<std::int32_t>(loaded);
  return nullptr;
}

void ReleaseFile() {
  munmap(const_cast<std::uint8_t*>(_file_buffer), _file_loaded);
  ClearFileBuffer();
}

}  // namespace qim
