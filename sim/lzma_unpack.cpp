#include "sim/lzma_unpack.h"

#include <lzma.h>

namespace upg::sim {
namespace {

constexpr size_t kHeaderSize = 13;
// The box has little memory; a packer that needs more dictionary than this
// for a flash of at most 2 MiB is doing something wrong.
constexpr uint32_t kMaxDictionary = 16u << 20;

uint64_t ReadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool UnpackStrict(std::span<const uint8_t> stream, uint32_t expectedSize, Bytes& out, std::string& why) {
  if (stream.size() < kHeaderSize) {
    why = "stream shorter than its header";
    return false;
  }
  uint8_t props = stream[0];
  if (props >= 9 * 5 * 5) {
    why = "bad properties byte";
    return false;
  }
  uint32_t lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
  if (lc != 0 || lp != 2) {
    why = "properties not lc=0 lp=2";
    return false;
  }
  uint32_t dict = uint32_t{stream[1]} | uint32_t{stream[2]} << 8 | uint32_t{stream[3]} << 16 |
                  uint32_t{stream[4]} << 24;
  if (dict > kMaxDictionary) {
    why = "dictionary too large";
    return false;
  }
  uint64_t size = ReadLe64(stream.data() + 5);
  if (size != expectedSize) {
    why = size == UINT64_MAX ? "size field says unknown" : "size field differs from the announced size";
    return false;
  }

  lzma_options_lzma opt{};
  opt.dict_size = dict < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dict;
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  // LZMA1EXT with the exact size and without ALLOW_EOPM: decoding stops at
  // the size, and an end marker is left over as trailing input (refused below).
  opt.ext_flags = 0;
  opt.ext_size_low = expectedSize;
  opt.ext_size_high = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) {
    why = "decoder refused the properties";
    return false;
  }
  out.assign(expectedSize, 0);
  strm.next_in = stream.data() + kHeaderSize;
  strm.avail_in = stream.size() - kHeaderSize;
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  size_t produced = out.size() - strm.avail_out;
  size_t leftover = strm.avail_in;
  lzma_end(&strm);
  if (r != LZMA_STREAM_END) {
    why = "packed data is damaged or too short (liblzma " + std::to_string(static_cast<int>(r)) + ")";
    return false;
  }
  if (produced != expectedSize) {
    why = "unpacked to " + std::to_string(produced) + " bytes";
    return false;
  }
  if (leftover != 0) {
    why = std::to_string(leftover) + " bytes after the data (end marker?)";
    return false;
  }
  return true;
}

}  // namespace upg::sim
