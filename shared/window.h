// The window: a file read a part at a time, through one reused buffer that
// becomes the file buffer of qim.h.
#ifndef QIM_WINDOW_H
#define QIM_WINDOW_H

#include <cstdint>

#include "qim.h"

namespace qim {

// A file can also be read a part at a time, through one reused window that
// becomes the file buffer: _file_buffer holds the window's bytes and
// _file_length counts them, so the bounded reads stop at the window's end
// and the cursor is an offset from the window's start. The window itself
// knows the file, where in it the window starts and how long the file is;
// every position below is an offset in the file.
//
// The window holds 1 MiB and starts on a page boundary, both in memory and
// in the file. Measured on Linux (ext4, page cache warm), a copy through a
// buffer costs what its calls cost: a pread/write loop takes 0.85 to 0.88
// times as long as cp in calls of 1 MiB, 1.13 to 1.15 times in calls of
// 128 KiB; calls of 2 MiB and more stall at 3 to 9 times their median in
// one run of 5 or so, calls of 1 MiB almost never. And the kernel copies
// from a user buffer 2 to 5 times slower when it starts 1 to 31 bytes past
// a page boundary, where an allocated buffer lands.
constexpr std::int64_t kWindowLength = INT64_C(1) << 20;

// Where the window stands: the file it reads, that file's length as
// measured when the window was opened, and where in it the window starts.
struct Window {
  int fd;
  std::int64_t file_length;
  std::int64_t start;
};
extern Window _window;

// Measures the open file fd (MeasureFile) and loads its first window.
// Null, or a kLoad message with nothing loaded.
const char* OpenWindow(int fd);

// Loads the window with the file's bytes from the 4 KiB boundary at or
// before offset, which the system copies fastest, up to offset + count at
// most (by default as many as the window holds). kLoadFailed, with nothing
// loaded, when the file holds fewer bytes there (it shrank) or cannot be
// read.
const char* MoveWindow(std::int64_t offset, std::int64_t count = kWindowLength);

inline std::int64_t WindowFileLength() { return _window.file_length; }
// Where the window's bytes start and end in the file.
inline std::int64_t WindowStart() { return _window.start; }
inline std::int64_t WindowEnd() { return _window.start + _file_length; }

// True when the window holds the bytes from offset up to offset + count,
// or all of them up to the file's end.
inline bool WindowHolds(std::int64_t offset, std::int64_t count) {
  const std::int64_t end = WindowEnd();
  return offset >= _window.start && offset < end &&
         (offset + count <= end || end == _window.file_length);
}

// The window's bytes from offset on, which the window holds.
inline const std::uint8_t* WindowBytes(std::int64_t offset) {
  return _file_buffer + (offset - _window.start);
}

// Points the cursor at the byte at offset.
inline void PointAt(std::int64_t offset) { _buffer = offset - _window.start; }

// Forgets the window and clears the file buffer.
void CloseWindow();

}  // namespace qim

#endif  // QIM_WINDOW_H
