#include "qim.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace qim {

const std::uint8_t header[kMagicLength] = {0x00, 0x00, 0x51, 0x49, 0x4D,
                                           0x82, 0x0D, 0x0A, 0x1A, 0x0A};

const std::uint8_t* _file_buffer = nullptr;
std::int32_t _file_length = 0;
std::int64_t _buffer = 0;

const char kLoadDirectory[] = "Is a directory";
const char kLoadNoSize[] = "Unable to determine file size";
const char kLoadTooLarge[] = "File too large (2 GiB or more)";
const char kLoadFailed[] = "Unable to read file";

namespace {

// The buffer that mmap mapped last, so that munmap releases it alike;
// any other buffer came from malloc.
void* mapped_buffer = nullptr;

}  // namespace

void* mmap(void* /*addr*/, std::int32_t length, std::int32_t /*prot*/, std::int32_t /*flags*/,
           std::int32_t fd, std::int32_t /*offset*/) {
  if (length <= 0) return nullptr;
  const auto size = static_cast<std::size_t>(length);
  if (void* mapped = os::MapInput(fd, size)) {
    mapped_buffer = mapped;
    return mapped;
  }
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(size + 1));
  if (buffer == nullptr) return nullptr;
  if (!os::ReadInput(fd, buffer, size)) {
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

bool IsContainerV2() {
  return _file_length > static_cast<std::int32_t>(kMagicLength) &&
         std::memcmp(_file_buffer, header, kMagicLength) == 0;
}

const char* LoadFile(std::FILE* file) {
  _file_buffer = nullptr;
  _file_length = 0;
  _buffer = 0;
  std::int64_t length = 0;
  switch (os::InputSize(file, &length)) {
    case os::Size::kDirectory:
      return kLoadDirectory;
    case os::Size::kUnknown:
      return kLoadNoSize;
    case os::Size::kKnown:
      break;
  }
  if (length > kMaxFileLength) return kLoadTooLarge;
  if (length == 0) return nullptr;  // nothing to read; every bounded read gives 0
  void* buffer = mmap(nullptr, static_cast<std::int32_t>(length), 0, 0, os::Descriptor(file), 0);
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

}  // namespace qim
