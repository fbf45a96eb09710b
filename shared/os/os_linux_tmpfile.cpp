// Files made without a name, by Linux's O_TMPFILE, where the build check
// finds it (os_no_tmpfile.cpp stands in elsewhere): nothing of such a file
// is left if the program dies before it is named.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os_posix.h"

namespace qim {
namespace posix {

int MakeUnnamed(int folder) { return openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }

bool LinkUnnamed(int folder, int fd, char* name, void (*pick)(char* name)) {
  // By its descriptor where the kernel lets its opener do that, else by
  // its name in /proc.
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    pick(name);
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST && linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0)) {
      return true;
    }
    if (errno != EEXIST) break;
  }
  name[0] = '\0';
  return false;
}

}  // namespace posix
}  // namespace qim
