// QIM container access shared by korval and mentro: the two container
// layouts, the file buffer with its bounded reads, the whole-file loader and
// the window that reads a file a part at a time.
#ifndef QIM_QIM_H
#define QIM_QIM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qim {

// ---- Container layouts ---------------------------------------------------

// Container version 2 starts with these ten bytes ("QIM" at bytes 2 to 4).
constexpr std::size_t kMagicLength = 10;
extern const std::uint8_t header[kMagicLength];

constexpr std::int64_t kSpriteOffsetPos = 10;  // 4-byte sprite location offset
constexpr std::int64_t kSpriteBase = 14;       // the sprite section starts here + offset
constexpr std::int64_t kDataSectionPos = 15;   // first record of a version-2 data section

constexpr std::uint8_t kNonImage = 0xFF;        // record type of non-image records
constexpr std::uint8_t kFourByteRecord = 0xFD;  // version-2 record of 4 payload bytes
constexpr std::uint8_t kKindId = 0x08;          // kind byte of the ID record
constexpr std::uint8_t kStoredData = 0x02;      // type bit: version-1 sprite data stored, not coded

// The longest file that the signed 32-bit file length holds; longer files
// (2 GiB and more) are refused.
constexpr std::int64_t kMaxFileLength = INT64_C(0x7FFFFFFF);

// ---- The file buffer and its bounded reads ------------------------------

// The loaded file. The cursor _buffer is an offset from _file_buffer; it may
// lie anywhere, also far beyond the end, and keeps its exact value there.
extern const std::uint8_t* _file_buffer;
extern std::int32_t _file_length;
extern std::int64_t _buffer;
// The buffer holds the file's first _file_loaded bytes: all of them, or,
// where a file is read rather than mapped, its header and data section
// when it is container version 2 (LoadFile). A bounded read before the end
// of the file but at or beyond those yields 0 and sets _file_missed: what
// the walk found is then not the file's, and it is walked again over the
// whole file.
extern std::int32_t _file_loaded;
extern bool _file_missed;

// True while the cursor is before the end of the loaded file.
inline bool BeforeEnd() {
  return static_cast<std::uint64_t>(_buffer) < static_cast<std::uint64_t>(_file_length);
}

// What ReadByte yields where the buffer holds no byte: 0, noting a miss
// (and advancing, as the read of a byte there would) before the end.
std::uint8_t ReadUnloaded();

// The byte at the cursor, advancing by one; 0 at or beyond the end.
inline std::uint8_t ReadByte() {
  if (static_cast<std::uint64_t>(_buffer) >= static_cast<std::uint64_t>(_file_loaded)) {
    return ReadUnloaded();
  }
  return _file_buffer[_buffer++];
}

// The count bytes at the cursor, which the file buffer holds, the cursor
// moved past them; null, with the cursor where it is, when they are not
// all there.
inline const std::uint8_t* ReadSpan(std::int64_t count) {
  const std::int64_t at = _buffer;
  if (at < 0 || at > std::int64_t{_file_loaded} - count) return nullptr;
  _buffer = at + count;
  return _file_buffer + at;
}

// The little-endian 32-bit value of the four bytes at bytes.
inline std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
#else
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
#endif
}

// Little-endian 16 and 32-bit values; bytes missing at the end read as 0.
// Where all of a value's bytes are there, they are read in one go: the
// same value, at one check instead of one a byte.
inline std::uint16_t ReadWord() {
  const std::int64_t at = _buffer;
  if (at >= 0 && at <= std::int64_t{_file_loaded} - 2) {
    const std::uint8_t* bytes = _file_buffer + at;
    _buffer = at + 2;
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  }
  const std::uint16_t low = ReadByte();
  return static_cast<std::uint16_t>(low | ReadByte() << 8);
}
inline std::uint32_t ReadDWord() {
  const std::int64_t at = _buffer;
  if (at >= 0 && at <= std::int64_t{_file_loaded} - 4) {
    _buffer = at + 4;
    return LittleEndian32(_file_buffer + at);
  }
  const std::uint32_t low = ReadWord();
  return low | static_cast<std::uint32_t>(ReadWord()) << 16;
}

// Empties the file buffer: no bytes, the cursor at 0.
inline void ClearFileBuffer() {
  _file_buffer = nullptr;
  _file_length = 0;
  _file_loaded = 0;
  _file_missed = false;
  _buffer = 0;
}

// Moves the cursor by n with no check at all.
inline void SkipBytes(std::int64_t n) { _buffer += n; }

// Bytes from the cursor to the end; negative when the cursor is beyond it.
inline std::int64_t BytesLeft() { return _file_length - _buffer; }

// True when the loaded file is container version 2.
bool IsContainerV2();

// ---- The loader ------------------------------------------------------------

// Whole-file loader: returns length + 1 bytes holding the file's first
// length bytes and a zero byte, or null when they could not be read (always
// null for a length of 0). The contents are mapped where the system can map
// the file, else read from descriptor fd, which stays open. Only the length
// and fd arguments are used.
void* mmap(void* addr, std::int32_t length, std::int32_t prot, std::int32_t flags, std::int32_t fd,
           std::int32_t offset);
// Releases a buffer obtained from qim::mmap; returns 0.
int munmap(void* buffer, std::int32_t length);

// Messages for a file that exists and opened but cannot be loaded.
extern const char kLoadDirectory[];
extern const char kLoadNoSize[];
extern const char kLoadTooLarge[];
extern const char kLoadFailed[];
extern const char kLoadNoMemory[];

// The size of the open file, which fits the file buffer: null with *length
// set, or kLoadDirectory, kLoadNoSize (also for a file that holds more than
// its reported size, such as /dev/zero), kLoadTooLarge.
const char* MeasureFile(int fd, std::int64_t* length);

// Measures the open file, loads it and sets the cursor to 0: where the
// system maps files, the whole file, mapped (only what a walk touches of it
// is ever read); elsewhere, unless whole is true, the header and data
// section of a version-2 file and the whole of any other (_file_loaded).
// Returns null on success (an empty file loads as a null buffer of length
// 0) or one of the kLoad messages, with nothing loaded.
const char* LoadFile(int fd, bool whole = false);
// Releases the loaded file and clears the file buffer.
void ReleaseFile();

// One version of a file or a failure: an operation notes the version of
// its open file (which file it is, its size, the times of its last changes
// and its number of names) when it opens it, and looks again after its
// last read of it. Anything that differs means that another program wrote,
// grew, cut, removed or replaced the file meanwhile (a file replaced by a
// rename loses its name, and with it changes), and that what was read may
// be of neither version; a folder moved meanwhile changes nothing of it.
// NoteVersion: null, or kLoadFailed when the system tells nothing of fd.
// CheckVersion: null while fd is still that version, else kLoadFailed.
const char* NoteVersion(int fd);
const char* CheckVersion(int fd);

// One operation on one file, from start to end: opens name, loads it whole,
// runs walk(context) over it, releases it and closes it. Returns walk's
// result; cannot_open when the file does not open; a kLoad message when it
// cannot be loaded; kLoadFailed when its pages vanished during the walk.
const char* WalkFile(const char* name, const char* cannot_open, const char* (*walk)(void* context),
                     void* context);

// ---- The window --------------------------------------------------------------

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

#endif  // QIM_QIM_H
