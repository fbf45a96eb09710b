// mentro: copies a version-2 QIM file without the real sprites of the colour
// depths and zoom levels that were not asked for.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qim.h"
#include "strip.h"

namespace {

// Zoom level names by index.
const char* const zoom[] = {"normal", "zi4", "zi2", "zo2", "zo4", "zo8"};

struct Depth {
  const char* name;
  std::uint32_t depth_class;
};
const Depth kDepths[] = {{"32bpp", qim::kDepth32bpp}, {"8bpp", qim::kDepth8bpp}};

void PrintUsage() {
  std::printf(
      "MENTRO %s - QIM sprite stripper\n"
      "\n"
      "Usage:\n"
      "    MENTRO <origin> <dest> [<depth> <zoom>]\n"
      "        Strip real sprites that are not in the set \"normal 8bpp and the ones\n"
      "        specified at the command line\" from origin into dest.\n"
      "    MENTRO -v\n"
      "        Get the version of MENTRO\n"
      "\n"
      "%s",
      qim::kVersion, qim::kLicenceNotice);
}

// Adds the bit of one depth and zoom pair to keep; false after printing why
// the pair is invalid.
bool AddPair(const char* depth, const char* zoom_name, std::uint32_t* keep) {
  const Depth* found = nullptr;
  for (const Depth& d : kDepths) {
    if (std::strcmp(depth, d.name) == 0) found = &d;
  }
  if (found == nullptr) {
    std::printf("Invalid depth \"%s\"\n", depth);
    return false;
  }
  for (std::uint32_t index = 0; index < sizeof zoom / sizeof zoom[0]; ++index) {
    if (std::strcmp(zoom_name, zoom[index]) == 0) {
      *keep |= std::uint32_t{1} << (found->depth_class + index);
      return true;
    }
  }
  std::printf("Invalid zoom \"%s\"\n", zoom_name);
  return false;
}

int Run(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage();
    return 1;
  }
  if (std::strcmp(argv[1], "-v") == 0) {
    std::printf("MENTRO %s - strips unwanted sprites from QIM files\n", qim::kVersion);
    return 0;
  }
  std::uint32_t keep = 1;  // 8bpp at "normal" is always kept
  for (int i = 3; i + 1 < argc; i += 2) {
    if (!AddPair(argv[i], argv[i + 1], &keep)) return 1;
  }
  const char* message = qim::Strip(argv[1], argv[2], keep);
  if (message != nullptr) {
    std::printf("Unable to get requested information: %s\n", message);
    return 1;
  }
  std::printf("Stripped %s into %s successfully\n", argv[1], argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return qim::FinishOutput(Run(argc, argv)); }
