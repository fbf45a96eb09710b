#include "strip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;

// Where the copy goes. When the destination is the origin itself the copy
// is written to a temporary file in the target's directory and renamed over
// the target once it is complete. The two names are malloc'ed (plain C
// strings keep the tool free of the C++ runtime library, and quick to start).
struct Destination {
  std::FILE* file = nullptr;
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
  dest->file = fchmod(fd, origin.st_mode & 07777) == 0 ? fdopen(fd, "wb") : nullptr;
  if (dest->file == nullptr) {
    close(fd);
    unlink(dest->temp);
    std::free(dest->temp);
    dest->temp = nullptr;
    return kOpenDest;
  }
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
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    close(fd);
    return kOpenDest;
  }
  dest->file = fdopen(fd, "wb");
  if (dest->file == nullptr) {
    close(fd);
    return kOpenDest;
  }
  return nullptr;
}

// Flushes and closes the destination. A replacement is synced and renamed
// over its target when complete is true, and removed otherwise.
const char* CloseDestination(Destination* dest, bool complete) {
  bool written = std::fflush(dest->file) == 0;
  if (dest->temp != nullptr && complete && written) written = fsync(fileno(dest->file)) == 0;
  written = std::fclose(dest->file) == 0 && written;
  dest->file = nullptr;
  if (dest->temp != nullptr) {
    if (!(complete && written && rename(dest->temp, dest->target) == 0)) {
      unlink(dest->temp);
      if (complete) written = false;
    }
  }
  return written ? nullptr : kWrite;
}

// Consecutive ranges of the origin that are kept, written as one run.
struct Run {
  std::FILE* out;
  std::int64_t start;
  std::int64_t end;

  bool Flush() {
    const auto length = static_cast<std::size_t>(end - start);
    const bool ok = length == 0 || std::fwrite(_file_buffer + start, 1, length, out) == length;
    start = end;
    return ok;
  }
  // Adds [from, to); a gap writes out what came before it.
  bool Add(std::int64_t from, std::int64_t to) {
    bool ok = true;
    if (from != end) {
      ok = Flush();
      start = from;
    }
    end = to;
    return ok;
  }
  // Ends the copy with message: what was kept so far is written first.
  const char* Fail(const char* message) { return Flush() ? message : kWrite; }
};

// Writes the header, the data section, the kept entries and the trailer of
// the loaded origin to out.
const char* CopyKept(std::FILE* out, std::uint32_t keep) {
  if (!IsContainerV2()) return kNotV2;
  _buffer = kSpriteOffsetPos;
  const std::int64_t sprites = kSpriteBase + ReadDWord();
  if (sprites >= _file_length) return kInvalid;
  Run run{out, 0, sprites};
  for (std::int64_t entry = sprites;;) {
    _buffer = entry;
    if (BytesLeft() < 4) return run.Fail(kInvalid);
    if (ReadDWord() == 0) {  // the terminator and everything after it
      if (!run.Add(entry, _file_length)) return kWrite;
      return run.Flush() ? nullptr : kWrite;
    }
    if (BytesLeft() < 6) return run.Fail(kInvalid);
    const std::uint32_t size = ReadDWord();
    const std::uint8_t type = ReadByte();
    const std::uint8_t zoom = ReadByte();
    const std::int64_t next = entry + 8 + size;
    if (Keeps(keep, type, zoom)) {
      if (next > _file_length) return run.Fail(kInvalid);
      if (!run.Add(entry, next)) return kWrite;
    }
    entry = next;
    if (entry >= _file_length) return run.Fail(kInvalid);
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
      std::setvbuf(dest.file, nullptr, _IOFBF, kOutputBuffer);
      message = CopyKept(dest.file, keep);
      const char* closed = CloseDestination(&dest, message == nullptr);
      if (message == nullptr) message = closed;
    }
  }
  ReleaseFile();
  std::fclose(in);
  return message;
}

}  // namespace qim
