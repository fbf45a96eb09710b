#include "strip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qim.h"

namespace qim {
namespace {

const char kOpenOrigin[] = "Unable to open origin file";
const char kOpenDest[] = "Unable to open destination file";
const char kNotV2[] = "No QIM with container version 2.";
const char kInvalid[] = "Invalid QIM";
const char kWrite[] = "Could not write to file";

// Where the copy goes. When the destination is the origin itself the copy
// is written to a temporary file in the target's directory and renamed over
// the target once it is complete. The two names are malloc'ed (plain C
// strings keep the tool free of the C++ runtime library, and quick to start).
struct Destination {
  int fd = -1;
  char* temp = nullptr;    // the temporary file, when replacing the origin
  char* target = nullptr;  // the file it replaces

  Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination() {
    std::free(temp);
    std::free(target);
  }
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens a fresh temporary file beside the final target of name, with the
// origin's owner and permission bits.
const char* OpenReplacement(const char* name, const struct stat& origin, Destination* dest) {
  static const char kTempName[] = ".mentro.XXXXXX";
  dest->target = realpath(name, nullptr);
  if (dest->target == nullptr) return kOpenDest;
  const std::size_t dir_length = std::strrchr(dest->target, '/') + 1 - dest->target;
  dest->temp = static_cast<char*>(std::malloc(dir_length + sizeof kTempName));
  if (dest->temp == nullptr) return kOpenDest;
  std::memcpy(dest->temp, dest->target, dir_length);
  std::memcpy(dest->temp + dir_length, kTempName, sizeof kTempName);
  const int fd = mkostemp(dest->temp, O_CLOEXEC);
  if (fd < 0) {
    std::free(dest->temp);
    dest->temp = nullptr;
    return kOpenDest;
  }
  if (fchown(fd, origin.st_uid, origin.st_gid) != 0) {
    // Not ours to give away: the copy keeps our ownership.
  }
  if (fchmod(fd, origin.st_mode & 07777) != 0) {
    close(fd);
    unlink(dest->temp);
    std::free(dest->temp);
    dest->temp = nullptr;
    return kOpenDest;
  }
  dest->fd = fd;
  return nullptr;
}

// Opens the destination for writing, created or emptied, unless it turns out
// to be the origin. It is opened before it is emptied, so that the identity
// check looks at the very file that is written.
const char* OpenDestination(const char* name, const struct stat& origin, Destination* dest) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return kOpenDest;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return kOpenDest;
  }
  if (SameFile(st, origin)) {
    close(fd);
    return OpenReplacement(name, origin, dest);
  }
  // Emptying an empty file would only make some file systems flush the whole
  // copy when it is closed.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return kOpenDest;
  }
  dest->fd = fd;
  return nullptr;
}

// Closes the destination. A replacement is synced and renamed over its
// target when complete is true, and removed otherwise.
const char* CloseDestination(Destination* dest, bool complete) {
  bool written = true;
  if (dest->temp != nullptr && complete) written = fsync(dest->fd) == 0;
  written = close(dest->fd) == 0 && written;
  dest->fd = -1;
  if (dest->temp != nullptr) {
    if (!(complete && written && rename(dest->temp, dest->target) == 0)) {
      unlink(dest->temp);
      if (complete) written = false;
    }
  }
  return written ? nullptr : kWrite;
}

// Writes ranges of the loaded origin to the destination. Small ranges are
// gathered and written together straight from the loaded copy; large ones
// are copied by the kernel from the origin's descriptor, which touches no
// page of the copy.
class Output {
 public:
  Output(int out, int in) : out_(out), in_(in) {}

  // Writes [from, to) of the origin after everything added before it.
  bool Add(std::int64_t from, std::int64_t to) {
    const auto length = static_cast<std::size_t>(to - from);
    if (length >= kCopyDirectly) return Flush() && Copy(from, length);
    if (count_ == kMaxGather || gathered_ + length > kGatherBytes) {
      if (!Flush()) return false;
    }
    iov_[count_].iov_base = const_cast<std::uint8_t*>(_file_buffer + from);
    iov_[count_].iov_len = length;
    ++count_;
    gathered_ += length;
    return true;
  }

