#include "window.h"

#include <cstdint>

#include "load.h"
#include "os.h"

namespace qim {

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

}  // namespace qim
