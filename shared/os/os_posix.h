// What the files of the POSIX backend share: what a stat tells, and times,
// as the floor tells them, and writing whole ranges to a descriptor, going
// on after a write that took fewer bytes than asked. The system call is a
// parameter so that tests can stand in a descriptor that takes a few bytes
// at a time.
#ifndef QIM_OS_POSIX_H
#define QIM_OS_POSIX_H

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "os.h"

namespace qim {
namespace posix {

// A time as FileInfo tells times: nanoseconds since 1970.
std::int64_t Nanoseconds(const struct timespec& time);

// What st tells of a file, into info.
void Describe(const struct stat& st, os::FileInfo* info);

using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t length);
using WritevCall = ssize_t (*)(int fd, const struct iovec* ranges, int count);

// Writes length bytes of data to fd. 0 when all were written, else the
// errno of the failing call (EIO for a call that wrote nothing).
int WriteAll(int fd, const std::uint8_t* data, std::size_t length, WriteCall call);

// Writes the count ranges to fd in order, in as few calls as it takes; the
// ranges are used up. Returns as WriteAll does.
int WriteGathered(int fd, struct iovec* ranges, int count, WritevCall call);

// ---- What the system offers beyond plain POSIX, each from a file of its
// own that the build check chooses, with a stand-in where it lacks it ----

// Exchanges the names a and b in folder in one step, where the system and
// the file system offer it; otherwise false, with errno set (ENOSYS where
// the system has no such call).
bool ExchangeAt(int folder, const char* a, const char* b);

// Makes a file without a name in folder, writable, readable and writable
// by its owner only; -1, with errno set, where none can be made there.
int MakeUnnamed(int folder);
// Gives the unnamed file fd a name in folder that pick writes into name,
// picking again while it is taken; false, with name emptied, when it
// cannot be named.
bool LinkUnnamed(int folder, int fd, char* name, void (*pick)(char* name));

// Opens the folder at path by a descriptor that needs no right to read it,
// only to make files in it and to hold it; -1 where none can be had.
int OpenFolderUnread(const char* path);
// Syncs the whole file system of the open file fd.
bool SyncFileSystem(int fd);

// Takes from fd every ACL that from lacks, such as one fd inherited from
// its folder's default ACL as it was made: it would let others do what the
// file does not let them. False when one cannot be taken, or it cannot be
// told whether from has it.
bool DropAclsNotOn(int from, int fd);
// Gives fd the extended attributes of from. An ACL (an attribute of the
// system namespace) that cannot be given fails it, since the copy would
// then let others do what the file does not; any other that the file
// system or our rights refuse (user.* where they are not kept, security.*
// and trusted.* that only the privileged may set) is left out.
bool CopyExtendedAttributes(int from, int fd);

}  // namespace posix
}  // namespace qim

#endif  // QIM_OS_POSIX_H
