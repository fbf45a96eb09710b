#include "identify.h"

#include "origin.h"
#include "qim.h"

namespace qim {
namespace {

const char kOpen[] = "Unable to open file";
const char kNoMagic[] = "No magic header";
const char kCorrupt[] = "Corrupt QIM; would read beyond buffer";
const char kNoKorval[] = "File valid but no Korval found";
const char kBadOffset[] = "Invalid sprite location offset";

// Walks the record list of the loaded file up to its first ID record, whose
// ID it stores in id.
const char* FindId(std::uint32_t* id) {
  *id = 0;
  const bool v2 = IsContainerV2();
  if (v2) _buffer = kDataSectionPos;
  const auto read_size = [v2]() -> std::uint32_t { return v2 ? ReadDWord() : ReadWord(); };

  // Every list starts with a non-image record of 4 bytes.
  if (read_size() != 4) return kNoMagic;
  if (!BeforeEnd() || ReadByte() != kNonImage) return kNoMagic;
  for (int i = 0; i < 4; ++i) ReadByte();

  while (BeforeEnd()) {
    const std::uint32_t size = read_size();
    if (size == 0) break;
    if (static_cast<std::int64_t>(size) > BytesLeft()) return kCorrupt;
    const std::uint8_t type = ReadByte();
    if (type == kNonImage) {
      if (ReadByte() == kKindId) {
        ReadByte();
        const std::uint32_t stored = ReadDWord();
        // The ID's bytes stand in file order, most significant first.
        *id =
            (stored & 0xFF) << 24 | (stored & 0xFF00) << 8 | (stored >> 8 & 0xFF00) | stored >> 24;
        break;
      }
      SkipBytes(static_cast<std::int64_t>(size) - 1);
    } else if (!v2) {
      SkipBytes(7);
      SkipSpriteData(type, static_cast<std::int32_t>(size) - 8);
    } else if (type == kFourByteRecord) {
      for (int i = 0; i < 4; ++i) ReadByte();
    } else {
      _buffer = _file_length;  // no other record type belongs in a data section
    }
  }
  return *id != 0 ? nullptr : kNoKorval;
}

}  // namespace

void SkipSpriteData(std::uint8_t type, std::int32_t length) {
  if ((type & kStoredData) != 0) {
    SkipBytes(length);
    return;
  }
  // Code stream: c in 1..127 is followed by c bytes, 0 by 128 bytes, and a
  // negative c by one byte that decodes to -(c >> 3) bytes, 1 to 16. The
  // byte after a negative code is stepped over rather than read: should it
  // lie beyond the end, the cursor is beyond the end either way, and every
  // read from there on gives 0, so the walk ends just the same. Choosing
  // with selects rather than branches keeps the loop free of mispredictions
  // on the random mix of codes.
  while (length > 0) {
    const int code = ReadByte();
    const bool run = code >= 0x80;
    const int literal = code == 0 ? 128 : code;
    length -= run ? (0x107 - code) >> 3 : literal;  // (7 - c) / 8 == -(c >> 3), c = code - 256
    SkipBytes(run ? 1 : literal);
  }
}

namespace {

// How many of the loaded file's first bytes its checksum covers, in count:
// the header and data section of a version-2 file, every byte of any
// other. Reads only the first kSpriteBase bytes.
const char* CountChecksummed(std::int64_t* count) {
  *count = _file_length;
  if (IsContainerV2()) {
    _buffer = kSpriteOffsetPos;
    *count = kSpriteBase + ReadDWord();
    if (*count > _file_length) return kBadOffset;
  }
  return nullptr;
}

// Appends the checksummed bytes of the loaded file to state.
const char* AppendChecksummed(md5_state_s* state) {
  std::int64_t count = 0;
  if (const char* message = CountChecksummed(&count)) return message;
  if (count > _file_loaded) {  // only where the load was cut short: the whole file is walked
    _file_missed = true;
    return nullptr;
  }
  md5_append(state, _file_buffer, static_cast<int>(count));
  return nullptr;
}

// Stores the checksummed count of the loaded file in count.
const char* StoreChecksummedCount(std::uint32_t* count) {
  std::int64_t counted = 0;
  const char* message = CountChecksummed(&counted);
  *count = static_cast<std::uint32_t>(counted);
  return message;
}

}  // namespace

const char* GetKorval(const char* name, std::uint32_t* id) {
  *id = 0;
  return WalkFile(name, kOpen, [id] { return FindId(id); });
}

const char* GetMD5(const char* name, md5_state_s* state) {
  return WalkFile(name, kOpen, [state] { return AppendChecksummed(state); });
}

const char* GetChecksummedCount(const char* name, std::uint32_t* count) {
  *count = 0;
  return WalkFile(
      name, kOpen, [count] { return StoreChecksummedCount(count); }, Load::kHead);
}

}  // namespace qim
