// One version of a file or a failure: every operation reads its file, its
// origin, through ReadOneVersion, which watches the file for writers and
// compares what the system tells of it before and after, so that what an
// operation found is of one version of the file, not of a mix of two.
#ifndef QIM_ORIGIN_H
#define QIM_ORIGIN_H

#include "load.h"
#include "os.h"

namespace qim {

// What an operation found, reading its origin: its result, and whether the
// result rests on what it read (else it is a failure of its own, such as a
// destination that cannot be opened or written, which stands whatever
// became of the origin).
struct Found {
  const char* message;
  bool of_the_file;
};

// Runs an operation over one version of the file at name. Opens it
// (cannot_open when it does not open), notes which file it is, its size and
// when it was last written, and, when that was so recent that a rewrite
// might leave the time as it is, watches it for writers from before the
// first read (os::WatchWrites). Then read(fd, context) reads it. A result of
// read that rests on what it read stands only when, by then, nobody wrote,
// grew or cut the file, and it still has a name (it was not removed, nor
// replaced by a rename); otherwise it is kLoadFailed, since what was read
// may be of neither version. Closes the file, then runs finish(result,
// context) when finish is given, still watching the file: its result is
// the operation's.
const char* ReadOneVersion(const char* name, const char* cannot_open,
                           Found (*read)(int fd, void* context),
                           const char* (*finish)(const char* result, void* context), void* context);

// While ReadOneVersion's read runs: true when the open origin fd is still
// the file as it was read, and still has a name. ReadOneVersion asks it
// once read returns; read may ask it too, before a step that would be
// wasted on a file that changed.
bool StillTheOrigin(int fd);

// While ReadOneVersion runs: true when now, what the system tells of a file,
// tells of the origin as it was read: the same file, of the same size,
// written last at the same time, and nobody wrote it since it was opened.
bool IsTheOriginAsRead(const os::FileInfo& now);

// True when a and b tell of one file (by identity).
bool SameFile(const os::FileInfo& a, const os::FileInfo& b);

// korval's operations: opens name, loads the part of it that walk needs
// (load.h; where walk reads beyond it, the whole file, and walks again),
// runs walk(context) over it and releases it, in one version of the file.
// Returns walk's result; cannot_open when the file does not open; a kLoad
// message when it cannot be loaded; kLoadFailed when it changed, or its
// pages vanished, during the walk.
const char* WalkFile(const char* name, const char* cannot_open, const char* (*walk)(void* context),
                     void* context, Load part = Load::kWhatWalksNeed);

}  // namespace qim

#endif  // QIM_ORIGIN_H
