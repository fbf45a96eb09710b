// qimgen: writes large, valid QIM files quickly, for benchmarks and for the
// sample file under examples/.
//
//   qimgen v1 SIZE OUT              records of stored and coded sprites, ID record last
//   qimgen v2 SIZE OUT [DATA [ENTRY [ONE_IN]]]
//                                   DATA bytes of data section (default 64 KiB, at most
//                                   a quarter of SIZE) with the ID near its start, then
//                                   sprite entries of mixed depths and zooms (or all of
//                                   ENTRY bytes; 0: mixed), of which the default keep
//                                   mask keeps one in ONE_IN (default 2), a terminator
//                                   and a short trailer
//
// The contents are pseudo-random but the same for the same arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const unsigned char kMagic[10] = {0x00, 0x00, 0x51, 0x49, 0x4D, 0x82, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kId = 0x4B6F7276;

class Writer {
 public:
  explicit Writer(std::FILE* file) : file_(file) { buffer_.reserve(kChunk + 70000); }
  void Byte(std::uint32_t v) { buffer_.push_back(static_cast<unsigned char>(v)); }
  void U16(std::uint32_t v) {
    Byte(v);
    Byte(v >> 8);
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Fill(std::size_t n, unsigned char v) { buffer_.insert(buffer_.end(), n, v); }
  void Bytes(const unsigned char* p, std::size_t n) { buffer_.insert(buffer_.end(), p, p + n); }
  std::uint64_t Position() const { return written_ + buffer_.size(); }
  // Writes the buffer out when it is large; at the end, or when forced.
  bool Flush(bool force = false) {
    if (!force && buffer_.size() < kChunk) return true;
    const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
    written_ += buffer_.size();
    buffer_.clear();
    return ok;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 22;
  std::FILE* file_;
  std::vector<unsigned char> buffer_;
  std::uint64_t written_ = 0;
};

std::uint64_t state = 0x9E3779B97F4A7C15ULL;
std::uint32_t Random() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>(state >> 16);
}

void IdPayload(Writer& out) {
  out.Byte(0x08);
  out.Byte(0x00);
  out.Byte(kId >> 24);
  out.Byte(kId >> 16);
  out.Byte(kId >> 8);
  out.Byte(kId);
}

// A version-1 code stream that decodes to exactly length bytes or just past it.
void CodeStream(Writer& out, std::int32_t length) {
  while (length > 0) {
    const std::uint32_t r = Random();
    if (r % 3 == 0) {  // a run: a negative code and one byte
      const int code = -static_cast<int>(8 + r / 3 % 121);
      out.Byte(static_cast<std::uint32_t>(code) & 0xFF);
      out.Byte(r >> 8);
      length -= (7 - code) / 8;
    } else {  // literal bytes
      const int n = r % 4 == 1 ? 128 : 1 + static_cast<int>(r / 3 % 127);
      out.Byte(n == 128 ? 0 : static_cast<std::uint32_t>(n));
      out.Fill(static_cast<std::size_t>(n), static_cast<unsigned char>(r >> 4));
      length -= n;
    }
  }
}

bool WriteV1(Writer& out, std::uint64_t size) {
  out.U16(4);
  out.Byte(0xFF);
  out.U32(0);
  while (out.Position() + 70000 < size) {
    const std::uint32_t r = Random();
    const std::uint32_t data = 256 + r % 32768;
    if (r % 7 == 0) {  // a non-image record of another kind
      out.U16(data);
      out.Byte(0xFF);
      out.Byte(0x01);
      out.Fill(data - 1, 0x11);
    } else if (r % 2 == 0) {  // stored pixel data
      out.U16(data + 8);
      out.Byte(0x06);
      out.Fill(7, 0);
      out.Fill(data, static_cast<unsigned char>(r));
    } else {  // coded pixel data
      out.U16(data + 8);
      out.Byte(0x05);
      out.Fill(7, 0);
      CodeStream(out, static_cast<std::int32_t>(data));
    }
    if (!out.Flush()) return false;
  }
  out.U16(6);
  out.Byte(0xFF);
  IdPayload(out);
  out.U16(0);
  // Room behind the last records, so that no size reaches past the end.
  if (out.Position() < size) out.Fill(size - out.Position(), 0);
  return out.Flush(true);
}

bool WriteV2(Writer& out, std::uint64_t size, std::uint64_t data, std::uint32_t entry,
             std::uint32_t one_in) {
  out.Bytes(kMagic, sizeof kMagic);
  out.U32(static_cast<std::uint32_t>(data - 14));
  out.Byte(0);
  out.U32(4);
  out.Byte(0xFF);
  out.U32(0);
  out.U32(6);
  out.Byte(0xFF);
  IdPayload(out);
  while (out.Position() < data) {  // filler records up to the sprite section
    const std::uint64_t left = data - out.Position();
    if (left < 16) {
      out.Fill(left, 0);
      break;
    }
    const std::uint64_t payload = left - 5 < 1000 ? left - 5 : 1000;
    out.U32(static_cast<std::uint32_t>(payload));
    out.Byte(0xFF);
    out.Byte(0x02);
    out.Fill(payload - 1, 0x22);
  }
  // One entry in one_in is what the default keep mask keeps (8bpp at
  // normal zoom, non-image entries), the others sprites of other depths
  // and zooms.
  static const unsigned char kKeptTypes[] = {0x04, 0x0C, 0xFF, 0x04};
  static const unsigned char kOtherTypes[] = {0x05, 0x03, 0x00, 0x04};
  const std::uint64_t end = size > 32 ? size - 20 : 0;
  // Entries of up to 4000 bytes, smaller in small files so that there are many.
  std::uint64_t spread = (size - data) / 32;
  spread = spread < 16 ? 16 : spread > 4000 ? 4000 : spread;
  std::uint32_t sprite = 1;
  while (out.Position() + 8 + 2 < end) {
    const std::uint32_t r = Random();
    std::uint64_t rest = entry != 0 ? entry - 8 : 2 + r % spread;
    if (out.Position() + 8 + rest > end) rest = end - out.Position() - 8;
    if (rest < 2) rest = 2;
    out.U32(sprite);
    out.U32(static_cast<std::uint32_t>(rest));
    if (r % one_in == 0) {
      out.Byte(kKeptTypes[r / 2 % 4]);
      out.Byte(0);
    } else {
      const unsigned char type = kOtherTypes[r / 2 % 4];
      out.Byte(type);
      out.Byte(type == 0x04 ? 1 + r / 8 % 5 : r / 8 % 6);
    }
    out.Fill(rest - 2, static_cast<unsigned char>(r >> 8));
    if (r % 4 == 0) ++sprite;
    if (!out.Flush()) return false;
  }
  out.U32(0);
  const char kTrailer[] = "trailer";
  out.Bytes(reinterpret_cast<const unsigned char*>(kTrailer), sizeof kTrailer - 1);
  return out.Flush(true);
}

int Usage() {
  std::printf("usage: qimgen v1 SIZE OUT | qimgen v2 SIZE OUT [DATA [ENTRY [ONE_IN]]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string kind = argv[1];
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 0);
  std::uint64_t data = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : 65536;
  const auto entry = static_cast<std::uint32_t>(argc > 5 ? std::strtoul(argv[5], nullptr, 0) : 0);
  const auto one_in = static_cast<std::uint32_t>(argc > 6 ? std::strtoul(argv[6], nullptr, 0) : 2);
  if (data > size / 4) data = size / 4;
  if ((kind != "v1" && kind != "v2") || size < 256 || data < 64 || (entry != 0 && entry < 10) ||
      one_in == 0) {
    return Usage();
  }
  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr) {
    std::printf("qimgen: cannot create %s\n", argv[3]);
    return 1;
  }
  Writer out(file);
  bool ok = kind == "v1" ? WriteV1(out, size) : WriteV2(out, size, data, entry, one_in);
  ok = std::fclose(file) == 0 && ok;
  if (!ok) std::printf("qimgen: cannot write %s\n", argv[3]);
  return ok ? 0 : 1;
}
