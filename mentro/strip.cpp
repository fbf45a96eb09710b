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

// The bytes of an entry's head: sprite ID, size, type and zoom.
constexpr std::int64_t kEntryHead = 10;

// The message for a write of the destination that failed, or null.
const char* WriteMessage(bool written) { return written ? nullptr : kWrite; }

// The copy under way. The origin is read through the window; the kept
// bytes that follow one another, [kept_from, kept_to), wait to be written
// as one range, and are written from the window before it moves on, since
// the destination may still hold on to them.
struct Copy {
  int origin;
  std::int64_t kept_from;
  std::int64_t kept_to;

  // Writes what the window holds of the waiting bytes.
  const char* WriteHeld() {
    const std::int64_t to = kept_to < WindowEnd() ? kept_to : WindowEnd();
    if (to <= kept_from) return nullptr;
    const char* message = WriteMessage(
        WriteDestination(WindowBytes(kept_from), static_cast<std::size_t>(to - kept_from)));
    kept_from = to;
    return message;
  }

  // Moves the window to offset; whatever of the window waits to be written
  // is written first.
  static const char* Move(std::int64_t offset) {
    if (const char* message = WriteMessage(FlushDestination())) return message;
    return MoveWindow(offset);
  }

  // Writes all the waiting bytes, reading the origin along them.
  const char* WriteWaiting() {
    while (kept_from < kept_to) {
      if (!WindowHolds(kept_from, 1)) {
        if (const char* message = Move(kept_from)) return message;
      }
      if (const char* message = WriteHeld()) return message;
    }
    return nullptr;
  }

  // Writes all the waiting bytes and whatever the destination gathered.
  const char* Flush() {
    if (const char* message = WriteWaiting()) return message;
    return WriteMessage(FlushDestination());
  }

  // Adds [from, to) to what is kept; a gap writes what came before it.
  const char* Keep(std::int64_t from, std::int64_t to) {
    if (from != kept_to) {
      if (const char* message = WriteWaiting()) return message;
      kept_from = from;
    }
    kept_to = to;
    return nullptr;
  }

  // Points the cursor at the entry at offset, with the entry's head in the
  // window.
  const char* PointAtEntry(std::int64_t offset) {
    if (!WindowHolds(offset, kEntryHead)) {
      // What is kept ends at or before offset, and is written before the
      // window moves there.
      if (const char* message = WriteWaiting()) return message;
      if (!WindowHolds(offset, kEntryHead)) {
        if (const char* message = Move(offset)) return message;
      }
    }
    PointAt(offset);
    return nullptr;
  }
};

// Writes the header, the data section, the kept entries and the trailer of
// the origin, whose first window is loaded.
const char* CopyKept(Copy& copy, std::uint32_t keep) {
  if (!IsContainerV2()) return kNotV2;
  _buffer = kSpriteOffsetPos;
  const std::int64_t length = WindowFileLength();
  const std::int64_t sprites = kSpriteBase + ReadDWord();
  if (sprites >= length) return kInvalid;
  if (const char* message = copy.Keep(0, sprites)) return message;
  for (std::int64_t entry = sprites; entry < length;) {
    if (const char* message = copy.PointAtEntry(entry)) return message;
    const std::int64_t left = length - entry;
    if (left < 4) break;
    if (ReadDWord() == 0) {  // the terminator and everything after it
      if (const char* message = copy.Keep(entry, length)) return message;
      return copy.WriteWaiting();
    }
    if (left < kEntryHead) break;
    const std::uint32_t size = ReadDWord();
    const std::uint8_t type = ReadByte();
    const std::uint8_t zoom_byte = ReadByte();
    const std::int64_t next = entry + 8 + size;
    if (Keeps(keep, type, zoom_byte)) {
      if (next > length) break;
      if (const char* message = copy.Keep(entry, next)) return message;
    }
    entry = next;
  }
  // The sprite section ends before its terminator, or in an entry: what
  // was kept before the fault stays written.
  if (const char* message = copy.Flush()) return message;
  return kInvalid;
}

}  // namespace

const char* Strip(const char* origin, const char* dest, std::uint32_t keep) {
  const int in = os::OpenInput(origin);
  if (in < 0) return kOpenOrigin;
  Copy copy{in, 0, 0};
  // An origin that cannot be measured or read leaves the destination as it
  // was: the first window is loaded before the destination is opened.
  const char* message = OpenWindow(in);
  bool opened = false;
  if (message == nullptr) {
    opened = OpenDestination(dest, origin, in);
    message = opened ? CopyKept(copy, keep) : kOpenDest;
  }
  // The origin is closed before a replacement of it is put in place; the
  // window goes last, since the last writes of the copy may come from it.
  os::Close(in);
  if (opened) {
    const char* closed = WriteMessage(CloseDestination(message == nullptr));
    if (message == nullptr) message = closed;
  }
  CloseWindow();
  return message;
}

}  // namespace qim
