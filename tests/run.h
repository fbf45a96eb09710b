// Runs the real tools the way a user does, and scratch files for them.
#ifndef QIM_TESTS_RUN_H
#define QIM_TESTS_RUN_H

#include <string>
#include <vector>

namespace testing_support {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;  // everything on standard output
  std::string err;  // everything on standard error
};

// Runs program with args, standard input from /dev/null, in directory cwd
// when one is given.
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd = "");

// Like Run, but under the command in the environment variable
// QIM_TEST_WRAPPER when it is set (words split at spaces), such as valgrind.
Outcome RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd = "");

// A fresh directory that is removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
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

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

}  // namespace testing_support

#endif  // QIM_TESTS_RUN_H
