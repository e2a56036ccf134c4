#pragma once
// A hand-written host for talking to box-sim in tests: raw pty access and
// frames built byte by byte here, sharing only the CRC with the tool, so a
// misreading in the tool's link code cannot hide a fault in the simulator.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace upg::simtest {

using Bytes = std::vector<uint8_t>;

uint32_t Crc(std::span<const uint8_t> data);
void PutBe32(Bytes& out, uint32_t v);
uint32_t GetBe32(const uint8_t* p);
Bytes Text(std::string_view s);

class HostLine {
 public:
  explicit HostLine(const std::string& device, uint32_t baud = 115200);
  ~HostLine();
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  void SetRate(uint32_t baud);
  void Write(std::span<const uint8_t> bytes);
  void Write(std::string_view text) { Write(Text(text)); }
  // Whatever arrives within `ms`, up to n bytes.
  Bytes Read(size_t n, int ms);
  // Types each character and waits for its echo; false on a missing or
  // wrong echo.
  bool Type(std::string_view text, int msPerByte = 1000);
  // The line sync: comtest, the 18-byte banner, the answer.
  Bytes Sync();
  void Close();

 private:
  int fd_ = -1;
};

inline constexpr std::string_view kBanner = "@OKU PROTOCOL 3.0+";

// Gives a synced protocol-2 box something to burn (the address, then a move
// of the software chunk, each answered 'O'), so the next command can be
// "burn\r". False when either is not answered 'O'.
bool StageP2Burn(HostLine& host);

struct Frame {
  uint8_t type = 0, blank = 0, seq = 0;
  uint32_t tag = 0;
  uint32_t length = 0;  // as declared in the header
  Bytes payload;        // what travelled (4 bytes for a blank packet)
};

Bytes MakeFrame(uint8_t type, uint32_t tag, uint8_t seq, std::span<const uint8_t> payload);
Bytes Number(uint32_t n);
// Reads one frame; checks magic and both CRCs (nullopt on anything wrong).
std::optional<Frame> ReadFrame(HostLine& line, int ms);
// Status payload helpers.
inline uint8_t StatusCode(const Frame& f) { return f.payload.at(0); }
inline uint32_t StatusNumber(const Frame& f) { return GetBe32(f.payload.data() + 1); }

// The chunk chain of a flash or image file, walked independently of the sim.
struct Chunk {
  uint32_t offset, id, length, nextOffset, crc;
  bool crcGood;
  std::string name, version;
};
std::vector<Chunk> Walk(const Bytes& image);

Bytes ReadFile(const std::string& path);
std::string TempDir();

}  // namespace upg::simtest
