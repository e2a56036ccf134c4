#include "sim/flash_layout.h"

#include <algorithm>
#include <cstring>

#include "sim/flash_model.h"

namespace upg::sim {
namespace {

struct Rng {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

void PutText(uint8_t* field, const std::string& text) {
  // 16-byte text field: the text, zero-filled after it, always terminated.
  std::memset(field, 0, 16);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), 15));
}

}  // namespace

Bytes BuildChunk(uint32_t id, const std::string& name, const std::string& version, const Bytes& payload,
                 uint32_t nextOffset, bool withCrc, uint32_t room) {
  Bytes c(kChunkHeaderSize, 0xFF);
  // Room up front: gcc 12 at -O2 otherwise sees the insert below as a write
  // past the 128 bytes (-Warray-bounds), which -Werror turns into a failure.
  c.reserve(kChunkHeaderSize + payload.size());
  WriteBe32(c.data(), id);
  WriteBe32(c.data() + 4, static_cast<uint32_t>(payload.size()) + kChunkHeaderSize - 16);
  WriteBe32(c.data() + 8, nextOffset);
  PutText(c.data() + 16, name);
  PutText(c.data() + 32, version);
  PutText(c.data() + 48, "");
  c.insert(c.end(), payload.begin(), payload.end());
  WriteBe32(c.data() + 12, withCrc ? BoxCrc({c.data() + 16, c.size() - 16}) : kNoCrc);
  if (room > c.size()) c.resize(room, 0xFF);
  return c;
}

Bytes MakeContent(Content kind, uint32_t size, uint32_t seed) {
  Bytes out;
  out.reserve(size);
  Rng rng{seed * 2654435761u + 12345u};
  static const char* kWords[] = {"init", "tuner", "demux", "lock", "scan", "ok", "error", "retry",
                                 "channel", "service", "pid", "table", "%s: %d\n", "OSD", "epg"};
  // A small "instruction set": a few dozen 4-byte words reused with varying
  // register fields, as compiled code tends to be.
  uint32_t ops[160];
  for (auto& op : ops) op = rng.Next();
  while (out.size() < size) {
    uint32_t r = rng.Next() % 100;
    switch (kind) {
      case Content::Code:
        if (r < 80) {
          uint32_t w = ops[rng.Next() % 160] ^ (rng.Next() & 0x07E0FFFFu);
          for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
        } else if (r < 91) {
          const char* w = kWords[rng.Next() % 15];
          out.insert(out.end(), w, w + std::strlen(w));
          out.push_back(r & 1 ? ' ' : 0);
        } else if (r < 98) {
          uint32_t base = rng.Next() & 0x00FFFF00u;
          for (int i = 0; i < 8; ++i) {
            uint32_t a = base + static_cast<uint32_t>(i) * 16;
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(a >> (8 * k)));
          }
        } else {
          out.insert(out.end(), 64 + rng.Next() % 512, 0xFF);  // erased gap
        }
        break;
      case Content::Table:
        if (r < 95) {
          // Channel records: number, frequency, a name.
          uint32_t freq = 10700 + rng.Next() % 2000;
          uint32_t pids = rng.Next();
          for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(pids >> (8 * k)));
          out.push_back(static_cast<uint8_t>(out.size() / 32));
          out.push_back(static_cast<uint8_t>(freq >> 8));
          out.push_back(static_cast<uint8_t>(freq));
          const char* w = kWords[rng.Next() % 15];
          out.insert(out.end(), w, w + std::strlen(w));
          out.insert(out.end(), 13 - std::min<size_t>(13, std::strlen(w)), 0);
        } else {
          out.insert(out.end(), 256 + rng.Next() % 1024, 0xFF);
        }
        break;
      case Content::Picture:
        for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>((out.size() / 64 + r) & 0xF0));
        if (r > 90) out.insert(out.end(), 1500, 0xFF);
        break;
      case Content::Keys:
        for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(rng.Next()));
        break;
    }
  }
  out.resize(size);
  return out;
}

namespace {

FlashPlan MakePlan(uint8_t code, const std::string& boot, const uint32_t spans[6], const uint32_t payloads[6]) {
  FlashPlan p{code, {}};
  const ChunkPlan base[6] = {
      {kBootId, "Boot", boot, 0, 0, Content::Code, true},
      {kLogoId, "Logo", "LG-1.0", 0, 0, Content::Picture, true},
      {kDefaultDbId, "DefaultDB", "DB-1.2", 0, 0, Content::Table, true},
      {kUserDbId, "UserDB", "DB-1.2", 0, 0, Content::Table, false},
      {kSoftwareId, "Software", "SW-3.0.1", 0, 0, Content::Code, true},
      {kCasKeyId, "CasKey", "CK-1.0", 0, 0, Content::Keys, true},
  };
  for (int i = 0; i < 6; ++i) {
    ChunkPlan c = base[i];
    c.span = spans[i];
    c.payload = payloads[i];
    p.chunks.push_back(c);
  }
  return p;
}

}  // namespace

FlashPlan DefaultPlan(const std::string& boot) {
  // Small enough that a full upgrade at 115200 takes seconds, not minutes.
  static const uint32_t spans[6] = {0x4000, 0x4000, 0x4000, 0x2000, 0x10000, 0x1000};
  static const uint32_t payloads[6] = {0x3000, 0x2800, 0x2C00, 0x1000, 0xD000, 0x1000 - kChunkHeaderSize};
  return MakePlan(5, boot, spans, payloads);
}

FlashPlan SmallPlan(const std::string& boot) {
  // A few KiB per chunk for fast tests; the last chunk is not a multiple of
  // 1024, so dumps of it end in a short packet.
  static const uint32_t spans[6] = {0x1000, 0x800, 0x800, 0x800, 0x2000, 0x0200 + 7};
  static const uint32_t payloads[6] = {0x900, 0x500, 0x600, 0x300, 0x1800, 0x0200 + 7 - kChunkHeaderSize};
  return MakePlan(1, boot, spans, payloads);
}

FlashPlan LargePlan(const std::string& boot) {
  // A realistic 2 MiB box with about 1 MiB of software, for benchmarks.
  static const uint32_t spans[6] = {0x10000, 0x20000, 0x40000, 0x10000, 0x100000, 0x2000};
  static const uint32_t payloads[6] = {0xC000, 0x18000, 0x30000, 0x8000, 0xF0000, 0x2000 - kChunkHeaderSize};
  return MakePlan(5, boot, spans, payloads);
}

Bytes BuildFlash(const FlashPlan& plan) {
  Bytes flash;
  for (size_t i = 0; i < plan.chunks.size(); ++i) {
    const auto& c = plan.chunks[i];
    bool last = i + 1 == plan.chunks.size();
    Bytes payload = MakeContent(c.content, c.payload, c.id ^ static_cast<uint32_t>(i));
    Bytes chunk = BuildChunk(c.id, c.name, c.version, payload, last ? 0 : c.span, c.withCrc,
                             last ? 0 : c.span);
    flash.insert(flash.end(), chunk.begin(), chunk.end());
  }
  flash.resize(FlashSizeForCode(plan.sizeCode), 0xFF);
  return flash;
}

}  // namespace upg::sim
