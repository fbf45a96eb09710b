// The program and what every open file answers, on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "os.h"

namespace qim {
namespace os {

bool StartProgram(int* /*argc*/, char*** /*argv*/) {
  // A write beyond the file-size limit then fails with EFBIG, like any
  // other failed write, instead of ending the program with nothing said.
  signal(SIGXFSZ, SIG_IGN);
  return true;
}

bool Inspect(int fd, FileInfo* info) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  info->kind = S_ISREG(st.st_mode)   ? Kind::kRegular
               : S_ISDIR(st.st_mode) ? Kind::kDirectory
                                     : Kind::kOther;
  info->has_identity = true;
  info->volume = static_cast<std::uint64_t>(st.st_dev);
  info->index = static_cast<std::uint64_t>(st.st_ino);
  info->size = static_cast<std::int64_t>(st.st_size);
  info->owner = static_cast<std::uint32_t>(st.st_uid);
  info->group = static_cast<std::uint32_t>(st.st_gid);
  info->permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  return true;
}

bool Close(int fd) { return close(fd) == 0; }

char* FinalPath(const char* name) { return realpath(name, nullptr); }

}  // namespace os
}  // namespace qim
