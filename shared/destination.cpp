#include "destination.h"

#include <cstdlib>
#include <cstring>

#include "origin.h"
#include "os.h"

namespace qim {
namespace {

// Writes go out in calls of at most 1 MiB: ranges wait and are gathered
// into one call (1,024 ranges at most), a larger one is split. Calls of
// 1 MiB copy fastest; larger ones make no copy faster, and some systems
// then take seconds for a call now and then (see qim.h's window).
constexpr std::size_t kWriteCall = std::size_t{1} << 20;
constexpr int kMaxGather = 1024;
// Ranges shorter than this are copied into the staging buffer, next to the
// ones before them, rather than gathered as ranges of their own: a file of
// tiny entries then makes few, full calls instead of many of 1,024 scraps.
// Measured on 10 million entries of 16 bytes (about half kept, in runs of
// 32 bytes or so): without staging the strip takes 1.5 times as long,
// staging below 64 bytes 1.14 times; below 256, 1,024 or 4,096 bytes alike.
constexpr std::size_t kStageBelow = 256;

// A complete replacement is synced with its folder: "successfully" then
// means that the new file survives a power cut, not only its data under a
// name that may not last. (QIM_SYNC_FOLDER, on but for measuring the cost.)
constexpr bool kSyncFolder = QIM_SYNC_FOLDER != 0;

struct Destination {
  int fd = -1;
  int origin = -1;         // open until the copy is complete
  char* target = nullptr;  // the file a replacement takes the place of
  bool replacing = false;  // else writing in place
  bool complete = false;   // CompleteDestination succeeded
  os::FileInfo given{};    // the origin as a replacement was given its attributes
  os::Span waiting[kMaxGather]{};
  int count = 0;
  std::size_t bytes = 0;      // in waiting
  std::size_t staged = 0;     // of staging, in waiting
  bool kernel_copies = true;  // until the kernel refuses one
} dest;

// What waits of the short ranges; never more than one call's worth.
alignas(4096) std::uint8_t staging[kWriteCall];

// True when both names lead to one directory entry.
bool SameEntry(const char* target, const char* origin_name) {
  if (target == nullptr) return false;
  char* origin = os::FinalPath(origin_name);
  const bool same = origin != nullptr && std::strcmp(origin, target) == 0;
  std::free(origin);
  return same;
}

void Forget() {
  std::free(dest.target);
  dest = Destination{};
}

// Opens a fresh replacement beside the file at target, which it takes over.
// An interruption from the moment it exists removes it.
bool OpenReplacement(char* target) {
  dest.target = target;
  os::HoldInterruptions();
  dest.fd = os::MakeReplacement(target);
  if (dest.fd >= 0) os::RemoveOnInterruption(true);
  os::ReleaseInterruptions();
  dest.replacing = dest.fd >= 0;
  if (dest.replacing) return true;
  Forget();
  return false;
}

// True when inspect tells of the origin as the copy read it, with the
// owner, group and permissions the replacement was given.
bool IsTheOriginAsGiven(bool (*inspect)(os::FileInfo*)) {
  os::FileInfo now{};
  return inspect(&now) && IsTheOriginAsRead(now) && now.owner == dest.given.owner &&
         now.group == dest.given.group && now.permissions == dest.given.permissions;
}

// Removes the replacement; returns closed.
Closed Removed(Closed closed) {
  os::RemoveReplacement();
  return closed;
}

// Puts the complete, closed replacement in the target's place, while the
// file there is still the origin as read, or else removes it. Where the two
// can be exchanged in one step, the file that held the place is looked at
// once more after the exchange, under the replacement's name: a write or a
// chmod reported since the look before puts both back, and the copy goes,
// so that nothing another program did before the copy took the place is
// undone. (Should they not go back, the other program's version stays
// under the replacement's name.) Where they cannot, the look before the
// rename is the last.
Closed Commit() {
  if (!IsTheOriginAsGiven(os::InspectTarget)) return Removed(Closed::kOriginChanged);
  switch (os::ExchangeReplacement()) {
    case os::Exchange::kNotOffered:
      return os::CommitReplacement() ? Closed::kDone : Removed(Closed::kWriteFailed);
    case os::Exchange::kFailed:
      return Removed(Closed::kWriteFailed);
    case os::Exchange::kDone:
      break;
  }
  if (IsTheOriginAsGiven(os::InspectReplacementName)) {
    return os::RemoveReplacement() ? Closed::kDone : Closed::kWriteFailed;
  }
  if (os::ExchangeReplacement() == os::Exchange::kDone) os::RemoveReplacement();
  return Closed::kOriginChanged;
}

// Gives a complete replacement the origin's attributes, makes it durable,
// and only then names it: where it had no name, nothing of it could be left
// behind until now.
bool CompleteReplacement() {
  if (!os::CopyAttributes(dest.origin, dest.fd, &dest.given) || !os::Sync(dest.fd)) return false;
  os::HoldInterruptions();
  const bool named = os::NameReplacement();
  os::ReleaseInterruptions();
  return named;
}

// Closes the replacement, a close that fails being a failed copy, and puts
// a complete one in the target's place, or removes it; the folder is synced
// last.
Closed FinishReplacement(bool complete) {
  os::HoldInterruptions();
  const bool closed = os::Close(dest.fd);
  Closed result = Closed::kDone;
  if (!complete) {
    os::RemoveReplacement();
  } else {
    result = closed ? Commit() : Removed(Closed::kWriteFailed);
  }
  os::RemoveOnInterruption(false);
  os::ReleaseInterruptions();
  if (complete && result == Closed::kDone && kSyncFolder && !os::SyncFolder()) {
    result = Closed::kWriteFailed;
  }
  os::EndReplacement();
  return result;
}

}  // namespace

bool OpenDestination(const char* name, const char* origin_name, int origin) {
  Forget();
  dest.origin = origin;
  // Opened before anything is decided, so that a file we may not write is
  // refused whatever happens next, and the identity check looks at the very
  // file that would be written.
  bool writable = true;
  const int fd = os::OpenForWriting(name, &writable);
  if (fd < 0) return false;
  os::FileInfo info{};
  if (!os::Inspect(fd, &info)) {
    os::Close(fd);
    return false;
  }
  // The copy and the tools' own lines never share a file: a destination
  // that is standard output (by /dev/stdout, /dev/fd/1, /dev/tty or its
  // own name) would take the line after the copy, or over it, and lose
  // what it held before; unless it discards what it gets.
  os::FileInfo out{};
  if (os::Inspect(os::kStandardOutput, &out) && SameFile(info, out) &&
      info.kind != os::Kind::kNull) {
    os::Close(fd);
    return false;
  }
  // The same directory entry is the origin's place whatever file it holds
  // by now: another run may have replaced the origin there since we opened
  // it, and emptying that file would lose it.
  char* target = os::FinalPath(name);
  if (!SameFile(info, NotedOrigin()) && !SameEntry(target, origin_name)) {
    std::free(target);
    // Emptying an empty file would only make some file systems flush the
    // whole copy when it is closed.
    if (!writable || (info.kind == os::Kind::kRegular && info.size != 0 && !os::Truncate(fd))) {
      os::Close(fd);
      return false;
    }
    dest.fd = fd;
    return true;
  }
  os::Close(fd);
  // Only a regular file can be replaced by another; a device stays as it is.
  if (target == nullptr || info.kind != os::Kind::kRegular) {
    std::free(target);
    return false;
  }
  return OpenReplacement(target);
}

namespace {

// Writes what waits once a call is full: of bytes or of ranges.
bool FlushWhenFull() {
  return (dest.count < kMaxGather && dest.bytes < kWriteCall) || FlushDestination();
}

// Adds a short range to the staging buffer, behind the waiting bytes: to
// the last waiting range when that ends in the staging buffer where this
// one starts, else as a range of its own.
bool Stage(const std::uint8_t* bytes, std::size_t length) {
  if (dest.bytes + length > kWriteCall && !FlushDestination()) return false;
  std::uint8_t* at = staging + dest.staged;
  const int count = dest.count;
  const bool joins =
      count > 0 && dest.waiting[count - 1].data + dest.waiting[count - 1].length == at;
  std::memcpy(at, bytes, length);
  dest.staged += length;
  dest.bytes += length;
  if (joins) {
    dest.waiting[count - 1].length += length;
    return true;  // no more ranges, and fewer bytes than one call
  }
  dest.waiting[count] = os::Span{at, length};
  dest.count = count + 1;
  return FlushWhenFull();
}

}  // namespace

bool WriteDestination(const std::uint8_t* bytes, std::size_t length) {
  if (length < kStageBelow) return Stage(bytes, length);
  while (length > 0) {
    const std::size_t room = kWriteCall - dest.bytes;
    const std::size_t part = length < room ? length : room;
    dest.waiting[dest.count++] = os::Span{bytes, part};
    dest.bytes += part;
    bytes += part;
    length -= part;
    if (!FlushWhenFull()) return false;
  }
  return true;
}

bool FlushDestination() {
  const int count = dest.count;
  dest.count = 0;
  dest.bytes = 0;
  dest.staged = 0;
  return count == 0 || os::WriteGathered(dest.fd, dest.waiting, count);
}

std::int64_t CopyToDestination(int in, std::int64_t offset, std::int64_t length) {
  if (!dest.kernel_copies) return 0;
  if (!FlushDestination()) return -1;
  const std::int64_t copied = os::KernelCopy(in, offset, dest.fd, length);
  // Refused once, refused again: the rest of the copy goes the usual way.
  if (copied < length) dest.kernel_copies = false;
  return copied;
}

bool CompleteDestination() {
  if (dest.fd < 0) return false;
  dest.complete = FlushDestination() && (!dest.replacing || CompleteReplacement());
  dest.origin = -1;
  return dest.complete;
}

Closed CloseDestination(bool complete) {
  if (dest.fd < 0) return Closed::kDone;
  const bool whole = complete && dest.complete;
  Closed closed = Closed::kDone;
  if (dest.replacing) {
    closed = FinishReplacement(whole);
  } else if (!os::Close(dest.fd) && whole) {
    closed = Closed::kWriteFailed;
  }
  if (complete && !whole) closed = Closed::kWriteFailed;
  Forget();
  return closed;
}

}  // namespace qim
