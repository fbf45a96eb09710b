// One version of a file or a failure: every operation reads its file, its
// origin, through ReadOneVersion, which notes the file as it opens it,
// stands a guard by which every later write of it is seen, and compares
// what the system tells of it at the end, so that what an operation found
// is of one version of the file, not of a mix of two.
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

// Notes the open origin fd, which name leads to, and stands the guard by
// which every later write of it is seen (origin.cpp tells how). False when
// the file cannot be inspected, or keeps changing.
bool NoteOrigin(int fd, const char* name);

// What the system told of the origin as it was noted.
const os::FileInfo& NotedOrigin();

// Closes the origin fd after an operation read it, and returns what it
// found: its message, unless that rests on the file and the file is no
// longer as it was noted (StillTheOrigin); kLoadFailed then.
const char* CloseOrigin(int fd, Found found);

// Lets the guard and the note go, once an operation is done.
void ForgetOrigin();

// Runs operation over one version of the file at name. Opens it
// (cannot_open when it does not open) and notes it (NoteOrigin); then
// operation.Read(fd), which returns a Found, reads it. Closes the file
// (CloseOrigin), then runs operation.Finish(result), still under the
// guard: its result is the operation's.
template <typename Operation>
const char* ReadOneVersion(const char* name, const char* cannot_open, Operation& operation) {
  const int fd = os::OpenInput(name);
  if (fd < 0) return cannot_open;
  Found found{kLoadFailed, true};
  if (NoteOrigin(fd, name)) found = operation.Read(fd);
  const char* result = operation.Finish(CloseOrigin(fd, found));
  ForgetOrigin();
  return result;
}

// While ReadOneVersion's Read runs: true when the open origin fd is still
// the file as it was noted, and still has a name. CloseOrigin asks it once
// Read returns; Read may ask it too, before a step that would be wasted on
// a file that changed.
bool StillTheOrigin(int fd);

// While ReadOneVersion runs: true when now, what the system tells of a file,
// tells of the origin as it was noted: the same file, of the same size,
// written last at the same time, and no write of it seen since.
bool IsTheOriginAsRead(const os::FileInfo& now);

// True when a and b tell of one file (by identity).
bool SameFile(const os::FileInfo& a, const os::FileInfo& b);

// Runs walk() over the loaded file; false, with nothing in *result, when
// the pages of a mapped file vanished underneath it, because another
// program cut the file.
template <typename Walk>
bool WalkGuarded(Walk& walk, const char** result) {
  struct Run {
    Walk& walk;
    const char* result;
    static void Go(void* run) {
      auto& r = *static_cast<Run*>(run);
      r.result = r.walk();
    }
  } run{walk, nullptr};
  const bool whole = os::Guarded(Run::Go, &run);
  *result = run.result;
  return whole;
}

// korval's operation: loads part of the file (load.h), runs walk() over it,
// and, where the walk reached beyond what was loaded, loads the whole file
// and walks again.
template <typename Walk>
struct Walking {
  Walk walk;
  Load part;

  Found Read(int fd) {
    const char* message = LoadFile(fd, part);
    bool whole = true;
    if (message == nullptr) whole = WalkGuarded(walk, &message);
    if (whole && _file_missed) {
      ReleaseFile();
      message = LoadFile(fd, Load::kWhole);
      if (message == nullptr) whole = WalkGuarded(walk, &message);
    }
    ReleaseFile();
    return Found{whole ? message : kLoadFailed, true};
  }

  static const char* Finish(const char* result) { return result; }
};

// Runs walk() over the file at name, loaded, in one version of the file.
// Returns walk's result; cannot_open when the file does not open; a kLoad
// message when it cannot be loaded; kLoadFailed when it changed, or its
// pages vanished, during the walk.
template <typename Walk>
const char* WalkFile(const char* name, const char* cannot_open, Walk walk,
                     Load part = Load::kWhatWalksNeed) {
  Walking<Walk> walking{walk, part};
  return ReadOneVersion(name, cannot_open, walking);
}

}  // namespace qim

#endif  // QIM_ORIGIN_H
