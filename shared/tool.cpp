#include "tool.h"

#include <cstdio>

namespace qim {

const char kVersion[] = QIM_VERSION;

const char kLicenceNotice[] =
    "Copyright (c) 2026 the korval and mentro developers.\n"
    "Free software under the MIT License, provided without warranty.\n";

int PrintFailure(const char* message) {
  std::printf("Unable to get requested information: %s\n", message);
  return 1;
}

int FinishOutput(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
  return status;
}

}  // namespace qim
