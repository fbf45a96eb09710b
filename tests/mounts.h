// File systems of the tests' own, each mounted on a folder for as long as
// its object lives; they need root, and a test skips where they cannot be
// mounted.
#ifndef QIM_TESTS_MOUNTS_H
#define QIM_TESTS_MOUNTS_H

#include <string>

namespace testing_support {

class Mounted {
 public:
  // A tmpfs of 1 MiB on folder, made here.
  static Mounted Tmpfs(const std::string& folder);
  // An ext2 file system with 128-byte inodes, whose times are whole
  // seconds, in an image file of 8 MiB at image, on folder, made here.
  static Mounted WholeSecondExt2(const std::string& image, const std::string& folder);
  // An overlay of the folder lower, read-only, under upper, on folder,
  // each made here (work beside them).
  static Mounted Overlay(const std::string& lower, const std::string& upper,
                         const std::string& work, const std::string& folder);

  Mounted(Mounted&& other) noexcept;
  Mounted& operator=(Mounted&&) = delete;
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted();

  bool mounted() const { return mounted_; }

 private:
  Mounted(std::string folder, bool mounted) : folder_(std::move(folder)), mounted_(mounted) {}
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace testing_support

#endif  // QIM_TESTS_MOUNTS_H
