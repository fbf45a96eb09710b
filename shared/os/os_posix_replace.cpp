// The replacement of a file on POSIX systems, the attributes it is given,
// and the signals that end the program while one exists. Every step
// happens relative to the target's folder, opened once, so that a folder
// renamed or moved meanwhile is followed. What the system offers beyond
// plain POSIX comes from a file of its own, each chosen by a build check:
// a replacement without a name until it is complete (os_linux_tmpfile.cpp;
// elsewhere, or where the file system refuses one, it is named from the
// start), a folder held without the right to read it (os_linux_o_path.cpp),
// the extended attributes and ACLs it is given (os_linux_xattr.cpp), and
// its exchange with its target (os_linux_exchange.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os.h"
#include "os_posix.h"

namespace qim {
namespace os {
namespace {

constexpr std::size_t kPrefix = sizeof kReplacementPrefix - 1;
constexpr std::size_t kRandomLetters = 6;
constexpr std::size_t kNameLength = kPrefix + kRandomLetters;

// The replacement under way: its target's folder, open (for reading where
// we may, else only to be held); its name there ("" while it has none); its
// descriptor; the target's name; and, where the folder cannot be synced, a
// descriptor of the replacement of our own, by which its file system is.
struct Replacement {
  int folder = -1;
  bool folder_read = false;
  int fd = -1;
  char name[kNameLength + 1] = "";
  const char* target = nullptr;
  int on_file_system = -1;
};
Replacement replacement;

// A fresh ".mentro.XXXXXX" name in name, random enough that another run
// rarely picks it at the same time; O_EXCL settles it when one does.
void PickName(char* name) {
  static std::uint64_t state = 0;
  if (state == 0) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    state = (static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(now.tv_nsec) ^
             static_cast<std::uint64_t>(now.tv_sec) ^ reinterpret_cast<std::uintptr_t>(&now)) |
            1;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::memcpy(name, kReplacementPrefix, kPrefix);
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    name[kPrefix + i] = kLetters[state % (sizeof kLetters - 1)];
  }
  name[kNameLength] = '\0';
}

// Opens the folder at path: for reading, so that it can be synced, where
// we may read it; else, where the system can hold a folder by a descriptor
// that needs no right to read it, so.
int OpenFolder(const char* path, bool* read) {
  *read = true;
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  *read = false;
  return posix::OpenFolderUnread(path);
}

// Opens the folder of the file at path: what comes before its last slash,
// or the current folder.
int OpenFolderOf(const char* path, bool* read) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return OpenFolder(".", read);
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  char* folder = static_cast<char*>(std::malloc(length + 1));
  if (folder == nullptr) return -1;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  const int fd = OpenFolder(folder, read);
  std::free(folder);
  return fd;
}

// Creates a fresh named file in the folder; its descriptor, or -1.
int MakeNamed(int folder, char* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    PickName(name);
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// ---- Signals that end the program while the replacement has a name --------

// Every signal whose default action ends the program and that a handler
// can catch, less those of the real-time range, added at run time.
const int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The handlers in place before ours, by signal number.
constexpr int kSignalSlots = 128;
struct sigaction previous_actions[kSignalSlots];
sigset_t held_from;
// Set, with the handlers, only while the signals are held.
volatile sig_atomic_t armed = 0;

// Calls act(signal) for every ending signal.
template <typename Act>
void ForEachEndingSignal(Act act) {
  for (const int s : kEndingSignals) act(s);
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX && s < kSignalSlots; ++s) act(s);
#endif
}

// Removes the replacement's name, then ends the program by the same
// signal, with its default action (restored on entry by SA_RESETHAND;
// SA_NODEFER leaves the signal unblocked, so raise delivers it at once).
// unlinkat and raise are async-signal-safe.
extern "C" void OnEndingSignal(int signal_number) {
  if (armed != 0 && replacement.name[0] != '\0') unlinkat(replacement.folder, replacement.name, 0);
  raise(signal_number);
}

}  // namespace

