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

// The copy under way. The origin is read a window at a time (the file
// buffer), from the window's start on; the kept bytes that follow one
// another, [start, end), wait to be written as one range, and are written
// from the window before it moves on, since the destination may still hold
// on to them.
struct Copy {
  int origin;
  std::int64_t length;  // of the origin
  std::int64_t window;  // where the window starts in the origin
  std::int64_t start;
  std::int64_t end;

  // True when the window holds the bytes from offset up to offset + count,
  // or up to the origin's end.
  bool Holds(std::int64_t offset, std::int64_t count) const {
    const std::int64_t held = window + _file_length;
    return offset >= window && offset < held && (offset + count <= held || held == length);
  }

  // Writes what the window holds of the waiting bytes.
  const char* WriteHeld() {
    const std::int64_t held = window + _file_length;
    const std::int64_t to = end < held ? end : held;
    if (to <= start) return nullptr;
    const char* message = WriteMessage(
        WriteDestination(_file_buffer + (start - window), static_cast<std::size_t>(to - start)));
    start = to;
    return message;
  }

  // Loads the window from offset (from the 4 KiB boundary before it, which
  // the system copies fastest). Whatever of the window waits to be written
  // is written first.
  const char* MoveWindow(std::int64_t offset) {
    if (const char* message = WriteMessage(FlushDestination())) return message;
    window = offset & ~std::int64_t{4095};
    return LoadWindow(origin, window, length);
  }

  // Writes all the waiting bytes, reading the origin along them.
  const char* WriteWaiting() {
    while (start < end) {
      if (!Holds(start, 1)) {
        if (const char* message = MoveWindow(start)) return message;
      }
      if (const char* message = WriteHeld()) return message;
    }
    return nullptr;
  }

  // Adds [from, to) to what is kept; a gap writes what came before it.
  const char* Keep(std::int64_t from, std::int64_t to) {
    if (from != end) {
      if (const char* message = WriteWaiting()) return message;
      start = from;
    }
    end = to;
    return nullptr;
  }

  // Points the cursor at the origin's byte at offset, with the head of an
  // entry there in the window.
  const char* See(std::int64_t offset) {
    if (!Holds(offset, kEntryHead)) {
      // What is kept ends at or before offset, and is written before the
      // window moves there.
      if (const char* message = WriteWaiting()) return message;
      if (!Holds(offset, kEntryHead)) {
        if (const char* message = MoveWindow(offset)) return message;
      }
    }
    _buffer = offset - window;
    return nullptr;
  }

  // Ends the copy: everything kept so far is written (a failed copy keeps
  // it too: it is flushed now, a complete one when it is closed), then
  // message returned.
  const char* Finish(const char* message) {
    const char* written = WriteWaiting();
    if (written == nullptr && message != nullptr) written = WriteMessage(FlushDestination());
    return written != nullptr ? written : message;
  }
};

// Writes the header, the data section, the kept entries and the trailer of
// the origin, whose first window is loaded.
const char* CopyKept(Copy& copy, std::uint32_t keep) {
  if (!IsContainerV2()) return kNotV2;
  _buffer = kSpriteOffsetPos;
  const std::int64_t sprites = kSpriteBase + ReadDWord();
  if (sprites >= copy.length) return kInvalid;
  if (const char* message = copy.Keep(0, sprites)) return message;
  for (std::int64_t entry = sprites;;) {
    if (const char* message = copy.See(entry)) return message;
    const std::int64_t left = copy.length - entry;
    if (left < 4) return copy.Finish(kInvalid);
    if (ReadDWord() == 0) {  // the terminator and everything after it
      if (const char* message = copy.Keep(entry, copy.length)) return message;
      return copy.Finish(nullptr);
    }
    if (left < kEntryHead) return copy.Finish(kInvalid);
    const std::uint32_t size = ReadDWord();
    const std::uint8_t type = ReadByte();
    const std::uint8_t zoom_byte = ReadByte();
    const std::int64_t next = entry + 8 + size;
    if (Keeps(keep, type, zoom_byte)) {
      if (next > copy.length) return copy.Finish(kInvalid);
      if (const char* message = copy.Keep(entry, next)) return message;
    }
    entry = next;
    if (entry >= copy.length) return copy.Finish(kInvalid);
  }
}

}  // namespace

const char* Strip(const char* origin, const char* dest, std::uint32_t keep) {
  const int in = os::OpenInput(origin);
  if (in < 0) return kOpenOrigin;
  Copy copy{in, 0, 0, 0, 0};
  // An origin that cannot be measured or read leaves the destination as it
  // was: the first window is loaded before the destination is opened.
  const char* message = MeasureFile(in, &copy.length);
  if (message == nullptr) message = LoadWindow(in, 0, copy.length);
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
  ReleaseWindow();
  return message;
}

}  // namespace qim
