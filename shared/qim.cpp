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
std::int32_t _file_loaded = 0;
bool _file_missed = false;

const char kLoadDirectory[] = "Is a directory";
const char kLoadNoSize[] = "Unable to determine file size";
const char kLoadTooLarge[] = "File too large (2 GiB or more)";
const char kLoadFailed[] = "Unable to read file";
const char kLoadNoMemory[] = "Not enough memory for this file";

std::uint8_t ReadUnloaded() {
  if (BeforeEnd()) {
    _file_missed = true;
    ++_buffer;
  }
  return 0;
}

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

bool IsContainerV2() {
  return _file_length > static_cast<std::int32_t>(kMagicLength) &&
         std::memcmp(_file_buffer, header, kMagicLength) == 0;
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
// the ID record lies in them), every byte of any other. Found by the file
// buffer's own reads over the file's first bytes.
std::int64_t Needed(int fd, std::int64_t length) {
  std::uint8_t first[kSpriteBase];
  const std::int64_t got = os::ReadAt(fd, 0, first, sizeof first);
  if (got <= 0) return length;  // the load reads, and fails, again
  _file_buffer = first;
  _file_length = _file_loaded = static_cast<std::int32_t>(got < length ? got : length);
  std::int64_t needed = length;
  if (IsContainerV2()) {
    _buffer = kSpriteOffsetPos;
    needed = kSpriteBase + ReadDWord();
  }
  ClearFileBuffer();
  return needed < length ? needed : length;
}

}  // namespace

const char* LoadFile(int fd, bool whole) {
  ClearFileBuffer();
  std::int64_t length = 0;
  if (const char* message = MeasureFile(fd, &length)) return message;
  if (length == 0) return nullptr;  // nothing to read; every bounded read gives 0
  const std::int64_t loaded = whole || os::MapsFiles() ? length : Needed(fd, length);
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

Window _window = {-1, 0, 0};

namespace {

// The window's bytes, static: reading a window never fails for want of
// memory.
alignas(4096) std::uint8_t window[kWindowLength];

}  // namespace

const char* OpenWindow(int fd) {
  ClearFileBuffer();
  _window = Window{fd, 0, 0};
  if (const char* message = MeasureFile(fd, &_window.file_length)) return message;
  return MoveWindow(0);
}

const char* MoveWindow(std::int64_t offset, std::int64_t count) {
  ClearFileBuffer();
  _window.start = offset & ~std::int64_t{4095};
  const std::int64_t reach = offset - _window.start + count;
  const std::int64_t left = _window.file_length - _window.start;
  std::int64_t wanted = left < kWindowLength ? left : kWindowLength;
  if (reach < wanted) wanted = reach;
  if (wanted < 0) return kLoadFailed;
  const std::int64_t got =
      os::ReadAt(_window.fd, _window.start, window, static_cast<std::size_t>(wanted));
  if (got != wanted) return kLoadFailed;  // the file shrank, or could not be read
  _file_buffer = window;
  _file_length = _file_loaded = static_cast<std::int32_t>(wanted);
  return nullptr;
}

void CloseWindow() {
  ClearFileBuffer();
  _window = Window{-1, 0, 0};
}

namespace {

struct Walk {
  const char* (*walk)(void*);
  void* context;
  const char* result;
};

void RunWalk(void* walk) {
  auto* w = static_cast<Walk*>(walk);
  w->result = w->walk(w->context);
}

// Runs walk(context) over the loaded file and returns its result, or
// kLoadFailed when the pages of the loaded file vanished underneath it.
const char* WalkLoaded(const char* (*walk)(void*), void* context) {
  Walk w{walk, context, nullptr};
  return os::Guarded(RunWalk, &w) ? w.result : kLoadFailed;
}

}  // namespace

namespace {

// The version of the file an operation reads, as noted when it opened it.
os::FileInfo noted{};

bool SameVersion(const os::FileInfo& a, const os::FileInfo& b) {
  return a.kind == b.kind && a.has_identity == b.has_identity && a.volume == b.volume &&
         a.index == b.index && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed && a.links == b.links;
}

}  // namespace

const char* NoteVersion(int fd) { return os::Inspect(fd, &noted) ? nullptr : kLoadFailed; }

const char* CheckVersion(int fd) {
  os::FileInfo now{};
  return os::Inspect(fd, &now) && SameVersion(now, noted) ? nullptr : kLoadFailed;
}

const char* WalkFile(const char* name, const char* cannot_open, const char* (*walk)(void*),
                     void* context) {
  const int fd = os::OpenInput(name);
  if (fd < 0) return cannot_open;
  const char* message = NoteVersion(fd);
  if (message == nullptr) message = LoadFile(fd);
  if (message == nullptr) message = WalkLoaded(walk, context);
  // A walk that reached beyond what was loaded walks the whole file again.
  if (message != kLoadFailed && _file_missed) {
    ReleaseFile();
    message = LoadFile(fd, true);
    if (message == nullptr) message = WalkLoaded(walk, context);
  }
  // Whatever the walk found, it found it in one version of the file.
  if (message != kLoadFailed && CheckVersion(fd) != nullptr) message = kLoadFailed;
  ReleaseFile();
  os::Close(fd);
  return message;
}

}  // namespace qim
