// The extended attributes of a file, ACLs among them, given to another, by
// Linux's calls, where the build check finds them (os_no_xattr.cpp stands
// in elsewhere). On Linux POSIX ACLs are the system.posix_acl_* attributes,
// so copying the attributes copies the ACL exactly.
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "os_posix.h"

namespace qim {
namespace posix {
namespace {

// The count bytes that get(buffer, size) reads, in memory of their own,
// their count in *count: the list of a file's extended attributes, or one
// of their values. Null when they cannot be read; *count is then -1 and
// errno tells why, or 0 when there are none.
template <typename Get>
char* ReadList(Get get, ssize_t* count) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    *count = size;
    if (size <= 0) return nullptr;
    char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (buffer == nullptr) {
      *count = -1;
      errno = ENOMEM;
      return nullptr;
    }
    *count = get(buffer, static_cast<std::size_t>(size));
    if (*count >= 0) return buffer;
    std::free(buffer);
    if (errno != ERANGE) return nullptr;  // ERANGE: it grew meanwhile
  }
  return nullptr;
}

// Those of the system namespace are ACLs (system.posix_acl_access, the
// NFSv4 ACL).
bool IsAcl(const char* name) { return std::strncmp(name, "system.", 7) == 0; }

}  // namespace

bool DropAclsNotOn(int from, int fd) {
  ssize_t length = 0;
  char* names = ReadList([fd](char* b, std::size_t n) { return flistxattr(fd, b, n); }, &length);
  if (names == nullptr) return length == 0 || errno == ENOTSUP || errno == ENOSYS;
  bool ok = true;
  for (const char* name = names; ok && name < names + length; name += std::strlen(name) + 1) {
    if (!IsAcl(name) || fgetxattr(from, name, nullptr, 0) >= 0) continue;
    ok = errno == ENODATA && (fremovexattr(fd, name) == 0 || errno == ENODATA);
  }
  std::free(names);
  return ok;
}

bool CopyExtendedAttributes(int from, int fd) {
  ssize_t length = 0;
  char* names =
      ReadList([from](char* b, std::size_t n) { return flistxattr(from, b, n); }, &length);
  if (names == nullptr) return length == 0 || errno == ENOTSUP || errno == ENOSYS;
  bool ok = true;
  for (const char* name = names; ok && name < names + length; name += std::strlen(name) + 1) {
    const bool acl = IsAcl(name);
    ssize_t size = 0;
    char* value = ReadList(
        [from, name](char* b, std::size_t n) { return fgetxattr(from, name, b, n); }, &size);
    // Gone since it was listed, or no longer readable.
    if (size < 0) {
      ok = !acl || errno == ENODATA;
      continue;
    }
    if (fsetxattr(fd, name, value != nullptr ? value : "", static_cast<std::size_t>(size), 0) !=
        0) {
      ok = !acl;
    }
    std::free(value);
  }
  std::free(names);
  return ok;
}

}  // namespace posix
}  // namespace qim
