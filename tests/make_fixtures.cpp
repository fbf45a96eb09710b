// Writes fixture files for the fuzzers' seed corpus and the cross-host checks:
//   make_fixtures DIR   creates DIR/korval, DIR/md5 and DIR/strip
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"

using namespace fixture;

namespace {

bool Save(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: make_fixtures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Bytes data = V2First() + V2Id(0x12345678) + U32(3) + Hex("FD 01 02 03 04");
  const Bytes sprites = Entry(1, 0x04, 0) + Entry(1, 0x05, 0) + Entry(1, 0x0C, 2) +
                        Entry(2, 0xFF, 9) + Entry(3, 0x04, 17) + U32(7) + U32(0) +
                        Entry(4, 0x04, 0) + Terminator() + "trailer";
  const Bytes big = V2NonImage(Hex("01") + Fill(40));  // reaches past its data section
  const std::vector<Bytes> files = {
      V1First() + V1Id(0x12345678),
      V1First() + V1NonImage(Hex("01 02 03")) + V1Stored(0x02, Fill(20)) +
          V1Coded(0x01, 200, Hex("00") + Fill(128) + Hex("48") + Fill(72)) +
          V1Coded(0x00, 17, Hex("F8 00 80 00")) + V1Id(0xCAFE0001) + Fill(16, 0),
      Hex("04 00 FF 00 00 00 00 03 00 02 05 00 00 00"),
      V2File(data, sprites),
      V2File(data, Entry(1, 0x04, 0)),
      Magic() + U32(0),
      Magic() + U32(0xFFFFFFFF) + Fill(8),
      // ID walks that read on past the data section into the sprite section.
      V2File(V2First(), V2Id(0xABCDEF01)),
      V2File(V2First() + big.substr(0, 20), big.substr(20) + V2Id(0x0BADF00D)),
      V2File(V2First().substr(0, 6), V2First().substr(6) + V2Id(0x00C0FFEE)),
  };
  const char* const kinds[] = {"korval", "md5", "strip"};
  mkdir(dir.c_str(), 0777);
  for (const char* kind : kinds) {
    const std::string sub = dir + "/" + kind;
    mkdir(sub.c_str(), 0777);
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The strip fuzzer reads a keep mask first: keep all, or the default.
      const Bytes mask = std::string(kind) == "strip" ? U32(i % 2 == 0 ? 0xFFFFFFFF : 1) : "";
      if (!Save(sub + "/seed" + std::to_string(i), mask + files[i])) {
        std::printf("make_fixtures: cannot write %s\n", sub.c_str());
        return 1;
      }
    }
  }
  return 0;
}
