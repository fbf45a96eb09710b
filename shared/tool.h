// What both command lines share: the release version, the licence notice,
// the failure line and the end of a run.
#ifndef QIM_TOOL_H
#define QIM_TOOL_H

namespace qim {

// The release version of both tools, set once by the build.
extern const char kVersion[];

// The two-line licence notice that ends both usage texts.
extern const char kLicenceNotice[];

// The line that reports a failed request, with its message.
constexpr char kFailureLine[] = "Unable to get requested information: %s\n";

// Prints the one line that reports a failed request; returns status 1.
int PrintFailure(const char* message);

// Prepares the process (os::StartProgram); false after printing why the
// command line cannot be read.
bool StartTool(int* argc, char*** argv);

// Flushes standard output at the end of a run: status when everything
// printed reached it, 1 when it could not be written.
int FinishStandardOutput(int status);

}  // namespace qim

#endif  // QIM_TOOL_H