  // Writes out everything gathered.
  bool Flush() {
    iovec* next = iov_;
    int left = count_;
    count_ = 0;
    gathered_ = 0;
    while (left > 0) {
      const ssize_t n = writev(out_, next, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // Step over what was written, which may end inside a range.
      auto done = static_cast<std::size_t>(n);
      while (left > 0 && done >= next->iov_len) {
        done -= next->iov_len;
        ++next;
        --left;
      }
      if (left > 0) {
        next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + done;
        next->iov_len -= done;
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t kCopyDirectly = std::size_t{1} << 18;
  static constexpr std::size_t kGatherBytes = std::size_t{1} << 20;
  static constexpr int kMaxGather = 1024;
  static_assert(kMaxGather <= IOV_MAX, "one writev takes at most IOV_MAX ranges");

  // Copies length bytes of the origin from offset, in the kernel where the
  // file systems allow it, else by writing them from the loaded copy.
  bool Copy(std::int64_t offset, std::size_t length) {
    auto from = static_cast<off_t>(offset);
    while (length > 0) {
      const ssize_t n = copy_file_range(in_, &from, out_, nullptr, length, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // not supported here, or failing: writing tells which
      length -= static_cast<std::size_t>(n);
    }
    while (length > 0) {
      const ssize_t n = write(out_, _file_buffer + from, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      length -= static_cast<std::size_t>(n);
      from += n;
    }
    return true;
  }

  int out_;
  int in_;
  iovec iov_[kMaxGather];
  int count_ = 0;
  std::size_t gathered_ = 0;
};

// Consecutive ranges of the origin that are kept, handed on as one.
struct Run {
  Output* out;
  std::int64_t start;
  std::int64_t end;

  bool Flush() {
    const bool ok = end == start || out->Add(start, end);
    start = end;
    return ok;
  }
  // Adds [from, to); a gap hands on what came before it.
  bool Add(std::int64_t from, std::int64_t to) {
    bool ok = true;
    if (from != end) {
      ok = Flush();
      start = from;
    }
    end = to;
    return ok;
  }
  // Ends the copy: everything kept so far is written, then message returned.
  const char* Finish(const char* message) { return Flush() && out->Flush() ? message : kWrite; }
};

// Writes the header, the data section, the kept entries and the trailer of
// the loaded origin.
const char* CopyKept(Output* out, std::uint32_t keep) {
  if (!IsContainerV2()) return kNotV2;
  _buffer = kSpriteOffsetPos;
  const std::int64_t sprites = kSpriteBase + ReadDWord();
  if (sprites >= _file_length) return kInvalid;
  Run run{out, 0, sprites};
  for (std::int64_t entry = sprites;;) {
    _buffer = entry;
    if (BytesLeft() < 4) return run.Finish(kInvalid);
    if (ReadDWord() == 0) {  // the terminator and everything after it
      if (!run.Add(entry, _file_length)) return kWrite;
      return run.Finish(nullptr);
    }
    if (BytesLeft() < 6) return run.Finish(kInvalid);
    const std::uint32_t size = ReadDWord();
    const std::uint8_t type = ReadByte();
    const std::uint8_t zoom = ReadByte();
    const std::int64_t next = entry + 8 + size;
    if (Keeps(keep, type, zoom)) {
      if (next > _file_length) return run.Finish(kInvalid);
      if (!run.Add(entry, next)) return kWrite;
    }
    entry = next;
    if (entry >= _file_length) return run.Finish(kInvalid);
  }
}

}  // namespace

const char* Strip(const char* origin, const char* dest_name, std::uint32_t keep) {
  std::FILE* in = std::fopen(origin, "rb");
  if (in == nullptr) return kOpenOrigin;
  const char* message = LoadFile(in);
  struct stat origin_stat {};
  if (message == nullptr && fstat(fileno(in), &origin_stat) != 0) message = kLoadFailed;
  if (message == nullptr) {
    Destination dest;
    message = OpenDestination(dest_name, origin_stat, &dest);
    if (message == nullptr) {
      Output out(dest.fd, fileno(in));
      message = CopyKept(&out, keep);
      const char* closed = CloseDestination(&dest, message == nullptr);
      if (message == nullptr) message = closed;
    }
  }
  ReleaseFile();
  std::fclose(in);
  return message;
}

}  // namespace qim
