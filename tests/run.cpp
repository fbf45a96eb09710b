/*
 * Runs a program as a child process and collects its standard output, standard error and way of
 * ending. Start forks and hands back the pid with the read ends of two pipes; Wait drains those
 * pipes and then reaps the child. Splitting the two lets a caller act while the child is running.
 * RunTool goes through the same path, but can put a wrapper command from the environment in front.
 */
#include "run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

// Reads a pipe to its end.
std::string Drain(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  // Zero means every write end is closed; an error other than EINTR ends the loop and keeps the
  // text read so far.
  while ((n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

Outcome Run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd) {
  return Wait(Start(program, args, cwd));
}

Outcome RunWithInput(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input) {
  return Wait(Start(program, args, "", input));
}

Started Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::string& input) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  // One slot for the program, one for each argument and a null that ends the list for execvp. The
  // pointers borrow from program and args.
  std::vector<char*> argv(args.size() + 2, nullptr);
  argv[0] = const_cast<char*>(program.c_str());
  std::transform(args.begin(), args.end(), argv.begin() + 1,
                 [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
  // The folders of cwd, one at a time, so that a path longer than the
  // system takes whole (PATH_MAX) is entered too.
  std::vector<std::string> folders;
  // "/a//b/" becomes "/", "a", "b"; an empty cwd gives no folders, so the child stays in the
  // caller's directory.
  if (!cwd.empty() && cwd[0] == '/') folders.emplace_back("/");
  std::istringstream parts(cwd);
  for (std::string part; std::getline(parts, part, '/');) {
    if (!part.empty()) folders.push_back(part);
  }
  // Opened before the child changes folder, so a relative input path is resolved against the
  // caller's directory. The file must already exist.
  const int in = open(input.c_str(), (input == "/dev/null" ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("open " + input);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    close(out[0]);
    close(err[0]);
    for (const std::string& folder : folders) {
      if (chdir(folder.c_str()) != 0) _exit(126);
    }
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; 126 above marks a failed setup step.
    _exit(127);
  }
  close(in);
  // While the parent held a write end, Drain would never see the end of the pipe.
  close(out[1]);
  close(err[1]);
  return Started{pid, out[0], err[0]};
}

// Call once per Started, since draining closes its descriptors and waitpid reaps the pid.
Outcome Wait(const Started& started) {
  Outcome outcome;
  // Standard error is read after standard output; the tools write little
  // enough to it (nothing, when right) that the pipe never fills.
  outcome.out = Drain(started.out);
  outcome.err = Drain(started.err);
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

// Splits on whitespace only, so quotes do not group words.
std::vector<std::string> WrapperWords() {
  std::vector<std::string> command;
  if (const char* wrapper = std::getenv("QIM_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) command.push_back(word);
  }
  return command;
}

// Matches whole comma-separated entries, spaces included: "a, b" holds "a" and " b", not "b".
bool Refuses(const std::string& what) {
  const char* list = std::getenv("QIM_REFUSE");
  if (list == nullptr) return false;
  std::istringstream words(list);
  for (std::string word; std::getline(words, word, ',');) {
    if (word == what) return true;
  }
  return false;
}

Outcome RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd) {
  std::vector<std::string> command = WrapperWords();
  if (command.empty()) return Run(program, args, cwd);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  // With the wrapper "w -q", program p and argument x, this runs w with -q, p, x.
  return Run(command.front(), {command.begin() + 1, command.end()}, cwd);
}

}  // namespace testing_support
