// The destination of a copy, and every decision about it: whether it is the
// origin itself, the life of a replacement, what an interruption does to
// it, and how small ranges are gathered into few writes. Written once, over
// the operating-system floor of os.h.
#ifndef QIM_DESTINATION_H
#define QIM_DESTINATION_H

#include <cstddef>
#include <cstdint>

namespace qim {

// Opens name as the destination of a copy of origin, the open input named
// origin_name. When name leads to the origin, by its directory entry (after
// symbolic links) or by the file's identity (hard links, other spellings),
// the copy goes to a fresh replacement beside the file, which keeps its
// contents until the complete copy is committed; only a regular file can be
// replaced. Otherwise name is created or emptied and written in place.
// False when it cannot be opened. One destination is open at a time.
bool OpenDestination(const char* name, const char* origin_name, int origin);

// Writes length bytes after everything written before. They may wait, to
// be written together with the next ones: keep them unchanged until the
// destination is flushed or closed. False when writing failed.
bool WriteDestination(const std::uint8_t* bytes, std::size_t length);

// Writes out whatever waits.
bool FlushDestination();

// Writes length bytes of the open file in, from offset on, after everything
// written before, by a copy inside the kernel where the system offers one
// between the two files. Returns how many it wrote: fewer than length (0
// too) where the kernel refused, which are then to be written with
// WriteDestination, and so are all later ones; -1 when writing what waited
// failed.
std::int64_t CopyToDestination(int in, std::int64_t offset, std::int64_t length);

// The copy is complete, while the origin is still open: writes out what
// waits, and gives a replacement what the user set on the origin (owner,
// group, permissions, ACLs, extended attributes: os::CopyAttributes), makes
// it durable and names it beside the file. False when any of it failed.
bool CompleteDestination();

// What became of a copy as its destination was closed.
enum class Closed {
  kDone,           // a complete copy is in its place, or an incomplete one was let go
  kWriteFailed,    // a complete copy could not be put in its place
  kOriginChanged,  // the file at a replacement's place is no longer the origin as read
};

// Closes the destination, once the origin is closed (some systems cannot
// replace a file that is open). complete: CompleteDestination succeeded. A
// complete replacement then takes the file's place, but only while the
// file there is still the origin as it was read (IsTheOriginAsRead), with
// the owner, group and permissions the replacement was given: it never
// takes the place of another program's save, nor undoes a chmod made
// meanwhile. Otherwise a replacement is removed, and a file written in
// place keeps what it got.
Closed CloseDestination(bool complete);

}  // namespace qim

#endif  // QIM_DESTINATION_H
