// The program and what every open file answers, on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "os.h"
#include "os_posix.h"

namespace qim {
namespace os {

bool StartProgram(int* /*argc*/, char*** /*argv*/) {
  // A standard stream that was closed (<&-, >&-) is opened on /dev/null,
  // for reading only: no file the tools open can then become one, and
  // what they print into a closed standard output still fails.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDONLY) != fd) break;
  }
  // A write beyond the file-size limit then fails with EFBIG, like any
  // other failed write, instead of ending the program with nothing said.
  signal(SIGXFSZ, SIG_IGN);
  return true;
}

namespace {

using posix::Nanoseconds;

// Nanoseconds since the epoch of the last write, as stat gives it; where
// the system keeps whole seconds only, those.
#if QIM_HAVE_ST_MTIM
std::int64_t Modified(const struct stat& st) { return Nanoseconds(st.st_mtim); }
#elif QIM_HAVE_ST_MTIMESPEC
std::int64_t Modified(const struct stat& st) { return Nanoseconds(st.st_mtimespec); }
#else
std::int64_t Modified(const struct stat& st) { return std::int64_t{st.st_mtime} * 1000000000; }
#endif

}  // namespace

bool Inspect(int fd, FileInfo* info) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  posix::Describe(st, info);
  if (!S_ISCHR(st.st_mode)) return true;
#ifdef TIOCGDEV
  // A terminal is known by the terminal itself, whichever name opened it:
  // /dev/tty leads to the controlling one through a node of its own.
  unsigned int terminal = 0;
  if (ioctl(fd, TIOCGDEV, &terminal) == 0) {
    info->volume = kTerminalVolume;
    info->index = terminal;
    return true;
  }
#endif
  if (isatty(fd) != 0) {
    info->volume = kTerminalVolume;
    info->index = static_cast<std::uint64_t>(st.st_rdev);
  }
  struct stat null {};
  if (stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev) {
    info->kind = Kind::kNull;
  }
  return true;
}

void Pause(std::int64_t nanoseconds) {
  struct timespec wait {
    static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)
  };
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

bool Close(int fd) { return close(fd) == 0; }

char* FinalPath(const char* name) { return realpath(name, nullptr); }

}  // namespace os

namespace posix {

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void Describe(const struct stat& st, os::FileInfo* info) {
  using os::Kind;
  info->kind = S_ISREG(st.st_mode)   ? Kind::kRegular
               : S_ISDIR(st.st_mode) ? Kind::kDirectory
                                     : Kind::kOther;
  info->has_identity = true;
  info->volume = static_cast<std::uint64_t>(st.st_dev);
  info->index = static_cast<std::uint64_t>(st.st_ino);
  info->size = static_cast<std::int64_t>(st.st_size);
  info->modified = os::Modified(st);
  info->links = static_cast<std::uint64_t>(st.st_nlink);
  info->owner = static_cast<std::uint32_t>(st.st_uid);
  info->group = static_cast<std::uint32_t>(st.st_gid);
  info->permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
}

}  // namespace posix
}  // namespace qim
