// mentro: copies a version-2 QIM file without the real sprites of the colour
// depths and zoom levels that were not asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "selection.h"
#include "strip.h"
#include "tool.h"

namespace {

void PrintBanner() {
  std::printf("MENTRO %s - strips unwanted sprites from QIM files\n", qim::kVersion);
}

void PrintUsage() {
  PrintBanner();
  std::printf(
      "\n"
      "Usage:\n"
      "    MENTRO <origin> <dest> [<depth> <zoom>]\n"
      "        Strip real sprites that are not in the set \"normal 8bpp and the ones\n"
      "        specified at the command line\" from origin into dest.\n"
      "    MENTRO -v\n"
      "        Get the version of MENTRO\n"
      "\n"
      "%s",
      qim::kLicenceNotice);
}

const char* NameOf(const qim::Depth& depth) { return depth.name; }
const char* NameOf(const char* name) { return name; }

// The index of the first entry of table named name, compared exactly; N
// when there is none.
template <typename Entry, std::size_t N>
std::size_t IndexOf(const char* name, const Entry (&table)[N]) {
  std::size_t index = 0;
  while (index < N && std::strcmp(name, NameOf(table[index])) != 0) ++index;
  return index;
}

// Adds the bit of one depth and zoom pair to keep; false after printing why
// the pair is invalid.
bool AddPair(const char* depth, const char* zoom_name, std::uint32_t* keep) {
  const std::size_t d = IndexOf(depth, qim::kDepths);
  if (d == qim::kDepthCount) {
    std::printf("Invalid depth \"%s\"\n", depth);
    return false;
  }
  const std::size_t z = IndexOf(zoom_name, qim::zoom);
  if (z == qim::kZoomLevels) {
    std::printf("Invalid zoom \"%s\"\n", zoom_name);
    return false;
  }
  *keep |= qim::KeepBit(qim::kDepths[d].depth_class, static_cast<std::uint32_t>(z));
  return true;
}

int Run(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage();
    return 1;
  }
  if (std::strcmp(argv[1], "-v") == 0) {
    PrintBanner();
    return 0;
  }
  std::uint32_t keep = qim::kDefaultKeep;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (!AddPair(argv[i], argv[i + 1], &keep)) return 1;
  }
  if (const char* message = qim::Strip(argv[1], argv[2], keep)) return qim::PrintFailure(message);
  std::printf(qim::kStrippedLine, argv[1], argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = qim::StartTool(&argc, &argv) ? Run(argc, argv) : 1;
  return qim::FinishStandardOutput(status);
}
