#include "strip.h"

#include <cstdint>

#include "destination.h"
#include "load.h"
#include "origin.h"
#include "qim.h"
#include "selection.h"
#include "window.h"

namespace qim {
namespace {

const char kOpenOrigin[] = "Unable to open origin file";
const char kOpenDest[] = "Unable to open destination file";
const char kNotV2[] = "No QIM with container version 2.";
const char kInvalid[] = "Invalid QIM";
const char kWrite[] = "Could not write to file";

// The bytes of an entry's head: sprite ID, size, type and zoom.
constexpr std::int64_t kEntryHead = 10;

// After an entry of this many bytes or more, the window reads only a
// little at the next head (kHeadRead past it): the body of a large entry
// that is dropped is never read, and what a kept one holds beyond the
// window goes by the kernel where it can (CopyToDestination).
constexpr std::int64_t kLargeEntry = std::int64_t{1} << 16;
constexpr std::int64_t kHeadRead = 4096;

// A range of kept bytes, [from, to).
struct Run {
  std::int64_t from;
  std::int64_t to;
};

// The copy under way. The origin is read through the window; the kept
// bytes that follow one another, [kept_from, kept_to), make the run under
// way. A gap ends it: it then waits in ended, with the others that the
// window holds, to be written in one go. Every run is written from the
// window before the window moves on, and what the destination gathered of
// them is written out first, since it points into the window. A run's
// bytes well beyond the window go by the kernel, where it copies. A write
// of the destination that fails is noted in write_failed: that failure is
// the destination's, not the origin's.
struct Copy {
  // The most ended runs that wait.
  static constexpr int kRuns = 256;

  int origin;
  std::uint32_t keep;
  std::int64_t kept_from;
  std::int64_t kept_to;
  Run ended[kRuns];
  int ended_count;
  bool write_failed;

  // Null when a write of the destination succeeded; else kWrite, noted.
  const char* Written(bool written) {
    write_failed = write_failed || !written;
    return written ? nullptr : kWrite;
  }

  // Writes the ended runs that wait, from the window, which holds them.
  const char* WriteEndedRuns() {
    const int count = ended_count;
    ended_count = 0;
    for (int i = 0; i < count; ++i) {
      const Run& run = ended[i];
      if (run.to > run.from &&
          !WriteDestination(WindowBytes(run.from), static_cast<std::size_t>(run.to - run.from))) {
        return Written(false);
      }
    }
    return nullptr;
  }

  // Writes what the window holds of the run under way, from kept_from on.
  const char* WriteRunInWindow() {
    const std::int64_t to = kept_to < WindowEnd() ? kept_to : WindowEnd();
    if (to <= kept_from) return nullptr;
    const char* message =
        Written(WriteDestination(WindowBytes(kept_from), static_cast<std::size_t>(to - kept_from)));
    kept_from = to;
    return message;
  }

  // Writes out what the destination gathered from the window, which then
  // moves to offset, reading up to count bytes past it.
  const char* FlushAndMoveWindow(std::int64_t offset, std::int64_t count = kWindowLength) {
    if (const char* message = Written(FlushDestination())) return message;
    return MoveWindow(offset, count);
  }

  // Writes every byte kept so far: the ended runs, then the run under way,
  // which the window is moved along, or which the kernel copies where it
  // reaches well beyond the window (a large entry's body, never read here).
  const char* WriteKeptSoFar() {
    if (const char* message = WriteEndedRuns()) return message;
    while (kept_from < kept_to) {
      const std::int64_t read_from = kept_from > WindowEnd() ? kept_from : WindowEnd();
      if (kept_to - read_from >= kLargeEntry) {
        const std::int64_t copied = CopyToDestination(origin, kept_from, kept_to - kept_from);
        if (copied < 0) return Written(false);
        kept_from += copied;
        // All of it; or, refused, the rest goes through the window.
        if (copied > 0) continue;
      }
      if (!WindowHolds(kept_from, 1)) {
        if (const char* message = FlushAndMoveWindow(kept_from)) return message;
      }
      if (const char* message = WriteRunInWindow()) return message;
    }
    return nullptr;
  }

