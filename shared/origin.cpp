#include "origin.h"

#include "load.h"
#include "os.h"
#include "qim.h"

namespace qim {
namespace {

// What was noted of the origin that ReadOneVersion reads, as it opened it.
os::FileInfo noted{};

// Any write of a file moves its time of writing to the file system's clock
// of that moment, which keeps whole seconds on some file systems, two on
// FAT, a tick of a few milliseconds on others. A file last written longer
// ago than this can be rewritten by no one without that time moving; one
// written more recently may be, within the same tick, and so its writers
// are watched. (A watch is not free: letting it go waits for the kernel to
// be done with it, a fraction of a millisecond mostly, but 10 to 20 ms
// when one run of the tools follows another closely.) The margin is for
// the clocks of a network file system's server and its client, which may
// differ.
constexpr std::int64_t kRecent = INT64_C(10) * 1000000000;

}  // namespace

bool StillTheOrigin(int fd) {
  os::FileInfo now{};
  if (!os::Inspect(fd, &now) || !IsTheOriginAsRead(now)) return false;
  // Its last name gone: removed, or replaced by another file renamed over
  // it. (Names added or lost while one is left change nothing of it.)
  return noted.kind != os::Kind::kRegular || now.links != 0 || noted.links == 0;
}

bool SameFile(const os::FileInfo& a, const os::FileInfo& b) {
  return a.has_identity && b.has_identity && a.volume == b.volume && a.index == b.index;
}

bool IsTheOriginAsRead(const os::FileInfo& now) {
  if (os::WritesSeen() || now.kind != noted.kind) return false;
  // What is no regular file, a pipe or a device, has no version to keep.
  if (noted.kind != os::Kind::kRegular) return true;
  // Nothing here changes when no byte does: not the time of the last
  // change of anything (which a chmod, a new link or a copy up from a
  // lower layer of an overlay moves), nor the number of names.
  return SameFile(now, noted) && now.size == noted.size && now.modified == noted.modified;
}

const char* ReadOneVersion(const char* name, const char* cannot_open,
                           Found (*read)(int fd, void* context),
                           const char* (*finish)(const char* result, void* context),
                           void* context) {
  const int fd = os::OpenInput(name);
  if (fd < 0) return cannot_open;
  bool known = os::Inspect(fd, &noted);
  // Where the watch is wanted, the note is taken again once it stands:
  // whatever is written from that note on is seen.
  if (known && noted.kind == os::Kind::kRegular && noted.modified > os::Now() - kRecent &&
      os::WatchWrites(fd, name)) {
    known = os::Inspect(fd, &noted);
  }
  Found found{kLoadFailed, true};
  if (known) found = read(fd, context);
  if (found.of_the_file && !StillTheOrigin(fd)) found.message = kLoadFailed;
  os::Close(fd);
  const char* result = finish != nullptr ? finish(found.message, context) : found.message;
  os::EndWatch();
  noted = os::FileInfo{};
  return result;
}

namespace {

struct Walk {
  const char* (*walk)(void*);
  void* context;
  const char* result;
  Load part;
};

void RunWalk(void* walk) {
  auto* w = static_cast<Walk*>(walk);
  w->result = w->walk(w->context);
}

// Runs walk(context) over the loaded file and returns its result, or
// kLoadFailed when the pages of the loaded file vanished underneath it.
const char* WalkLoaded(const char* (*walk)(void*), void* context) {
  Walk w{walk, context, nullptr, Load::kWhatWalksNeed};
  return os::Guarded(RunWalk, &w) ? w.result : kLoadFailed;
}

// Loads the open file and walks it (the Walk at context).
Found LoadAndWalk(int fd, void* context) {
  const auto& w = *static_cast<const Walk*>(context);
  const char* message = LoadFile(fd, w.part);
  if (message == nullptr) message = WalkLoaded(w.walk, w.context);
  // A walk that reached beyond what was loaded walks the whole file again.
  if (message != kLoadFailed && _file_missed) {
    ReleaseFile();
    message = LoadFile(fd, Load::kWhole);
    if (message == nullptr) message = WalkLoaded(w.walk, w.context);
  }
  ReleaseFile();
  return Found{message, true};
}

}  // namespace

const char* WalkFile(const char* name, const char* cannot_open, const char* (*walk)(void*),
                     void* context, Load part) {
  Walk w{walk, context, nullptr, part};
  return ReadOneVersion(name, cannot_open, LoadAndWalk, nullptr, &w);
}

}  // namespace qim
