#pragma once
// A protocol-3 box played over the FakePort, enough for whole jobs: it
// answers the sync, the version and chunk queries, address, move, transfer
// (acknowledging every piece and unpacking packed data), burn, dump and
// reboot. Tests read what the host asked for and may take over any frame.
#include <lzma.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image/chunk_table.h"
#include "link/byte_order.h"
#include "tests/support/fake_port.h"

namespace upg::test {

// The chunk-list reply of a box holding `table`'s chunks.
inline std::vector<uint8_t> ChunkListReply(const TargetChunkTable& table) {
  std::vector<uint8_t> out = {5, 0};  // 2 MiB flash
  for (uint32_t i = 0; i < table.chunkCount; ++i) {
    uint8_t header[128];
    MakeChunkHeader(table.chunks[i], header);
    out.insert(out.end(), header, header + 128);
  }
  return out;
}

inline ChunkInfo MakeChunk(uint32_t id, const char* name, uint32_t nextOffset, uint32_t length, uint32_t crc = 0x1234,
                           const char* version = "V1") {
  ChunkInfo c;
  c.id = id;
  c.nextOffset = nextOffset;
  c.length = length;
  c.crc = crc;
  std::snprintf(c.name, sizeof c.name, "%s", name);
  std::snprintf(c.version, sizeof c.version, "%s", version);
  return c;
}

// Unpacks the stand-alone LZMA stream of a packed download (known size, no
// end marker).
inline std::vector<uint8_t> Unpack(const std::vector<uint8_t>& packed, size_t size) {
  lzma_stream strm = LZMA_STREAM_INIT;
  std::vector<uint8_t> out(size);
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return {};
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  lzma_end(&strm);
  if (r != LZMA_STREAM_END && !(r == LZMA_OK && strm.avail_out == 0)) return {};
  return out;
}

class ScriptedBox {
 public:
  explicit ScriptedBox(FakePort& port) : port_(port) {
    port_.onHostWrite = [this](FakePort& p, std::span<const uint8_t> bytes) { onWrite(p, bytes); };
    port_.onHostFrame = [this](FakePort& p, const LineFrame& f) { onFrame(p, f); };
  }

  // --- what the box holds and does ---
  TargetChunkTable table;
  std::vector<uint8_t> versionBytes = {0, 0, 0, 0x30};
  std::vector<uint8_t> flash = std::vector<uint8_t>(0x10000, 0xFF);  // served by "dump"
  // Runs first for every frame; true means the test answered it.
  std::function<bool(FakePort&, const LineFrame&)> intercept;
  // Called for every command text, before the box answers it.
  std::function<void(const std::string&)> onCommandText;

  // For plans run without a job: the line counts as synced already.
  void assumeSynced() {
    openSeen_ = port_.openCount;
    syncing_ = false;
  }

  // --- what the host did ---
  std::vector<std::string> commands;               // every command text, in order
  std::vector<std::vector<uint8_t>> downloads;     // each download, unpacked
  int syncs = 0;

 private:
  void onWrite(FakePort& p, std::span<const uint8_t> bytes) {
    if (p.openCount != openSeen_) {  // a fresh open starts with a sync
      openSeen_ = p.openCount;
      syncing_ = true;
    }
    if (!syncing_) return;
    if (bytes.size() == 1) {
      p.reply(bytes, 1);  // echo of a typed character
    } else if (bytes.size() == 18) {
      std::vector<uint8_t> answer(bytes.begin(), bytes.end());
      for (auto& b : answer) b = uint8_t(0xFF - b);  // protocol 3.0
      p.reply(answer, 2);
      syncing_ = false;
      ++syncs;
    }
  }

  void status(FakePort& p, const LineFrame& f, uint8_t code, uint32_t number = 0) {
    p.reply(StatusFrame(f.tag, code, number), 1);
  }

  void onFrame(FakePort& p, const LineFrame& f) {
    if (intercept && intercept(p, f)) return;
    if (f.type == kCommand) {
      commands.push_back(f.text());
      if (onCommandText) onCommandText(f.text());
      command(p, f);
      return;
    }
    if (f.type == kData && transferLeft_ > 0) {
      const uint32_t number = GetBe32(f.payload.data());
      if (number == nextPiece_) {
        received_.insert(received_.end(), f.payload.begin() + 4, f.payload.end());
        ++nextPiece_;
        transferLeft_ -= std::min<uint32_t>(transferLeft_, uint32_t(f.payload.size() - 4));
        if (transferLeft_ == 0) finishDownload();
      }
      status(p, f, 0, number);
      return;
    }
    if (f.type == kNumber) {
      const uint32_t number = GetBe32(f.payload.data());
      if (number == 0) {
        uint8_t size[4];
        PutBe32(size, uint32_t(dump_.size()));
        p.reply(DataFrame(f.tag, 0, std::span<const uint8_t>(size, 4)), 1);
      } else {
        const size_t from = size_t(number - 1) * kPiece;
        const size_t n = std::min(kPiece, dump_.size() - std::min(dump_.size(), from));
        p.reply(DataFrame(f.tag, number, std::span<const uint8_t>(dump_.data() + from, n)), 1);
      }
    }
  }

  void command(FakePort& p, const LineFrame& f) {
    const std::string text = f.text();
    unsigned a = 0, b = 0;
    if (text == "version\r") {
      p.reply(DataFrame(f.tag, 0, versionBytes), 1);
    } else if (text == "chunk\r") {
      p.reply(DataFrame(f.tag, 0, ChunkListReply(table)), 1);
    } else if (std::sscanf(text.c_str(), "transfer -z %u %u", &a, &b) == 2) {
      startDownload(a, b, true);
      status(p, f, 0);
    } else if (std::sscanf(text.c_str(), "transfer %u", &a) == 1) {
      startDownload(a, a, false);
      status(p, f, 0);
    } else if (std::sscanf(text.c_str(), "dump %u %u", &a, &b) == 2) {
      const size_t from = std::min<size_t>(a, flash.size());
      dump_.assign(flash.begin() + from, flash.begin() + std::min<size_t>(flash.size(), from + b));
      status(p, f, 0);
    } else if (text == "burn\r") {
      status(p, f, 0);
      status(p, f, 3);
    } else {
      status(p, f, 0);  // address, move, reboot
    }
  }

  void startDownload(uint32_t size, uint32_t lineBytes, bool packed) {
    unpackedSize_ = size;
    packed_ = packed;
    transferLeft_ = lineBytes;
    nextPiece_ = 1;
    received_.clear();
  }

  void finishDownload() {
    downloads.push_back(packed_ ? Unpack(received_, unpackedSize_) : received_);
  }

  static constexpr uint8_t kCommand = 0, kData = 1, kNumber = 2;
  static constexpr size_t kPiece = 1024;
  FakePort& port_;
  int openSeen_ = -1;
  bool syncing_ = true;
  uint32_t transferLeft_ = 0;
  uint32_t nextPiece_ = 1;
  uint32_t unpackedSize_ = 0;
  bool packed_ = false;
  std::vector<uint8_t> received_;
  std::vector<uint8_t> dump_;
};

}  // namespace upg::test
