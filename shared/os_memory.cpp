// The floor in memory, for the web page's WebAssembly module: there are no
// files, only the one input that the page hands over (os_memory.h) and the
// one output, whose bytes go back to the page in pieces as they are
// written. The input is "mapped" where it lies.
//
// The largest inputs need more than one block of the C library's allocator
// gives, so every input gets fresh pages at the top of memory, and nothing
// may be allocated after them: an allocator that grows memory later would
// take them for its own. The format code's buffers (the window among them)
// are static for that reason, and the module is linked with the
// allocator's functions wrapped (--wrap), so that an allocation once the
// input exists ends the module with a trap instead, which its test sees.
#include "os_memory.h"

#include <cstddef>
#include <cstring>

#include "os.h"

// The page's function that takes a piece of the output; it copies the bytes
// before it returns.
extern "C" __attribute__((import_module("qim"), import_name("output"))) void qim_output(
    const std::uint8_t* data, std::uint32_t length);

namespace qim {
namespace os {
namespace {

constexpr int kInput = 3;
constexpr int kOutput = 4;
constexpr std::size_t kPage = 65536;  // of WebAssembly memory

std::uint8_t* input = nullptr;
std::size_t input_length = 0;

}  // namespace

std::uint8_t* MakeInput(std::size_t length) {
  // Counted in 64 bits: the pages of a length near 4 GiB do not fit 32.
  const std::uint64_t pages = (std::uint64_t{length} + kPage) / kPage;
  if (pages > std::uint64_t{1} << 16) return nullptr;  // more than wasm32 addresses
  const std::size_t first = __builtin_wasm_memory_grow(0, static_cast<std::size_t>(pages));
  if (first == static_cast<std::size_t>(-1)) return nullptr;
  input = reinterpret_cast<std::uint8_t*>(first * kPage);
  input_length = length;
  input[length] = 0;
  return input;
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
  return input != nullptr && std::strcmp(name, kInputName) == 0 ? kInput : -1;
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
  const std::size_t got = length < input_length - at ? length : input_length - at;
  std::memcpy(buffer, input + at, got);
  return static_cast<std::int64_t>(got);
}

bool MapsFiles() { return false; }

void* MapInput(int fd, std::size_t length) {
  return fd == kInput && length <= input_length ? input : nullptr;
}

int OpenForWriting(const char* name, bool* writable) {
  *writable = true;
  return std::strcmp(name, kOutputName) == 0 ? kOutput : -1;
}

bool Truncate(int /*fd*/) { return true; }

bool WriteGathered(int fd, const Span* spans, int count) {
  if (fd != kOutput) return false;
  for (int i = 0; i < count; ++i) {
    qim_output(spans[i].data, static_cast<std::uint32_t>(spans[i].length));
  }
  return true;
}

std::int64_t KernelCopy(int /*in*/, std::int64_t /*offset*/, int /*out*/, std::int64_t /*length*/) {
  return 0;
}

bool KeepAttributes(int /*fd*/, const FileInfo& /*like*/) { return true; }

bool Sync(int /*fd*/) { return true; }

// The one output is never the input: there is nothing to replace.
int MakeReplacement(const char* /*target*/) { return -1; }

bool NameReplacement() { return false; }

bool CommitReplacement() { return false; }

bool SyncFolder() { return false; }

bool RemoveReplacement() { return true; }

void EndReplacement() {}

void HoldInterruptions() {}

void ReleaseInterruptions() {}

void RemoveOnInterruption(bool /*armed*/) {}

}  // namespace os
}  // namespace qim

// The C library's allocator, wrapped: nothing is allocated once the input
// exists.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's names
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);

void* __wrap_malloc(std::size_t size) {
  if (qim::os::input != nullptr) __builtin_trap();
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (qim::os::input != nullptr) __builtin_trap();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
  if (qim::os::input != nullptr) __builtin_trap();
  return __real_realloc(block, size);
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
