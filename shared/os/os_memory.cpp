// The floor in memory, for the web page's WebAssembly module: there are no
// files, only the one input that the page declares (os_memory.h) and reads
// on request, a part at a time, and the one output, whose bytes go back to
// the page in pieces as they are written. A strip reads its input through
// the format code's window, a few MiB of static memory whatever the file's
// size; korval's loader gets the bytes it needs "mapped" in fresh pages at
// the top of memory.
//
// The largest inputs need more than one block of the C library's allocator
// gives, so a mapped input gets fresh pages at the top of memory, and
// nothing may be allocated after them: an allocator that grows memory later
// would take them for its own. The format code's buffers (the window among
// them) are static for that reason, and the module is linked with the
// allocator's functions wrapped (--wrap), so that an allocation once the
// input is mapped ends the module with a trap instead, which its test sees.
#include "os_memory.h"

#include <cstddef>
#include <cstring>

#include "os.h"

// The page's function that takes a piece of the output; it copies the bytes
// before it returns.
extern "C" __attribute__((import_module("qim"), import_name("output"))) void qim_output(
    const std::uint8_t* data, std::uint32_t length);

// The page's function that reads up to length bytes of the input from
// offset into memory at data: the number read, fewer only at the end of
// the file, or -1 when the file cannot be read (changed or removed since it
// was chosen).
extern "C" __attribute__((import_module("qim"), import_name("read"))) std::int32_t qim_read(
    std::uint32_t offset, std::uint8_t* data, std::uint32_t length);

