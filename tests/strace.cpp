/*
 * Builds strace command lines and runs tools under them. Traced composes the arguments that
 * Injected runs to the end and StartTraced leaves running. WhileHeld ties the rest together: it
 * starts a program with a log, polls that log until it shows a stop, calls act, then continues the
 * process and waits for it.
 */
#include "strace.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "scratch.h"

namespace testing_support {

const char kStrace[] = "/usr/bin/strace";

std::vector<std::string> Traced(const std::vector<std::string>& strace_options,
                                const std::string& program, const std::vector<std::string>& args,
                                const std::string& log) {
  // LeakSanitizer cannot work under ptrace; a sanitizer build checks leaks elsewhere.
  // verify_asan_link_order=0: refuse.cpp may be preloaded.
  std::vector<std::string> all = {"-f", "-o", log, "-E",
                                  "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  // Order matters: strace takes options up to the first word that is not one, and treats the rest
  // as the command to run.
  all.insert(all.end(), strace_options.begin(), strace_options.end());
  const std::vector<std::string> wrapper = WrapperWords();
  all.insert(all.end(), wrapper.begin(), wrapper.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::vector<std::string> Refusing(const std::string& what) {
  const char* already = std::getenv("QIM_REFUSE");
  // Adds to a list already in the environment rather than replacing it: "watch" there and
  // "tmpfile" here give "watch,tmpfile", which Refuses splits at the commas.
  const std::string all = already != nullptr ? std::string(already) + "," + what : what;
  return {"-E", "LD_PRELOAD=" REFUSE_PATH, "-E", "QIM_REFUSE=" + all};
}

bool CountsCallsUnderAWrapper(const std::vector<std::string>& strace_options) {
  if (WrapperWords().empty()) return false;
  return std::any_of(strace_options.begin(), strace_options.end(), [](const std::string& option) {
    // Matches "inject=write:signal=SIGSTOP:when=2", but not the same option without its when part.
    return option.rfind("inject=", 0) == 0 && option.find(":when=") != std::string::npos;
  });
}

Outcome Injected(const std::vector<std::string>& strace_options, const std::string& program,
                 const std::vector<std::string>& args) {
  Outcome outcome = Run(kStrace, Traced(strace_options, program, args));
  EXPECT_EQ(outcome.err, "");
  return outcome;
}

Started StartTraced(const std::vector<std::string>& strace_options, const std::string& program,
                    const std::vector<std::string>& args, const std::string& log) {
  return Start(kStrace, Traced(strace_options, program, args, log));
}

bool LogShows(const std::string& log, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The whole log is read again on each pass, since strace is still appending to it.
  while (ReadFile(log).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// stol stops at the first character after the digits and throws when there are none, so call this
// only once the log has a line.
pid_t LoggedProcess(const std::string& log) { return static_cast<pid_t>(std::stol(ReadFile(log))); }

// HoldAt("write", "2") gives "inject=write:signal=SIGSTOP:when=2"; an empty when leaves the last
// part out.
std::string HoldAt(const std::string& call, const std::string& when) {
  // A signal injected as a call is entered is taken once the call is done.
  return "inject=" + call + ":signal=SIGSTOP" + (when.empty() ? "" : ":when=" + when);
}

Outcome WhileHeld(const std::vector<std::string>& strace_options, const std::string& program,
                  const std::vector<std::string>& args, const std::function<void()>& act) {
  // Outlives both calls to Wait below, so the log's directory is there for as long as strace runs.
  const ScratchDir logs;
  const std::string log = logs.path() + "/strace.log";
  const Started started = StartTraced(strace_options, program, args, log);
  const char kStopped[] = "--- stopped by SIGSTOP ---";
  if (!LogShows(log, kStopped)) {
    ADD_FAILURE() << "never held";
    kill(started.pid, SIGKILL);
    return Wait(started);
  }
  act();
  // The log's lines begin with the process they are about (-f).
  const std::string text = ReadFile(log);
  // Finds the start of the line that reports the stop. In "12 a\n34 --- stopped by SIGSTOP ---"
  // the marker is at 8 and the newline before it at 4, so the number is read from 5 and gives 34.
  // That process gets SIGCONT, not started.pid, which is strace itself.
  const std::size_t line = text.rfind('\n', text.find(kStopped));
  kill(static_cast<pid_t>(std::stol(text.substr(line == std::string::npos ? 0 : line + 1))),
       SIGCONT);
  return Wait(started);
}

void TracedTest::SetUp() {
  // A skip in SetUp also keeps the test body from running.
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
}

}  // namespace testing_support
