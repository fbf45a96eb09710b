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

// Closes the destination. complete: the copy is whole; it is flushed, and a
// replacement is given the origin's owner and permissions, made durable and
// put in place of the file. Otherwise a replacement is removed, and a file
// written in place keeps what it got. The result tells whether a complete
// copy reached its place; for an incomplete one it is true. Some systems
// cannot replace a file that is open: close the origin first.
bool CloseDestination(bool complete);

}  // namespace qim

#endif  // QIM_DESTINATION_H
