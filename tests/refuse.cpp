// Preloaded into the tools (LD_PRELOAD) by tests that run them as on a
// system without some of what Linux offers: QIM_REFUSE lists, by commas,
// what is refused. "tmpfile": a file without a name (openat of O_TMPFILE
// fails with EOPNOTSUPP, as on a file system that has none); "watch": a
// watch of a file's writers (inotify_init1 fails with EMFILE, as when the
// limit of inotify instances is reached); "watch-limit": a watch added to
// an instance (inotify_add_watch fails with ENOSPC, as when the limit of
// watches is reached); "proc": a watch added through a name in /proc
// (inotify_add_watch fails with ENOENT, as where /proc is not mounted).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool Refused(const char* what) {
  const char* list = std::getenv("QIM_REFUSE");
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(what);
  for (const char* at = list; (at = std::strstr(at, what)) != nullptr; at += length) {
    const bool starts = at == list || at[-1] == ',';
    if (starts && (at[length] == '\0' || at[length] == ',')) return true;
  }
  return false;
}

using OpenAt = int (*)(int, const char*, int, ...);

// The real call named name, with the mode it takes when a file is made.
int RealOpenAt(const char* name, int folder, const char* path, int flags, mode_t mode) {
  const auto real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, name));
  return real(folder, path, flags, mode);
}

int OpenAtUnlessRefused(const char* name, int folder, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && Refused("tmpfile")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return RealOpenAt(name, folder, path, flags, mode);
}

mode_t ModeOf(int flags, va_list modes) {
  const bool makes = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return makes ? static_cast<mode_t>(va_arg(modes, unsigned)) : 0;
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,cert-dcl50-cpp): glibc's calls
extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list modes;
  va_start(modes, flags);
  const mode_t mode = ModeOf(flags, modes);
  va_end(modes);
  return OpenAtUnlessRefused("openat", folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  va_list modes;
  va_start(modes, flags);
  const mode_t mode = ModeOf(flags, modes);
  va_end(modes);
  return OpenAtUnlessRefused("openat64", folder, path, flags, mode);
}

extern "C" int inotify_init1(int flags) {
  if (Refused("watch")) {
    errno = EMFILE;
    return -1;
  }
  using Init = int (*)(int);
  return reinterpret_cast<Init>(dlsym(RTLD_NEXT, "inotify_init1"))(flags);
}
extern "C" int inotify_add_watch(int instance, const char* path, std::uint32_t events) {
  if (Refused("watch-limit")) {
    errno = ENOSPC;
    return -1;
  }
  if (Refused("proc") && std::strncmp(path, "/proc/", 6) == 0) {
    errno = ENOENT;
    return -1;
  }
  using Add = int (*)(int, const char*, std::uint32_t);
  return reinterpret_cast<Add>(dlsym(RTLD_NEXT, "inotify_add_watch"))(instance, path, events);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name,cert-dcl50-cpp)
