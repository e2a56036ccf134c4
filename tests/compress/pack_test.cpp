// The packed stream goes to the box unchanged, so its layout is checked byte
// for byte and decoded the way the box does: size known, no end marker.
#include "compress/pack.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <fstream>
#include <iterator>
#include <random>

#include "link/result_codes.h"

namespace upg {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

struct Decoded {
  lzma_ret ret = LZMA_PROG_ERROR;
  std::vector<uint8_t> data;
  size_t consumed = 0;  // packed bytes the decoder took
};

// Decodes the raw stream after the 13-byte header with the properties the
// header announces; allowEndMarker lets the decoder accept (and eat) a marker.
Decoded DecodeRaw(const std::vector<uint8_t>& packed, uint64_t size, bool allowEndMarker) {
  Decoded d;
  const uint8_t props = packed[0];
  lzma_options_lzma opt{};
  opt.lc = props % 9;
  opt.lp = (props / 9) % 5;
  opt.pb = props / 45;
  opt.dict_size = Le32(&packed[1]);
  opt.ext_flags = allowEndMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_set_ext_size(opt, size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return d;
  d.data.resize(size + 64);  // room for more than expected, to see overruns
  strm.next_in = packed.data() + 13;
  strm.avail_in = packed.size() - 13;
  strm.next_out = d.data.data();
  strm.avail_out = d.data.size();
  d.ret = lzma_code(&strm, LZMA_FINISH);
  d.consumed = packed.size() - 13 - strm.avail_in;
  d.data.resize(d.data.size() - strm.avail_out);
  lzma_end(&strm);
  return d;
}

std::vector<uint8_t> MachineCode(size_t n) {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/bin/bash", "/bin/ls"}) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() >= n) {
      bytes.resize(n);
      return bytes;
    }
  }
  // No large binary on this machine: text-like data that still packs.
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>("mov r0, r1; ldr r2, [r3]\n"[i % 25] + (i / 4096) % 3);
  return bytes;
}

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

TEST(PackForTransfer, HeaderCarriesPropertiesDictionaryAndRealSize) {
  const auto data = MachineCode(100000);
  std::vector<uint8_t> out;
  ASSERT_EQ(PackForTransfer(data.data(), data.size(), out), rc::kSuccess);
  ASSERT_GE(out.size(), 13u);
  EXPECT_EQ(out[0], 0x6C);                // lc 0, lp 2, pb 2
  EXPECT_EQ(Le32(&out[1]), 128u * 1024);  // smallest power of two holding the data
  EXPECT_EQ(Le64(&out[5]), 100000u);      // the real size, never "unknown"
  EXPECT_LE(out.size(), data.size());
}

TEST(PackForTransfer, DictionaryFollowsTheDataWithinLimits) {
  struct Case {
    uint32_t n;
    uint32_t dict;
  } cases[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {1u << 20, 1u << 20}, {(1u << 20) + 1, 2u << 20}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> data(c.n, 0x5A);
    std::vector<uint8_t> out;
    const ResultCode r = PackForTransfer(data.data(), c.n, out);
    if (c.n == 1) {  // one byte cannot shrink below header + range coder
      EXPECT_EQ(r, 1);
      continue;
    }
    ASSERT_EQ(r, rc::kSuccess) << c.n;
    EXPECT_EQ(Le32(&out[1]), c.dict) << c.n;
  }
}

TEST(PackForTransfer, LargeDataKeepsTheDictionaryAtEightMiB) {
  const std::vector<uint8_t> data(9u << 20, 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(PackForTransfer(data.data(), data.size(), out), rc::kSuccess);
  EXPECT_EQ(Le32(&out[1]), 8u << 20);
  const auto d = DecodeRaw(out, data.size(), false);
  EXPECT_EQ(d.ret, LZMA_STREAM_END);
  EXPECT_EQ(d.data, data);
}

// The box reads exactly the announced size; a trailing end marker would be
// taken for garbage. Strict decode must succeed, and a decoder that would
// accept a marker must still find nothing after the data.
TEST(PackForTransfer, RoundTripsWithoutEndMarker) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"1023 zero bytes", std::vector<uint8_t>(1023, 0)},
      {"4 KiB text", MachineCode(4096)},
      {"1 MiB machine code", MachineCode(1u << 20)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    ASSERT_EQ(PackForTransfer(c.data.data(), c.data.size(), out), rc::kSuccess) << c.what;
    const auto strict = DecodeRaw(out, c.data.size(), false);
    EXPECT_EQ(strict.ret, LZMA_STREAM_END) << c.what;
    EXPECT_EQ(strict.data, c.data) << c.what;
    EXPECT_EQ(strict.consumed, out.size() - 13) << c.what;
    const auto lenient = DecodeRaw(out, c.data.size(), true);
    EXPECT_EQ(lenient.ret, LZMA_STREAM_END) << c.what;
    EXPECT_EQ(lenient.consumed, out.size() - 13) << c.what << ": bytes left after the data";
  }
}

TEST(PackForTransfer, IncompressibleOrTinyDataIsNotWorthIt) {
  for (uint32_t n : {0u, 1u, 64u, 300000u}) {
    const auto data = Random(n, n);
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(PackForTransfer(data.data(), n, out), 1) << n;
    EXPECT_TRUE(out.empty()) << n;
  }
}

int cancelCalls = 0;
int CancelOnThirdCall() { return ++cancelCalls >= 3 ? 1 : 0; }
int CancelAtOnce() { return 1; }

TEST(PackForTransfer, CancelStopsPackingWithSix) {
  const auto data = MachineCode(1u << 20);
  std::vector<uint8_t> out;
  EXPECT_EQ(PackForTransfer(data.data(), data.size(), out, CancelAtOnce), rc::kUserCancelled);
  EXPECT_TRUE(out.empty());
  cancelCalls = 0;
  EXPECT_EQ(PackForTransfer(data.data(), data.size(), out, CancelOnThirdCall), rc::kUserCancelled);
  EXPECT_EQ(cancelCalls, 3);  // seen between pieces, not only before the start
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace upg
