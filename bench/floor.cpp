// floor: the plainest ways to copy a file, timed beside mentro by
// bench/run.sh as the floor of what a copy can cost on the machine.
//
//   floor loop CALL IN OUT   pread and write in calls of CALL bytes, from a
//                            page-aligned buffer
//   floor splice IN OUT      splice through a pipe of 1 MiB (Linux)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Usage() {
  std::printf("usage: floor loop CALL IN OUT | floor splice IN OUT\n");
  return 2;
}

bool Loop(std::size_t call, int in, int out) {
  void* buffer = nullptr;
  if (posix_memalign(&buffer, 4096, call) != 0) return false;
  auto* bytes = static_cast<char*>(buffer);
  for (off_t at = 0;;) {
    const ssize_t got = pread(in, bytes, call, at);
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = write(out, bytes + done, static_cast<std::size_t>(got - done));
      if (n <= 0) return false;
      done += n;
    }
    at += got;
  }
}

bool Splice(int in, int out) {
#ifdef __linux__
  constexpr std::size_t kPipe = std::size_t{1} << 20;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  fcntl(pipe_ends[1], F_SETPIPE_SZ, static_cast<int>(kPipe));
  for (;;) {
    const ssize_t got = splice(in, nullptr, pipe_ends[1], nullptr, kPipe, SPLICE_F_MOVE);
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = splice(pipe_ends[0], nullptr, out, nullptr,
                               static_cast<std::size_t>(got - done), SPLICE_F_MOVE);
      if (n <= 0) return false;
      done += n;
    }
  }
#else
  (void)in;
  (void)out;
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const bool loop = std::strcmp(argv[1], "loop") == 0;
  if (!loop && std::strcmp(argv[1], "splice") != 0) return Usage();
  if (loop && argc != 5) return Usage();
  const char* in_name = argv[loop ? 3 : 2];
  const char* out_name = argv[loop ? 4 : 3];
  const int in = open(in_name, O_RDONLY);
  const int out = open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) {
    std::printf("floor: cannot open %s or %s\n", in_name, out_name);
    return 1;
  }
  const bool ok = loop ? Loop(std::strtoul(argv[2], nullptr, 0), in, out) : Splice(in, out);
  if (close(out) != 0 || !ok) {
    std::printf("floor: copy failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
