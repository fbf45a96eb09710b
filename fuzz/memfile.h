// In-memory files for the fuzzers: the operations take file names, so each
// input is written to a memfd and named through /proc/self/fd.
#ifndef QIM_FUZZ_MEMFILE_H
#define QIM_FUZZ_MEMFILE_H

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

class MemFile {
 public:
  explicit MemFile(const char* name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  // Replaces the contents with size bytes of data, dated an hour back: the
  // walks, not the tools' wait for the clock to pass a file written within
  // its tick (where the kernel gives no write a time of its own), are what
  // each input exercises.
  void Set(const std::uint8_t* data, std::size_t size) const {
    if (ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    const struct timespec an_hour_ago[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    if (futimens(fd_, an_hour_ago) != 0) std::abort();
  }
  std::string Contents() const {
    std::string text;
    char chunk[65536];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd_, chunk, sizeof chunk, at)) > 0; at += n) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

#endif  // QIM_FUZZ_MEMFILE_H
