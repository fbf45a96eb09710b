#include "destination.h"

#include <cstdlib>
#include <cstring>

#include "os.h"

namespace qim {
namespace {

// Ranges of 256 KiB or more are copied by the kernel where it can; smaller
// ones wait and are written together, 1,024 ranges or 1 MiB at a time.
constexpr std::size_t kCopyDirectly = std::size_t{1} << 18;
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;
constexpr int kMaxGather = 1024;

struct Destination {
  int fd = -1;
  int origin = -1;
  os::FileInfo origin_info{};
  char* target = nullptr;       // the file a replacement takes the place of
  char* replacement = nullptr;  // null: writing in place
  os::Span waiting[kMaxGather]{};
  int count = 0;
  std::size_t bytes = 0;
} dest;

Outcome FromWritten(os::Written written) {
  switch (written) {
    case os::Written::kDone:
      return Outcome::kDone;
    case os::Written::kSourceGone:
      return Outcome::kInputLost;
    case os::Written::kFailed:
      break;
  }
  return Outcome::kFailed;
}

bool SameFile(const os::FileInfo& a, const os::FileInfo& b) {
  return a.has_identity && b.has_identity && a.volume == b.volume && a.index == b.index;
}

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
  std::free(dest.replacement);
  dest = Destination{};
}

// Opens a fresh replacement beside the file at target, which it takes over.
// An interruption from the moment it exists removes it.
Outcome OpenReplacement(char* target) {
  dest.target = target;
  os::HoldInterruptions();
  dest.fd = os::MakeTemporary(target, &dest.replacement);
  if (dest.fd >= 0) os::RemoveOnInterruption(dest.replacement);
  os::ReleaseInterruptions();
  if (dest.fd >= 0) return Outcome::kDone;
  Forget();
  return Outcome::kFailed;
}

Outcome Flush() {
  const int count = dest.count;
  dest.count = 0;
  dest.bytes = 0;
  if (count == 0) return Outcome::kDone;
  return FromWritten(os::WriteGathered(dest.fd, dest.waiting, count));
}

// Commits a complete replacement, or removes it.
bool EndReplacement(bool complete) {
  bool ok = !complete || (os::KeepAttributes(dest.fd, dest.origin_info) && os::Sync(dest.fd));
  ok = os::Close(dest.fd) && ok;
  os::HoldInterruptions();
  if (!(complete && ok && os::Replace(dest.replacement, dest.target))) {
    os::Remove(dest.replacement);
    ok = false;
  }
  os::RemoveOnInterruption(nullptr);
  os::ReleaseInterruptions();
  return ok;
}

}  // namespace

Outcome OpenDestination(const char* name, const char* origin_name, int origin) {
  Forget();
  dest.origin = origin;
  if (!os::Inspect(origin, &dest.origin_info)) return Outcome::kFailed;
  // Opened before anything is decided, so that a file we may not write is
  // refused whatever happens next, and the identity check looks at the very
  // file that would be written.
  const int fd = os::OpenForWriting(name);
  if (fd < 0) return Outcome::kFailed;
  os::FileInfo info{};
  if (!os::Inspect(fd, &info)) {
    os::Close(fd);
    return Outcome::kFailed;
  }
  // The same directory entry is the origin's place whatever file it holds
  // by now: another run may have replaced the origin there since we opened
  // it, and emptying that file would lose it.
  char* target = os::FinalPath(name);
  if (!SameFile(info, dest.origin_info) && !SameEntry(target, origin_name)) {
    std::free(target);
    // Emptying an empty file would only make some file systems flush the
    // whole copy when it is closed.
    if (info.kind == os::Kind::kRegular && info.size != 0 && !os::Truncate(fd)) {
      os::Close(fd);
      return Outcome::kFailed;
    }
    dest.fd = fd;
    return Outcome::kDone;
  }
  os::Close(fd);
  // Only a regular file can be replaced by another; a device stays as it is.
  if (target == nullptr || info.kind != os::Kind::kRegular) {
    std::free(target);
    return Outcome::kFailed;
  }
  return OpenReplacement(target);
}

Outcome WriteDestination(std::int64_t offset, const std::uint8_t* bytes, std::size_t length) {
  if (length >= kCopyDirectly) {
    const Outcome flushed = Flush();
    if (flushed != Outcome::kDone) return flushed;
    const std::size_t copied = os::KernelCopy(dest.fd, dest.origin, offset, length);
    if (copied == length) return Outcome::kDone;
    return FromWritten(os::Write(dest.fd, bytes + copied, length - copied));
  }
  if (dest.count == kMaxGather || dest.bytes + length > kGatherBytes) {
    const Outcome flushed = Flush();
    if (flushed != Outcome::kDone) return flushed;
  }
  dest.waiting[dest.count++] = os::Span{bytes, length};
  dest.bytes += length;
  return Outcome::kDone;
}

Outcome FlushDestination() { return Flush(); }

Outcome CloseDestination(bool complete) {
  if (dest.fd < 0) return Outcome::kDone;
  const Outcome flushed = complete ? Flush() : Outcome::kDone;
  complete = complete && flushed == Outcome::kDone;
  bool ok = true;
  if (dest.replacement != nullptr) {
    ok = EndReplacement(complete);
  } else {
    ok = os::Close(dest.fd);
  }
  Forget();
  if (flushed != Outcome::kDone) return flushed;
  return ok || !complete ? Outcome::kDone : Outcome::kFailed;
}

}  // namespace qim
