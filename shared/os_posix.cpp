// The operating system on POSIX systems. The fast paths (a mapping of the
// input on a 2 MiB boundary, copies made by the kernel, gathered writes,
// temporary files opened close-on-exec at once) are each chosen by a build
// check and each has a plain fallback.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if QIM_HAVE_MAPPING
#include <setjmp.h>
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os.h"
#include "os_posix_write.h"
#include "qim.h"

namespace qim {

namespace posix {

int WriteAll(int fd, const std::uint8_t* data, std::size_t length, WriteCall call) {
  while (length > 0) {
    const ssize_t n = call(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteGathered(int fd, struct iovec* ranges, int count, WritevCall call) {
  while (count > 0) {
    const ssize_t n = call(fd, ranges, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    // Step over what was written, which may end inside a range.
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= ranges->iov_len) {
      done -= ranges->iov_len;
      ++ranges;
      --count;
    }
    if (count > 0) {
      ranges->iov_base = static_cast<std::uint8_t*>(ranges->iov_base) + done;
      ranges->iov_len -= done;
    }
  }
  return 0;
}

}  // namespace posix

namespace os {
namespace {

// ---- Signals that end the program while a replacement is open ------------

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// The replacement to remove when one of those signals arrives. The path is
// complete before armed is set, and both change only while the signals are
// blocked.
char* replacement_path = nullptr;
volatile sig_atomic_t armed = 0;

// Removes the replacement, then ends the program by the same signal, with
// its default action (restored on entry by SA_RESETHAND; SA_NODEFER leaves
// the signal unblocked, so raise delivers it at once). unlink and raise are
// async-signal-safe.
extern "C" void OnEndingSignal(int signal_number) {
  if (armed != 0) unlink(replacement_path);
  raise(signal_number);
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

// Blocks the ending signals for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = EndingSignals();
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

// The actions the ending signals had before the replacement was opened.
struct sigaction previous_actions[kEndingCount];

// Lets the ending signals remove the replacement. A signal that was being
// ignored (as nohup ignores SIGHUP) stays ignored.
void HandleEndingSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (std::size_t i = 0; i < kEndingCount; ++i) {
    sigaction(kEndingSignals[i], nullptr, &previous_actions[i]);
    if (previous_actions[i].sa_handler != SIG_IGN) {
      sigaction(kEndingSignals[i], &action, nullptr);
    }
  }
}

// Gives the ending signals back the actions they had.
void RestoreEndingSignals() {
  for (std::size_t i = 0; i < kEndingCount; ++i) {
    sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
  }
}

// ---- The destination ---------------------------------------------------------

// Ranges of 256 KiB or more are copied by the kernel where it can; smaller
// ones wait in a list and are written together, 1,024 ranges or 1 MiB at a
// time.
constexpr std::size_t kCopyDirectly = std::size_t{1} << 18;
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;
constexpr int kMaxGather = 1024;

struct Output {
  int fd = -1;
  int input = -1;
  char* target = nullptr;  // the file a replacement takes the place of
  iovec waiting[kMaxGather];
  int count = 0;
  std::size_t bytes = 0;
} output;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What writing the loaded input came to, from the errno of a failed write:
// EFAULT comes from pages of the mapped input that are gone; anything else
// from the destination.
Result WriteResult(int error) {
  if (error == 0) return Result::kDone;
  return error == EFAULT ? Result::kInputLost : Result::kFailed;
}

void ForgetReplacement() {
  std::free(replacement_path);
  std::free(output.target);
  replacement_path = nullptr;
  output.target = nullptr;
}

// A fresh file, named like path (which ends in XXXXXX), opened close-on-exec.
int MakeTemporary(char* path) {
#if QIM_HAVE_MKOSTEMP
  return mkostemp(path, O_CLOEXEC);
#else
  const int fd = mkstemp(path);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

// Opens a fresh replacement beside the final target of name, with the
// input's owner and permission bits.
Result OpenReplacement(const char* name, const struct stat& input) {
  static const char kTempName[] = ".mentro.XXXXXX";
  output.target = realpath(name, nullptr);
  if (output.target == nullptr) return Result::kFailed;
  const std::size_t folder = std::strrchr(output.target, '/') + 1 - output.target;
  auto* path = static_cast<char*>(std::malloc(folder + sizeof kTempName));
  if (path == nullptr) {
    ForgetReplacement();
    return Result::kFailed;
  }
  std::memcpy(path, output.target, folder);
  std::memcpy(path + folder, kTempName, sizeof kTempName);
  int fd = -1;
  {
    const SignalsHeld held;
    HandleEndingSignals();
    fd = MakeTemporary(path);
    replacement_path = path;
    armed = fd >= 0 ? 1 : 0;
  }
  if (fd < 0) {
    RestoreEndingSignals();
    ForgetReplacement();
    return Result::kFailed;
  }
  if (fchown(fd, input.st_uid, input.st_gid) != 0) {
    // Not ours to give away: the copy keeps our ownership.
  }
  if (fchmod(fd, input.st_mode & 07777) != 0) {
    close(fd);
    CloseOutput(false);
    return Result::kFailed;
  }
  output.fd = fd;
  return Result::kDone;
}

Result Flush() {
  const int count = output.count;
  output.count = 0;
  output.bytes = 0;
#if QIM_HAVE_WRITEV
  return WriteResult(posix::WriteGathered(output.fd, output.waiting, count, ::writev));
#else
  for (int i = 0; i < count; ++i) {
    const iovec& range = output.waiting[i];
    const int error = posix::WriteAll(output.fd, static_cast<const std::uint8_t*>(range.iov_base),
                                      range.iov_len, ::write);
    if (error != 0) return WriteResult(error);
  }
  return Result::kDone;
#endif
}

// Copies length bytes of the input from offset: in the kernel where the file
// systems allow it, else by writing them from the loaded copy.
Result Copy(std::int64_t offset, std::size_t length) {
#if QIM_HAVE_COPY_FILE_RANGE
  auto from = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t n = copy_file_range(output.input, &from, output.fd, nullptr, length, 0);
    if (n < 0 && errno == EINTR) continue;
    // Not supported here, failing, or the input's end come early: writing
    // from the loaded copy tells which.
    if (n <= 0) break;
    length -= static_cast<std::size_t>(n);
  }
  offset = from;
#endif
  if (length == 0) return Result::kDone;
  return WriteResult(posix::WriteAll(output.fd, _file_buffer + offset, length, ::write));
}

#if QIM_HAVE_MAPPING
// ---- Pages of a mapped input that vanish ----------------------------------

sigjmp_buf guard_return;
volatile sig_atomic_t guarding = 0;

extern "C" void OnBusError(int signal_number) {
  if (guarding != 0) siglongjmp(guard_return, 1);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}
#endif

}  // namespace

void StartProgram(int* /*argc*/, char*** /*argv*/) {}

std::FILE* OpenInput(const char* name) { return std::fopen(name, "rb"); }

int Descriptor(std::FILE* file) { return fileno(file); }

Size InputSize(std::FILE* file, std::int64_t* length) {
  // Unbuffered, so that seeking to the end reads nothing into the stream.
  std::setvbuf(file, nullptr, _IONBF, 0);
  struct stat st {};
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) return Size::kDirectory;
  if (fseeko(file, 0, SEEK_END) != 0) return Size::kUnknown;
  const off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) return Size::kUnknown;
  *length = end;
  return Size::kKnown;
}

#if QIM_HAVE_MAPPING
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

// Reserves length bytes of zeroed, read-only address space. A large one
// starts on a 2 MiB boundary, and the file mapped there is marked for huge
// pages: where the page cache holds the file in large blocks, the kernel
// then maps them with fewer faults and fewer TLB entries.
void* Reserve(std::size_t length) {
  const std::size_t extra = length >= kHuge ? kHuge : 0;
  void* base = ::mmap(nullptr, length + extra, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (extra == 0) return base;
  // The reservation spans the pages of length bytes and extra more; keep
  // the pages of length bytes from the first 2 MiB boundary on.
  auto* start = static_cast<std::uint8_t*>(base);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(start) % kHuge;
  const std::size_t head = misalignment == 0 ? 0 : kHuge - misalignment;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t used = (length + page - 1) / page * page;
  if (head != 0) ::munmap(start, head);
  ::munmap(start + head + used, extra - head);
  return start + head;
}

}  // namespace

// A regular file of exactly length bytes is mapped into a private
// reservation of length + 1 zeroed bytes, so that a zero byte follows the
// contents even when the length is a multiple of the page size.
void* MapInput(int fd, std::size_t length) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(length)) {
    return nullptr;
  }
  void* base = Reserve(length + 1);
  if (base == nullptr) return nullptr;
  if (::mmap(base, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) != base) {
    ::munmap(base, length + 1);
    return nullptr;
  }
#if QIM_HAVE_MADV_HUGEPAGE
  if (length >= kHuge) madvise(base, length, MADV_HUGEPAGE);
#endif
  return base;
}

void UnmapInput(void* buffer, std::size_t length) { ::munmap(buffer, length + 1); }

const char* Guarded(const char* (*walk)(void*), void* context, const char* lost) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = OnBusError;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &old);
  // Volatile: after the jump back it must hold lost, not a stale register.
  const char* volatile result = lost;
  if (sigsetjmp(guard_return, 1) == 0) {
    guarding = 1;
    result = walk(context);
  }
  guarding = 0;
  sigaction(SIGBUS, &old, nullptr);
  return result;
}
#else
void* MapInput(int /*fd*/, std::size_t /*length*/) { return nullptr; }
void UnmapInput(void* /*buffer*/, std::size_t /*length*/) {}
// A copy in memory of our own cannot vanish.
const char* Guarded(const char* (*walk)(void*), void* context, const char* /*lost*/) {
  return walk(context);
}
#endif

