// The replacement of a file on POSIX systems, and the signals that end the
// program while one exists. Every step happens relative to the target's
// folder, opened once, so that a folder renamed or moved meanwhile is
// followed. Where the build check finds O_TMPFILE (Linux), the replacement
// has no name until it is complete; elsewhere, or where the file system
// refuses one, it is named from the start.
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

namespace qim {
namespace os {
namespace {

constexpr char kPrefix[] = ".mentro.";
constexpr std::size_t kRandomLetters = 6;
constexpr std::size_t kNameLength = sizeof kPrefix - 1 + kRandomLetters;

// The replacement under way: its target's folder, open; its name there
// ("" while it has none); its descriptor; and the target's name.
struct Replacement {
  int folder = -1;
  int fd = -1;
  char name[kNameLength + 1] = "";
  const char* target = nullptr;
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
  std::memcpy(name, kPrefix, sizeof kPrefix - 1);
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    name[sizeof kPrefix - 1 + i] = kLetters[state % (sizeof kLetters - 1)];
  }
  name[kNameLength] = '\0';
}

// Opens the folder of the file at path: what comes before its last slash,
// or the current folder.
int OpenFolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  char* folder = static_cast<char*>(std::malloc(length + 1));
  if (folder == nullptr) return -1;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

#if QIM_HAVE_TMPFILE
// Gives the unnamed file fd a fresh name in the folder: by its descriptor
// where the kernel lets its opener do that, else by its /proc name.
bool LinkUnnamed(int folder, int fd, char* name) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    PickName(name);
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST && linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0)) {
      return true;
    }
    if (errno != EEXIST) break;
  }
  name[0] = '\0';
  return false;
}
#endif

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
  replacement.folder = OpenFolderOf(target);
  if (replacement.folder < 0) return -1;
  const char* slash = std::strrchr(target, '/');
  replacement.target = slash == nullptr ? target : slash + 1;
#if QIM_HAVE_TMPFILE
  replacement.fd = openat(replacement.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
  if (replacement.fd < 0) replacement.fd = MakeNamed(replacement.folder, replacement.name);
  if (replacement.fd < 0) {
    close(replacement.folder);
    replacement = Replacement{};
  }
  return replacement.fd;
}

bool NameReplacement() {
  if (replacement.name[0] != '\0') return true;
#if QIM_HAVE_TMPFILE
  return LinkUnnamed(replacement.folder, replacement.fd, replacement.name);
#else
  return false;
#endif
}

bool CommitReplacement() {
  if (renameat(replacement.folder, replacement.name, replacement.folder, replacement.target) != 0) {
    return false;
  }
  replacement.name[0] = '\0';  // nothing of ours to remove now
  return true;
}

bool SyncFolder() { return fsync(replacement.folder) == 0; }

bool RemoveReplacement() {
  if (replacement.name[0] == '\0') return true;
  const bool removed = unlinkat(replacement.folder, replacement.name, 0) == 0;
  replacement.name[0] = '\0';
  return removed;
}

void EndReplacement() {
  if (replacement.folder >= 0) close(replacement.folder);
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
