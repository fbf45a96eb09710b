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

// Exchanges the names a and b in folder in one step, where the system and
// the file system offer it; otherwise false, with errno set (ENOSYS where
// the system has no such call).
bool ExchangeAt(int folder, const char* a, const char* b);

}  // namespace posix
}  // namespace qim

#endif  // QIM_OS_POSIX_H
