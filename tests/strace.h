// Running the real tools under strace, which injects failures into their
// system calls, delays them or sends them signals at a chosen call.
#ifndef QIM_TESTS_STRACE_H
#define QIM_TESTS_STRACE_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run.h"

namespace testing_support {

extern const char kStrace[];

// The system call by which gathered ranges reach a file in this build.
inline std::string GatherCall() { return QIM_HAVE_WRITEV ? "writev" : "write"; }

// The system call by which the kept runs of large entries reach a file in
// this build: splice where the kernel copies them, else the gathered write.
inline std::string LargeRunCall() { return QIM_HAVE_SPLICE ? "splice" : GatherCall(); }

// The system call by which a complete replacement takes its target's
// place: an exchange of the two where the build has it (the folders the
// tests run in offer it), else a rename.
inline std::string CommitCall() { return QIM_HAVE_EXCHANGE ? "renameat2" : "renameat"; }

// True when the tools of this build watch their inputs for writers, as this
// run of the tests lets them.
inline bool Watches() { return QIM_HAVE_INOTIFY != 0 && !Refuses("watch"); }

// True when a replacement of this build has no name until it is complete,
// as this run of the tests lets it.
inline bool UnnamedReplacements() { return QIM_HAVE_TMPFILE != 0 && !Refuses("tmpfile"); }

// strace options that run the tool as on a system without what (refuse.cpp).
std::vector<std::string> Refusing(const std::string& what);

// The command line that runs program under strace with the given options
// (and under QIM_TEST_WRAPPER, such as valgrind, when it is set), tracing
// forks and writing its log to log.
std::vector<std::string> Traced(const std::vector<std::string>& strace_options,
                                const std::string& program, const std::vector<std::string>& args,
                                const std::string& log = "/dev/null");

// True when the options pick a call by its number in the run, which a
// wrapper like valgrind shifts with calls of its own: such cases run only
// without one.
bool CountsCallsUnderAWrapper(const std::vector<std::string>& strace_options);

// Runs program under strace; expects nothing on standard error.
Outcome Injected(const std::vector<std::string>& strace_options, const std::string& program,
                 const std::vector<std::string>& args);

// Starts program under strace with its log in log, to be waited for.
Started StartTraced(const std::vector<std::string>& strace_options, const std::string& program,
                    const std::vector<std::string>& args, const std::string& log);

// Waits until the log holds text (strace writes a held call's line before
// it holds it, and a stop when it happens); false after a minute without.
bool LogShows(const std::string& log, const std::string& text);

// The process that the first line of the log is about.
pid_t LoggedProcess(const std::string& log);

// The strace injection that holds the traced program once the when-th call
// of call (every call, by default) has done its work: it stops there, by
// SIGSTOP, until WhileHeld lets it go on.
std::string HoldAt(const std::string& call, const std::string& when = "");

// Runs program under strace, which holds it at a chosen system call (a
// HoldAt injection among the options); once it is held, calls act, then
// lets it go on and waits for it.
Outcome WhileHeld(const std::vector<std::string>& strace_options, const std::string& program,
                  const std::vector<std::string>& args, const std::function<void()>& act);

// The tests that need strace, which skip where it is not installed.
class TracedTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace testing_support

#endif  // QIM_TESTS_STRACE_H