  // Adds [from, to) to what is kept, when kept: after a gap the run under
  // way has ended, and waits. Decided without a branch on kept, which
  // follows the entries' depths and zooms and so cannot be foretold.
  const char* Keep(std::int64_t from, std::int64_t to, bool kept) {
    // All ones where kept (and where a gap ends a run), else zero.
    const std::int64_t keeps = -static_cast<std::int64_t>(kept);
    const std::int64_t gap = keeps & -static_cast<std::int64_t>(from != kept_to);
    ended[ended_count] = Run{kept_from, kept_to};
    ended_count += static_cast<int>(gap & 1);
    kept_from += (from - kept_from) & gap;
    kept_to += (to - kept_to) & keeps;
    return ended_count == kRuns ? WriteEndedRuns() : nullptr;
  }

  // ---- What the walk over the sprite section makes of the origin ----

  // The header and data section, [0, sprites), are copied.
  const char* Data(std::int64_t sprites) { return Keep(0, sprites, true); }

  // An entry is copied when the keep mask selects it.
  const char* Entry(std::int64_t entry, std::int64_t next, std::uint8_t type,
                    std::uint8_t zoom_byte) {
    return Keep(entry, next, Keeps(keep, type, zoom_byte));
  }

  // The terminator at entry and everything after it are copied, and the
  // copy is complete.
  const char* Trailer(std::int64_t entry, std::int64_t length) {
    if (const char* message = Keep(entry, length, true)) return message;
    return WriteKeptSoFar();
  }

  // A sprite section that ends before its terminator, or in an entry: what
  // was kept before the fault is written out.
  const char* Malformed() {
    if (const char* message = WriteKeptSoFar()) return message;
    if (const char* message = Written(FlushDestination())) return message;
    return kInvalid;
  }

  // Brings the head of the entry at offset into the window, which does not
  // hold it; a window moved there reads up to count bytes past it. What is
  // kept ends at or before offset, and is written first: that may move the
  // window there already.
  const char* ReadHead(std::int64_t offset, std::int64_t count) {
    if (const char* message = WriteKeptSoFar()) return message;
    return WindowHolds(offset, kEntryHead) ? nullptr : FlushAndMoveWindow(offset, count);
  }
};

// What the census counts of the origin.
struct Counting {
  Census& census;

  const char* Data(std::int64_t sprites) {
    census.always += static_cast<std::uint32_t>(sprites);
    return nullptr;
  }

  const char* Entry(std::int64_t entry, std::int64_t next, std::uint8_t type,
                    std::uint8_t zoom_byte) {
    const auto bytes = static_cast<std::uint32_t>(next - entry);
    if (type == kNonImage) {
      ++census.non_image;
      census.always += bytes;
    } else {
      const std::uint32_t bit = KeepBitIndex(type, zoom_byte);
      ++census.sprites[bit];
      census.bytes[bit] += bytes;
    }
    return nullptr;
  }

  const char* Trailer(std::int64_t entry, std::int64_t length) {
    census.always += static_cast<std::uint32_t>(length - entry);
    return nullptr;
  }

  static const char* Malformed() { return kInvalid; }

