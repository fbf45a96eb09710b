// How the writes of a file are stamped with their time, on Linux: the kind
// of its file system tells whose clock stamps them and how finely, and the
// kernel's release whether every write after a look stamps a time of its
// own. Every file system of this machine stamps a write with the kernel's
// coarse clock, cut to what the file system keeps.
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "os.h"
#include "os_posix.h"

namespace qim {
namespace os {
namespace {

// Not named by every system's headers.
constexpr std::uint32_t kZfs = 0x2FC12FC1;
constexpr std::uint32_t kBcachefs = 0xCA451A4E;
constexpr std::uint32_t kNtfs3 = 0x7366746E;
constexpr std::uint32_t kHfsPlus = 0x482B;

// True from Linux 6.13 on, whose ext4, XFS, Btrfs and tmpfs give a write
// after a look at a file's times a time finer than the clock's tick
// (multigrain times), so that it never keeps the time that was seen.
bool StampsEveryWrite() {
  struct utsname system {};
  if (uname(&system) != 0) return false;
  char* end = nullptr;
  const unsigned long major = std::strtoul(system.release, &end, 10);
  if (*end != '.') return false;
  const unsigned long minor = std::strtoul(end + 1, nullptr, 10);
  return major > 6 || (major == 6 && minor >= 13);
}

}  // namespace

Stamps HowStamped(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return Stamps::kElsewhere;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return StampsEveryWrite() ? Stamps::kHereEveryWrite : Stamps::kHereFine;
    case F2FS_SUPER_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:  // the times of its layers, which keep nanoseconds
    case kZfs:
    case kBcachefs:
      return Stamps::kHereFine;
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case kNtfs3:
    case kHfsPlus:
    case ECRYPTFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case EROFS_SUPER_MAGIC_V1:
      return Stamps::kHere;
    default:  // NFS, SMB, FUSE, 9P, Ceph, and what is not known
      return Stamps::kElsewhere;
  }
}

std::int64_t FileClockNow() {
  // From the kernel itself, not the C library, which a program run under
  // another clock (faketime) has standing in for it.
  struct timespec now {};
  syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &now);
  return posix::Nanoseconds(now);
}

}  // namespace os
}  // namespace qim
