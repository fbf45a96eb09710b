#include "strip.h"

#include <cstdint>

#include "destination.h"
#include "os.h"
#include "qim.h"
#include "selection.h"

namespace qim {
namespace {

const char kOpenOrigin[] = "Unable to open origin file";
const char kOpenDest[] = "Unable to open destination file";
const char kNotV2[] = "No QIM with container version 2.";
const char kInvalid[] = "Invalid QIM";
const char kWrite[] = "Could not write to file";

// The message for a failed write of the destination.
const char* WriteMessage(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return nullptr;
    case Outcome::kInputLost:
      return kLoadFailed;
    case Outcome::kFailed:
      break;
  }
  return kWrite;
}

// Consecutive kept bytes of the origin, [start, end), written as one range
// once the next kept range does not follow on.
struct KeptSpan {
  std::int64_t start;
  std::int64_t end;

  const char* Write() {
    const char* message =
        end == start ? nullptr
                     : WriteMessage(WriteDestination(start, _file_buffer + start,
                                                     static_cast<std::size_t>(end - start)));
    start = end;
    return message;
  }
  // Adds [from, to); a gap writes what came before it.
  const char* Add(std::int64_t from, std::int64_t to) {
    const char* message = nullptr;
    if (from != end) {
      message = Write();
      start = from;
    }
    end = to;
    return message;
  }
  // Ends the copy: everything kept so far is written, then message returned.
  const char* Finish(const char* message) {
    const char* written = Write();
    if (written == nullptr) written = WriteMessage(FlushDestination());
    return written != nullptr ? written : message;
  }
};

// Writes the header, the data section, the kept entries and the trailer of
// the loaded origin; keep points at the keep mask.
const char* CopyKept(void* keep_mask) {
  const std::uint32_t keep = *static_cast<const std::uint32_t*>(keep_mask);
  if (!IsContainerV2()) return kNotV2;
  _buffer = kSpriteOffsetPos;
  const std::int64_t sprites = kSpriteBase + ReadDWord();
  if (sprites >= _file_length) return kInvalid;
  KeptSpan kept{0, sprites};
  for (std::int64_t entry = sprites;;) {
    _buffer = entry;
    if (BytesLeft() < 4) return kept.Finish(kInvalid);
    if (ReadDWord() == 0) {  // the terminator and everything after it
      if (const char* message = kept.Add(entry, _file_length)) return message;
      return kept.Finish(nullptr);
    }
    if (BytesLeft() < 6) return kept.Finish(kInvalid);
    const std::uint32_t size = ReadDWord();
    const std::uint8_t type = ReadByte();
    const std::uint8_t zoom_byte = ReadByte();
    const std::int64_t next = entry + 8 + size;
    if (Keeps(keep, type, zoom_byte)) {
      if (next > _file_length) return kept.Finish(kInvalid);
      if (const char* message = kept.Add(entry, next)) return message;
    }
    entry = next;
    if (entry >= _file_length) return kept.Finish(kInvalid);
  }
}

}  // namespace

const char* Strip(const char* origin, const char* dest, std::uint32_t keep) {
  const int in = os::OpenInput(origin);
  if (in < 0) return kOpenOrigin;
  const char* message = LoadFile(in);
  bool opened = false;
  if (message == nullptr) {
    opened = OpenDestination(dest, origin, in) == Outcome::kDone;
    message = opened ? WalkLoaded(CopyKept, &keep) : kOpenDest;
  }
  // The origin is released before a replacement of it is put in place.
  ReleaseFile();
  os::Close(in);
  if (opened) {
    const char* closed = WriteMessage(CloseDestination(message == nullptr));
    if (message == nullptr) message = closed;
  }
  return message;
}

}  // namespace qim
