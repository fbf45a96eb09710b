#include "tool.h"

#include <cstdio>

#include "os.h"

namespace qim {

const char kVersion[] = QIM_VERSION;

const char kLicenceNotice[] =
    "Copyright (c) 2026 the korval and mentro developers.\n"
    "Free software under the MIT License, provided without warranty.\n";

int PrintFailure(const char* message) {
  std::printf(kFailureLine, message);
  return 1;
}

bool StartTool(int* argc, char*** argv) {
  // Windows passes the command line in UTF-16, which can hold what UTF-8
  // cannot (an unpaired surrogate).
  static const char kBadCommandLine[] = "Command line is not valid Unicode";
  if (os::StartProgram(argc, argv)) return true;
  PrintFailure(kBadCommandLine);
  return false;
}

int FinishStandardOutput(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
  return status;
}

}  // namespace qim