  static const char* ReadHead(std::int64_t offset, std::int64_t count) {
    return MoveWindow(offset, count);
  }
};

// The walk over the sprite section of the origin, whose first window is
// loaded, that both the copy and the census make, each a sink of it:
// Data(sprites) takes the header and data section, [0, sprites);
// Entry(entry, next, type, zoom) each entry of the sprite section, whose
// 8 + size bytes the origin holds; Trailer(entry, length) the terminator
// at entry and everything after it, which ends the walk; ReadHead(offset,
// count) brings the head at offset into the window, reading up to count
// bytes past it; Malformed() ends a walk over a sprite section cut short
// or damaged. An entry that runs past the end of the origin ends the walk
// whether it is kept or not: dropped, the next entry would begin beyond
// the end.
template <typename Sink>
const char* WalkSprites(Sink& sink) {
  if (!IsContainerV2()) return kNotV2;
  _buffer = kSpriteOffsetPos;
  const std::int64_t length = WindowFileLength();
  const std::int64_t sprites = kSpriteBase + ReadDWord();
  if (sprites >= length) return kInvalid;
  if (const char* message = sink.Data(sprites)) return message;
  std::int64_t previous = sprites;  // the entry before, to tell a large one
  for (std::int64_t entry = sprites; entry < length;) {
    if (!WindowHolds(entry, kEntryHead)) {
      // After a large entry, a window moved here reads only this head.
      const std::int64_t reach = entry - previous >= kLargeEntry ? kHeadRead : kWindowLength;
      if (const char* message = sink.ReadHead(entry, reach)) return message;
    }
    PointAt(entry);
    const std::int64_t left = length - entry;
    // The last bytes of the origin hold a terminator or a head cut short.
    if (left < kEntryHead) {
      if (left < 4 || ReadDWord() != 0) break;
      return sink.Trailer(entry, length);
    }
    // The whole head: sprite ID, size, type and zoom. The window holds it
    // (WindowHolds above, and left), so the span is there.
    const std::uint8_t* head = ReadSpan(kEntryHead);
    if (LittleEndian32(head) == 0) return sink.Trailer(entry, length);
    const std::int64_t next = entry + 8 + LittleEndian32(head + 4);
    if (next > length) break;
    if (const char* message = sink.Entry(entry, next, head[8], head[9])) return message;
    previous = entry;
    entry = next;
  }
  return sink.Malformed();
}

// A strip, as ReadOneVersion runs it: the origin's name and the
// destination's, the keep mask, and whether the destination was opened.
struct Stripping {
  const char* origin;
  const char* dest;
  std::uint32_t keep;
  bool opened;

  // Copies the open origin in into the destination through the window.
  Found Read(int in) {
    Found found = CopyThroughWindow(in);
    CloseWindow();
    return found;
  }

  // Opens the destination once the first window is loaded: an origin that
  // cannot be measured or read leaves the destination as it was. A failure
  // to open or write the destination is its own, whatever became of the
  // origin.
  Found CopyThroughWindow(int in) {
    if (const char* message = OpenWindow(in)) return Found{message, true};
    opened = OpenDestination(dest, origin, in);
    if (!opened) return Found{kOpenDest, false};
    Copy copy{in, keep, 0, 0, {}, 0, false};
    const char* message = WalkSprites(copy);
    // A copy of a file that changed meanwhile is not worth completing.
    if (message == nullptr && !StillTheOrigin(in)) message = kLoadFailed;
    if (message == nullptr) message = copy.Written(CompleteDestination());
    return Found{message, !copy.write_failed};
  }

  // Once the origin is closed: a complete copy takes its place, or the
  // destination is closed.
  const char* Finish(const char* result) const {
    if (!opened) return result;
    const Closed closed = CloseDestination(result == nullptr);
    if (result != nullptr) return result;
    if (closed == Closed::kOriginChanged) return kLoadFailed;
    return closed == Closed::kDone ? nullptr : kWrite;
  }
};

// A census, as ReadOneVersion runs it.
struct Taking {
  Census& census;

  Found Read(int in) const {
    Counting counting{census};
    const char* message = OpenWindow(in);
    if (message == nullptr) message = WalkSprites(counting);
    CloseWindow();
    return Found{message, true};
  }

  static const char* Finish(const char* result) { return result; }
};

}  // namespace

const char* Strip(const char* origin, const char* dest, std::uint32_t keep) {
  Stripping stripping{origin, dest, keep, false};
  return ReadOneVersion(origin, kOpenOrigin, stripping);
}

const char* TakeCensus(const char* origin, Census* census) {
  *census = Census{};
  Taking taking{*census};
  return ReadOneVersion(origin, kOpenOrigin, taking);
}

std::uint32_t StrippedSize(const Census& census, std::uint32_t keep) {
  std::uint32_t size = census.always;
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    if ((keep >> bit & 1) != 0) size += census.bytes[bit];
  }
  return size;
}

}  // namespace qim
