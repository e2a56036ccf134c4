/*
 * Implements the test host. It opens a pty raw and non-blocking at any integer rate, writes and
 * reads with poll-based deadlines, and types commands byte by byte with echo checks. It also
 * builds and parses link frames, and walks chunk chains with big-endian helpers. Read sits under
 * Type, Sync, StageP2Burn and ReadFrame, so all of them share its rule: a timeout gives a short
 * result and never an error.
 */
#include "tests/sim/host_side.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "link/crc32.h"

namespace upg::simtest {

uint32_t Crc(std::span<const uint8_t> data) { return upg::Crc32(data); }

// Appends v most significant byte first: 0x01020304 appends 01 02 03 04.
void PutBe32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

HostLine::HostLine(const std::string& device, uint32_t baud) {
  // Non-blocking, so Read and Write wait in poll with their own deadlines rather than inside read
  // or write. O_NOCTTY keeps the pty from becoming the controlling terminal.
  fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + device);
  SetRate(baud);
}

HostLine::~HostLine() { Close(); }

void HostLine::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void HostLine::SetRate(uint32_t baud) {
  struct termios2 t {};
  ioctl(fd_, TCGETS2, &t);
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  // BOTHER with c_ispeed and c_ospeed accepts any integer rate, such as 14400, not only the
  // standard table. The zeroed flags make the line raw, with eight data bits and modem lines
  // ignored.
  t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
  t.c_ispeed = t.c_ospeed = baud;
  // VMIN and VTIME of 0 make read return at once with whatever is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd_, TCSETS2, &t) != 0) throw std::runtime_error("TCSETS2 failed");
}

void HostLine::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else {
      // When nothing is written (for example, the pty buffer is full), it waits up to 10 ms for
      // room and then retries the rest.
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
}

Bytes HostLine::Read(size_t n, int ms) {
  Bytes out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left < 0) break;
    pollfd p{fd_, POLLIN, 0};
    // The +1 still gives poll at least 1 ms when the deadline is right now. After a timeout the
    // loop goes back, and the negative `left` check ends it.
    if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    uint8_t buf[4096];
    // It never reads past n, so any bytes beyond the request stay queued for the next call.
    ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
    if (got > 0) out.insert(out.end(), buf, buf + got);
  }
  return out;
}

bool HostLine::Type(std::string_view text, int msPerByte) {
  for (char c : text) {
    uint8_t b = static_cast<uint8_t>(c);
    Write({&b, 1});
    // It waits for each echo before sending the next byte, so the box receives one character at a
    // time.
    Bytes e = Read(1, msPerByte);
    if (e.size() != 1 || e[0] != b) return false;
  }
  return true;
}

Bytes HostLine::Sync() {
  // Returns empty when any echo of the comtest line is wrong or missing.
  if (!Type("comtest 18\r")) return {};
  Write(kBanner);
  return Read(kBanner.size(), 3000);
}

// Layout: "HEAD", type, a zero blank flag, tag, seq and payload length (15 bytes so far), then a
// CRC over bytes 4 to 14, the payload, and the payload's CRC. An empty payload gives 23 bytes.
Bytes MakeFrame(uint8_t type, uint32_t tag, uint8_t seq, std::span<const uint8_t> payload) {
  Bytes f = Text("HEAD");
  f.push_back(type);
  f.push_back(0);
  PutBe32(f, tag);
  f.push_back(seq);
  PutBe32(f, static_cast<uint32_t>(payload.size()));
  PutBe32(f, Crc({f.data() + 4, 11}));
  f.insert(f.end(), payload.begin(), payload.end());
  PutBe32(f, Crc(payload));
  return f;
}

Bytes Number(uint32_t n) {
  Bytes b;
  PutBe32(b, n);
  return b;
}

std::optional<Frame> ReadFrame(HostLine& line, int ms) {
  Bytes h = line.Read(19, ms);
  if (h.size() != 19 || h[0] != 'H' || h[1] != 'E' || h[2] != 'A' || h[3] != 'D') return std::nullopt;
  if (Crc({h.data() + 4, 11}) != GetBe32(h.data() + 15)) return std::nullopt;
  Frame f;
  f.type = h[4];
  f.blank = h[5];
  f.tag = GetBe32(h.data() + 6);
  f.seq = h[10];
  f.length = GetBe32(h.data() + 11);
  // A blank data frame (type 1) declares its full length but carries only 4 bytes. For a declared
  // 1024, the body read is 8 bytes including its CRC.
  uint32_t travels = (f.blank && f.type == 1) ? 4 : f.length;
  Bytes body = line.Read(travels + 4, ms + 2000);
  if (body.size() != travels + 4) return std::nullopt;
  if (Crc({body.data(), travels}) != GetBe32(body.data() + travels)) return std::nullopt;
  body.resize(travels);
  f.payload = std::move(body);
  return f;
}

std::vector<Chunk> Walk(const Bytes& image) {
  std::vector<Chunk> out;
  uint64_t o = 0;
  // It needs a whole 128-byte header at o, and it stops after 32 chunks so a chain whose offsets
  // loop cannot run forever.
  while (o + 128 <= image.size() && out.size() < 32) {
    const uint8_t* h = image.data() + o;
    // Header fields, big-endian: id, length, nextOffset and crc at 0, 4, 8 and 12. A name and a
    // version of up to 16 bytes each follow at 16 and 32.
    Chunk c{static_cast<uint32_t>(o), GetBe32(h), GetBe32(h + 4), GetBe32(h + 8), GetBe32(h + 12), false,
            std::string(reinterpret_cast<const char*>(h + 16), strnlen(reinterpret_cast<const char*>(h + 16), 16)),
            std::string(reinterpret_cast<const char*>(h + 32), strnlen(reinterpret_cast<const char*>(h + 32), 16))};
    // The CRC covers `length` bytes from byte 16. A chunk that runs past the image keeps crcGood
    // false. A crc field equal to 0x4E435243 counts as good without checking.
    if (o + 16 + c.length <= image.size())
      c.crcGood = c.crc == 0x4E435243 || Crc({h + 16, c.length}) == c.crc;
    out.push_back(c);
    if (c.nextOffset == 0) break;
    // nextOffset is relative to the current chunk's start.
    o += c.nextOffset;
  }
  return out;
}

bool StageP2Burn(HostLine& host) {
  // The move names the chunk 0x01FE0000 in decimal.
  for (std::string_view command : {"address 0\r", "move 33423360 0\r"}) {
    if (!host.Type(command) || host.Read(1, 1000) != Text("O")) return false;
  }
  return true;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string TempDir() {
  std::string pattern = "/tmp/box-sim-test-XXXXXX";
  // mkdtemp fills the X's in place, through the string's writable data().
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace upg::simtest
