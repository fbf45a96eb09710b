// The census that the web page shows, of a file on disk, for the tests
// that compare it with mentro on the same file: the size of the copy that
// mentro makes under the default keep mask, or the line mentro prints for
// a failure.
//   census_probe FILE
#include <cstdio>

#include "selection.h"
#include "strip.h"
#include "tool.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qim::Census census{};
  if (const char* message = qim::TakeCensus(argv[1], &census)) return qim::PrintFailure(message);
  std::printf("%u\n", static_cast<unsigned>(qim::StrippedSize(census, qim::kDefaultKeep)));
  return 0;
}
