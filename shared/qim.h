// QIM container access shared by korval and mentro: the two container
// layouts and the file buffer with its bounded reads. A file gets into the
// buffer through the loader (load.h), whole, or through the window
// (window.h), a part at a time; origin.h reads one version of a file or
// fails.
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

// The little-endian 32-bit value of the four bytes at bytes. Assembled by
// shifts on every host; GCC and Clang make one load of it (a reversed load
// on a big-endian host).
inline std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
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

// True when a file of length bytes that begins with bytes (all of them, or
// at least its first kMagicLength) is container version 2.
bool StartsContainerV2(const std::uint8_t* bytes, std::int64_t length);

// True when the loaded file is container version 2.
inline bool IsContainerV2() { return StartsContainerV2(_file_buffer, _file_length); }

}  // namespace qim

#endif  // QIM_QIM_H
