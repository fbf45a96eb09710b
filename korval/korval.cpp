// korval: prints the ID a QIM file declares, or the MD5 checksum of its content.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "identify.h"
#include "md5.h"
#include "tool.h"

namespace {

void PrintBanner() {
  std::printf("KORVAL %s - prints the ID or checksum of a QIM file\n", qim::kVersion);
}

void PrintUsage() {
  PrintBanner();
  std::printf(
      "\n"
      "Usage:\n"
      "    KORVAL <NewQIM-File>\n"
      "        Get the QIM ID from the NewQIM file\n"
      "    KORVAL -m <NewQIM-File>\n"
      "        Get the MD5 checksum of the NewQIM file\n"
      "    KORVAL -v\n"
      "        Get the version of KORVAL\n"
      "\n"
      "%s"
      "MD5 by this project's own implementation, written from RFC 1321.\n",
      qim::kLicenceNotice);
}

// A first argument other than -h, -v or -m is taken as the file name. Usage returns 1 even when
// asked for with -h, while -v returns 0.
int Run(int argc, char** argv) {
  const bool checksum = argc >= 2 && std::strcmp(argv[1], "-m") == 0;
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || (checksum && argc < 3)) {
    PrintUsage();
    return 1;
  }
  if (std::strcmp(argv[1], "-v") == 0) {
    PrintBanner();
    return 0;
  }
  if (checksum) {
    md5_state_s state;
    md5_init(&state);
    // A failure returns before md5_finish, so no digest is printed for a file that could not be
    // checksummed.
    if (const char* message = qim::GetMD5(argv[2], &state)) return qim::PrintFailure(message);
    md5_byte_t digest[16];
    md5_finish(&state, digest);
    for (const md5_byte_t byte : digest) std::printf("%02x", byte);
    std::printf("\n");
    return 0;
  }
  std::uint32_t id = 0;
  if (const char* message = qim::GetKorval(argv[1], &id)) return qim::PrintFailure(message);
  // Leading zeros are kept: an ID of 0x1234 prints as 00001234.
  std::printf("%08x\n", static_cast<unsigned>(id));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // StartTool gets the addresses of argc and argv, so Run must read them only afterwards. If it
  // fails, Run is skipped, but FinishStandardOutput still runs and gives the exit code.
  const int status = qim::StartTool(&argc, &argv) ? Run(argc, argv) : 1;
  return qim::FinishStandardOutput(status);
}
