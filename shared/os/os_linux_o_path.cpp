// A folder held by a descriptor that needs no right to read it, by Linux's
// O_PATH, and its whole file system synced instead of it, where the build
// check finds them (os_no_o_path.cpp stands in elsewhere): a folder its
// user may write and search but not read (mode 0300) serves a replacement
// too.
#include <fcntl.h>
#include <unistd.h>

#include "os_posix.h"

namespace qim {
namespace posix {

int OpenFolderUnread(const char* path) { return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

bool SyncFileSystem(int fd) { return syncfs(fd) == 0; }

}  // namespace posix
}  // namespace qim