namespace qim {
namespace os {
namespace {

constexpr int kInput = 3;
constexpr int kOutput = 4;
constexpr std::size_t kPage = 65536;  // of WebAssembly memory

bool declared = false;
std::size_t input_length = 0;

// The pages that hold the mapped input, and how many of its first bytes
// they hold; kept for the instance's next operation.
std::uint8_t* input = nullptr;
std::size_t mapped = 0;
// Set when memory could not grow for the input: the loader's next resort,
// the allocator, is then refused too, rather than let it take from what is
// left at random.
bool memory_ran_out = false;

}  // namespace

void DeclareInput(std::uint32_t length) {
  declared = true;
  input_length = length;
}

bool StartProgram(int* /*argc*/, char*** /*argv*/) { return true; }

bool Inspect(int fd, FileInfo* info) {
  *info = FileInfo{};
  info->kind = Kind::kOther;
  if (fd == kInput) {
    info->kind = Kind::kRegular;
    info->has_identity = true;
    info->index = 1;
    info->size = static_cast<std::int64_t>(input_length);
    info->links = 1;
  }
  return fd == kInput || fd == kOutput;
}

bool Close(int /*fd*/) { return true; }

char* FinalPath(const char* /*name*/) { return nullptr; }

int OpenInput(const char* name) {
  return declared && std::strcmp(name, kInputName) == 0 ? kInput : -1;
}

Size InputSize(int fd, std::int64_t* length) {
  if (fd != kInput) return Size::kUnknown;
  *length = static_cast<std::int64_t>(input_length);
  return Size::kKnown;
}

std::int64_t ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t length) {
  if (fd != kInput || offset < 0) return -1;
  const auto at = static_cast<std::size_t>(offset);
  if (at >= input_length) return 0;
  const std::size_t wanted = length < input_length - at ? length : input_length - at;
  const std::int32_t got =
      qim_read(static_cast<std::uint32_t>(at), static_cast<std::uint8_t*>(buffer),
               static_cast<std::uint32_t>(wanted));
  return got < 0 ? -1 : got;
}

bool MapsFiles() { return false; }

// The page reads the file; it finds a change itself.
Stamps HowStamped(int /*fd*/) { return Stamps::kNoWriter; }

std::int64_t FileClockNow() { return 0; }

void Pause(std::int64_t /*nanoseconds*/) {}

namespace {

// Fresh pages at the top of memory for the input's first length bytes and
// a zero byte after them, kept as the input's; null when memory cannot grow
// so far.
std::uint8_t* InputPages(std::size_t length) {
  // Counted in 64 bits: the pages of a length near 4 GiB do not fit 32.
  const std::uint64_t pages = (std::uint64_t{length} + kPage) / kPage;
  memory_ran_out = pages > std::uint64_t{1} << 16;  // more than wasm32 addresses
  if (memory_ran_out) return nullptr;
  const std::size_t first = __builtin_wasm_memory_grow(0, static_cast<std::size_t>(pages));
  memory_ran_out = first == static_cast<std::size_t>(-1);
  if (memory_ran_out) return nullptr;
  auto* pages_start = reinterpret_cast<std::uint8_t*>(first * kPage);
  pages_start[length] = 0;
  input = pages_start;
  mapped = length;
  return input;
}

}  // namespace

void* MapInput(int fd, std::size_t length) {
  if (fd != kInput || length > input_length) return nullptr;
  if (input != nullptr && length <= mapped) return input;  // the first bytes are there
  std::uint8_t* pages = InputPages(length);
  if (pages == nullptr) return nullptr;
  if (ReadAt(kInput, 0, pages, length) != static_cast<std::int64_t>(length)) {
    input = nullptr;  // not the file's bytes
    mapped = 0;
    return nullptr;
  }
  return pages;
}

std::uint8_t* PrepareInput(std::uint32_t length) {
  if (!declared || length > input_length) return nullptr;
  return InputPages(length);
}

int OpenForWriting(const char* name, bool* writable) {
  *writable = true;
  return std::strcmp(name, kOutputName) == 0 ? kOutput : -1;
}

bool Truncate(int /*fd*/) { return true; }

namespace {

// The output's bytes wait here, a call's worth at most, and go to the page
// in one piece: a call of the page's costs some microseconds, and a strip
// of many small runs made a call for each (67,089 for 512 MiB, 0.2 s in
// Chromium), where copying them together here costs next to nothing.
constexpr std::size_t kOutputPiece = std::size_t{1} << 20;
std::uint8_t output_piece[kOutputPiece];

}  // namespace

bool WriteGathered(int fd, const Span* spans, int count) {
  if (fd != kOutput) return false;
  std::size_t filled = 0;
  for (int i = 0; i < count; ++i) {
    const Span& span = spans[i];
    if (filled + span.length > kOutputPiece) {
      if (filled > 0) qim_output(output_piece, static_cast<std::uint32_t>(filled));
      filled = 0;
    }
    if (span.length >= kOutputPiece) {
      qim_output(span.data, static_cast<std::uint32_t>(span.length));
      continue;
    }
    std::memcpy(output_piece + filled, span.data, span.length);
    filled += span.length;
  }
  if (filled > 0) qim_output(output_piece, static_cast<std::uint32_t>(filled));
  return true;
}

bool Sync(int /*fd*/) { return true; }

// The one output is never the input: there is nothing to replace.
int MakeReplacement(const char* /*target*/) { return -1; }

bool NameReplacement() { return false; }

bool CommitReplacement() { return false; }

Exchange ExchangeReplacement() { return Exchange::kNotOffered; }

bool CopyAttributes(int /*from*/, int /*fd*/, FileInfo* /*given*/) { return false; }

bool InspectTarget(FileInfo* /*info*/) { return false; }

bool InspectReplacementName(FileInfo* /*info*/) { return false; }

bool SyncFolder() { return false; }

bool RemoveReplacement() { return true; }

void EndReplacement() {}

void HoldInterruptions() {}

void ReleaseInterruptions() {}

void RemoveOnInterruption(bool /*arm*/) {}

}  // namespace os
}  // namespace qim

// The C library's allocator, wrapped: nothing is allocated once the input
// is mapped, nor after memory ran out for it.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's names
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);

void* __wrap_malloc(std::size_t size) {
  if (qim::os::input != nullptr) __builtin_trap();
  return qim::os::memory_ran_out ? nullptr : __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (qim::os::input != nullptr) __builtin_trap();
  return qim::os::memory_ran_out ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
  if (qim::os::input != nullptr) __builtin_trap();
  return qim::os::memory_ran_out ? nullptr : __real_realloc(block, size);
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
