// What the files of the POSIX backend share: what a stat tells, as the floor
// tells it, and writing whole ranges to a descriptor, going on after a
// write that took fewer bytes than asked. The system call is a parameter so
// that tests can stand in a descriptor that takes a few bytes at a time.
#ifndef QIM_OS_POSIX_H
#define QIM_OS_POSIX_H

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "os.h"

namespace qim {
namespace posix {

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

}  // namespace posix
}  // namespace qim

#endif  // QIM_OS_POSIX_H
