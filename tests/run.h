// Runs the real tools the way a user does, on POSIX systems.
#ifndef QIM_TESTS_RUN_H
#define QIM_TESTS_RUN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "scratch.h"

namespace testing_support {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;  // everything on standard output
  std::string err;  // everything on standard error
};

// Runs program with args, standard input from /dev/null, in directory cwd
// when one is given (however long its path: it is entered a folder at a
// time).
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd = "");

// Like Run, with standard input from the file at input, opened for reading
// and writing, so that a program that writes there changes it.
Outcome RunWithInput(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input);

// The words of the command in the environment variable QIM_TEST_WRAPPER
// (split at spaces), such as valgrind; none when it is not set.
std::vector<std::string> WrapperWords();

// True when the tests run the tools as on a system without what (one of the
// words that refuse.cpp knows: "tmpfile", "watch"), because the environment
// variable QIM_REFUSE lists it; the tools then have refuse.cpp preloaded.
bool Refuses(const std::string& what);

// Like Run, but under the command in the environment variable
// QIM_TEST_WRAPPER when it is set (words split at spaces), such as valgrind.
Outcome RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd = "");

// A program started and not yet waited for, so that a test can act while it
// runs: its process and the read ends of its standard output and error.
struct Started {
  pid_t pid;
  int out;
  int err;
};
Started Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd = "", const std::string& input = "/dev/null");
Outcome Wait(const Started& started);

}  // namespace testing_support

#endif  // QIM_TESTS_RUN_H
