// The rule by which every operation reads one version of its origin.
//
// A write stamps a file with the time of the clock that stamps its file
// system, cut to how coarse the file system keeps times. Once that clock is
// past the file's time by that much, no one can write the file without
// moving its time, and the note, compared with what the system tells at
// the end, sees every write. Until then a rewrite may leave the time as it
// is, and the guard is one of these:
// - where every write after a look at the file's times stamps one of its
//   own, the look that takes the note;
// - where times are whole seconds, or stamped elsewhere (by a network file
//   system's server, whose clock may be anything), a watch of its writers
//   (os::WatchWrites), where one can be had: waiting would take seconds,
//   or as long as no one can know;
// - otherwise a wait, and a note again: until this system's clock has
//   moved on so far, read as the file system reads it, not by a clock of
//   the program's own; or, for a clock elsewhere, as long as it takes to
//   move so far, and a tick more, from a moment when the file already had
//   that time. A time ahead of this system's clock by more than a tick
//   needs no wait: no write can keep it until the clock reaches it, which
//   it must not have done by the end (IsTheOriginAsRead).
// The watch is not taken where a wait of a tick serves, since letting a
// watch go waits for the kernel: a fraction of a millisecond mostly, but
// 10 to 45 ms when runs follow each other closely.
#include "origin.h"

#include "load.h"
#include "os.h"
#include "qim.h"

namespace qim {
namespace {

// What was noted of the origin that ReadOneVersion reads, as it opened it,
// and whether its time of writing lay ahead of the file system's clock,
// which it must do still when the read is done.
os::FileInfo noted{};
bool ahead = false;

constexpr std::int64_t kSecond = INT64_C(1000000000);
// The longest tick of a clock that stamps files: Linux's at 100 Hz is
// 10 ms, Windows' 15.6 ms.
constexpr std::int64_t kTick = 20 * INT64_C(1000000);
// How many notes are taken, with a wait before each but the first, of a
// file that keeps changing during the waits, before it is given up.
constexpr int kNotes = 4;

// How coarse the times of a file may be, told by its time of writing: whole
// seconds, two on FAT, unless it has a sub-second part; then a nanosecond
// where the file system keeps them so, and otherwise a clock's tick
// (exFAT keeps 10 ms).
std::int64_t Coarseness(os::Stamps stamps, std::int64_t modified) {
  if (modified % kSecond == 0) return 2 * kSecond;
  const bool fine = stamps == os::Stamps::kHereFine || stamps == os::Stamps::kHereEveryWrite;
  return fine ? 1 : kTick;
}

// Waits until the file system's clock reads then, or a little later: the
// clock moves by ticks, so a pause as long as what is left may end short
// of it. A clock set back meanwhile waits no longer than twice the wait.
void WaitForClock(std::int64_t then) {
  constexpr std::int64_t kMillisecond = 1000000;
  std::int64_t now = os::FileClockNow();
  for (std::int64_t pauses = 2 * (then - now) / kMillisecond + 2; now < then && pauses > 0;
       --pauses, now = os::FileClockNow()) {
    os::Pause(then - now > kMillisecond ? then - now : kMillisecond);
  }
}

bool SameVersion(const os::FileInfo& a, const os::FileInfo& b) {
  return SameFile(a, b) && a.size == b.size && a.modified == b.modified;
}

}  // namespace

bool NoteOrigin(int fd, const char* name) {
  os::FileInfo previous{};
  for (int note = 0; note < kNotes; ++note) {
    if (!os::Inspect(fd, &noted)) return false;
    if (noted.kind != os::Kind::kRegular) return true;
    const os::Stamps stamps = os::HowStamped(fd);
    if (stamps == os::Stamps::kNoWriter) return true;
    const std::int64_t coarse = Coarseness(stamps, noted.modified);
    if (stamps == os::Stamps::kHereEveryWrite && coarse < kSecond) return true;
    const bool here = stamps != os::Stamps::kElsewhere;
    const std::int64_t left = here ? noted.modified + coarse - os::FileClockNow() : 0;
    if (here && left <= 0) return true;
    if (!here && note > 0 && SameVersion(noted, previous)) return true;
    if ((coarse >= kSecond || !here) && os::WatchWrites(fd, name)) {
      return os::Inspect(fd, &noted);
    }
    if (left > coarse + kTick) {
      ahead = true;
      return true;
    }
    if (here) {
      WaitForClock(noted.modified + coarse);
    } else {
      os::Pause(coarse + kTick);
    }
    previous = noted;
  }
  return false;
}

const os::FileInfo& NotedOrigin() { return noted; }

bool SameFile(const os::FileInfo& a, const os::FileInfo& b) {
  return a.has_identity && b.has_identity && a.volume == b.volume && a.index == b.index;
}

bool StillTheOrigin(int fd) {
  os::FileInfo now{};
  if (!os::Inspect(fd, &now) || !IsTheOriginAsRead(now)) return false;
  // Its last name gone: removed, or replaced by another file renamed over
  // it. (Names added or lost while one is left change nothing of it.)
  return noted.kind != os::Kind::kRegular || now.links != 0 || noted.links == 0;
}

bool IsTheOriginAsRead(const os::FileInfo& now) {
  if (os::WritesSeen() || now.kind != noted.kind) return false;
  // What is no regular file, a pipe or a device, has no version to keep.
  if (noted.kind != os::Kind::kRegular) return true;
  if (ahead && os::FileClockNow() >= noted.modified) return false;
  // Nothing here changes when no byte does: not the time of the last
  // change of anything (which a chmod, a new link or a copy up from a
  // lower layer of an overlay moves), nor the number of names.
  return SameVersion(now, noted);
}

const char* CloseOrigin(int fd, Found found) {
  if (found.of_the_file && !StillTheOrigin(fd)) found.message = kLoadFailed;
  os::Close(fd);
  return found.message;
}

void ForgetOrigin() {
  os::EndWatch();
  noted = os::FileInfo{};
  ahead = false;
}

}  // namespace qim