int MakeReplacement(const char* target) {
  replacement = Replacement{};
  replacement.folder = OpenFolderOf(target, &replacement.folder_read);
  if (replacement.folder < 0) return -1;
  const char* slash = std::strrchr(target, '/');
  replacement.target = slash == nullptr ? target : slash + 1;
  replacement.fd = posix::MakeUnnamed(replacement.folder);
  if (replacement.fd < 0) replacement.fd = MakeNamed(replacement.folder, replacement.name);
  if (replacement.fd >= 0 && !replacement.folder_read) {
    replacement.on_file_system = fcntl(replacement.fd, F_DUPFD_CLOEXEC, 0);
  }
  if (replacement.fd < 0) {
    close(replacement.folder);
    replacement = Replacement{};
  }
  return replacement.fd;
}

bool NameReplacement() {
  if (replacement.name[0] != '\0') return true;
  return posix::LinkUnnamed(replacement.folder, replacement.fd, replacement.name, PickName);
}

bool CommitReplacement() {
  if (renameat(replacement.folder, replacement.name, replacement.folder, replacement.target) != 0) {
    return false;
  }
  replacement.name[0] = '\0';  // nothing of ours to remove now
  return true;
}

bool CopyAttributes(int from, int fd, FileInfo* given) {
  struct stat st {};
  if (fstat(from, &st) != 0) return false;
  posix::Describe(st, given);
  // Giving the file away is not ours to do unless we are root (EPERM), nor
  // to an owner that our user namespace cannot name (EINVAL): it then stays
  // ours, in the origin's group where we may give it that.
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    if (errno != EPERM && errno != EINVAL) return false;
    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
      return false;
    }
  }
  // An ACL inherited from the folder goes first, the permissions come
  // before the origin's ACLs, whose mask would change with them.
  return posix::DropAclsNotOn(from, fd) && fchmod(fd, st.st_mode & 07777) == 0 &&
         posix::CopyExtendedAttributes(from, fd);
}

Exchange ExchangeReplacement() {
  if (posix::ExchangeAt(replacement.folder, replacement.name, replacement.target)) {
    return Exchange::kDone;
  }
  // EINVAL: a file system that cannot (NFS, FUSE, FAT before Linux 6.0).
  const bool offered = errno != EINVAL && errno != ENOSYS && errno != ENOTSUP;
  return offered ? Exchange::kFailed : Exchange::kNotOffered;
}

namespace {

bool InspectInFolder(const char* name, FileInfo* info) {
  struct stat st {};
  if (fstatat(replacement.folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  posix::Describe(st, info);
  return true;
}

}  // namespace

bool InspectTarget(FileInfo* info) { return InspectInFolder(replacement.target, info); }

bool InspectReplacementName(FileInfo* info) {
  return replacement.name[0] != '\0' && InspectInFolder(replacement.name, info);
}

bool SyncFolder() {
  if (replacement.folder_read) return fsync(replacement.folder) == 0;
  return posix::SyncFileSystem(replacement.on_file_system);
}

bool RemoveReplacement() {
  if (replacement.name[0] == '\0') return true;
  const bool removed = unlinkat(replacement.folder, replacement.name, 0) == 0;
  replacement.name[0] = '\0';
  return removed;
}

void EndReplacement() {
  if (replacement.folder >= 0) close(replacement.folder);
  if (replacement.on_file_system >= 0) close(replacement.on_file_system);
  replacement = Replacement{};
}

void HoldInterruptions() {
  sigset_t set;
  sigemptyset(&set);
  ForEachEndingSignal([&set](int s) { sigaddset(&set, s); });
  sigprocmask(SIG_BLOCK, &set, &held_from);
}

void ReleaseInterruptions() { sigprocmask(SIG_SETMASK, &held_from, nullptr); }

void RemoveOnInterruption(bool arm) {
  if (!arm) {
    armed = 0;
    ForEachEndingSignal([](int s) { sigaction(s, &previous_actions[s], nullptr); });
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  ForEachEndingSignal([&action](int s) {
    sigaction(s, nullptr, &previous_actions[s]);
    // A signal that was being ignored (as nohup ignores SIGHUP, and the
    // tools SIGXFSZ) stays so.
    if (previous_actions[s].sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
  });
  armed = 1;
}

}  // namespace os
}  // namespace qim
