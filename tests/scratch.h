// Scratch files for tests, on every platform.
#ifndef QIM_TESTS_SCRATCH_H
#define QIM_TESTS_SCRATCH_H

#include <string>
#include <vector>

namespace testing_support {

// A fresh directory that is removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  // One in the folder base instead of the system's temporary folder.
  explicit ScratchDir(const std::string& base);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes contents to name in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& contents) const;
  // The names of the entries in the directory, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

// The names of the entries in the folder at path, sorted.
std::vector<std::string> EntriesOf(const std::string& path);

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

}  // namespace testing_support

#endif  // QIM_TESTS_SCRATCH_H