bool ReadInput(int fd, void* buffer, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, bytes + got, length - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Result OpenOutput(const char* name, std::FILE* input) {
  struct stat input_stat {};
  output.input = fileno(input);
  if (fstat(output.input, &input_stat) != 0) return Result::kFailed;
  // Opened before it is emptied, so that the identity check looks at the
  // very file that is written.
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Result::kFailed;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return Result::kFailed;
  }
  if (SameFile(st, input_stat)) {
    close(fd);
    return OpenReplacement(name, input_stat);
  }
  // Emptying an empty file would only make some file systems flush the whole
  // copy when it is closed.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return Result::kFailed;
  }
  output.fd = fd;
  return Result::kDone;
}

Result WriteOutput(std::int64_t from, std::int64_t to) {
  const auto length = static_cast<std::size_t>(to - from);
  if (length >= kCopyDirectly) {
    const Result flushed = Flush();
    return flushed == Result::kDone ? Copy(from, length) : flushed;
  }
  if (output.count == kMaxGather || output.bytes + length > kGatherBytes) {
    const Result flushed = Flush();
    if (flushed != Result::kDone) return flushed;
  }
  iovec& range = output.waiting[output.count++];
  range.iov_base = const_cast<std::uint8_t*>(_file_buffer + from);
  range.iov_len = length;
  output.bytes += length;
  return Result::kDone;
}

Result FlushOutput() { return Flush(); }

Result CloseOutput(bool complete) {
  bool ok = true;
  if (output.fd >= 0) {
    if (replacement_path != nullptr && complete) ok = fsync(output.fd) == 0;
    ok = close(output.fd) == 0 && ok;
  }
  output.fd = -1;
  output.input = -1;
  output.count = 0;
  output.bytes = 0;
  if (replacement_path == nullptr) return ok ? Result::kDone : Result::kFailed;
  {
    const SignalsHeld held;
    if (!(complete && ok && rename(replacement_path, output.target) == 0)) {
      unlink(replacement_path);
      ok = false;
    }
    armed = 0;
    RestoreEndingSignals();
  }
  ForgetReplacement();
  return ok || !complete ? Result::kDone : Result::kFailed;
}

}  // namespace os
}  // namespace qim
