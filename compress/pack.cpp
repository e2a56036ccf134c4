// Packing download data with liblzma, in-process: no temporary files and no
// helper program, so two instances on two ports never see each other's data.
#include "compress/pack.h"

#include <lzma.h>

#include <algorithm>
#include <string>

#include "link/byte_order.h"

namespace upg {

namespace {

// The box's decoder is built for lc 0, lp 2, pb 2 (firmware is 32-bit code:
// two position bits line literals up with instruction words).
constexpr uint32_t kLc = 0;
constexpr uint32_t kLp = 2;
constexpr uint32_t kPb = 2;
constexpr uint32_t kPreset = 6;
// The box allocates the whole dictionary before it unpacks, and it has little
// memory: never ask for more than the data needs, nor more than 8 MiB.
constexpr uint32_t kMinDictionary = 4096;
constexpr uint32_t kMaxDictionary = 8u << 20;
// Feed the encoder in pieces so that a cancel is seen within one piece.
constexpr size_t kInputPiece = 64 * 1024;
constexpr size_t kOutputPiece = 64 * 1024;
// Properties byte, dictionary size, unpacked size.
constexpr size_t kStreamHeaderSize = 13;
// Packing not worth it: the caller sends the data as it is.
constexpr ResultCode kNotWorthIt = 1;
// Any failure inside liblzma also means: send unpacked.
constexpr ResultCode kPackFailed = rc::kGenericError;

uint32_t DictionaryFor(uint32_t n) {
  uint32_t dict = kMinDictionary;
  while (dict < n && dict < kMaxDictionary) dict <<= 1;
  return dict;
}

class Encoder {
 public:
  ~Encoder() { lzma_end(&strm_); }
  lzma_stream* get() { return &strm_; }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

}  // namespace

std::string PackSettingsText() {
  return "lzma1 lc" + std::to_string(kLc) + " lp" + std::to_string(kLp) + " pb" + std::to_string(kPb) +
         " preset" + std::to_string(kPreset) + " dict" + std::to_string(kMinDictionary) + "-" +
         std::to_string(kMaxDictionary) + " no-end-marker liblzma " + lzma_version_string();
}

ResultCode PackForTransfer(const uint8_t* data, uint32_t n, std::vector<uint8_t>& out,
                           int (*cancel)()) {
  out.clear();
  if (cancel && cancel() == 1) return rc::kUserCancelled;
  if (data == nullptr && n != 0) return kPackFailed;

  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, kPreset)) return kPackFailed;
  opt.dict_size = DictionaryFor(n);
  opt.lc = kLc;
  opt.lp = kLp;
  opt.pb = kPb;
  // Without LZMA_LZMA1EXT_ALLOW_EOPM no end marker is written: the box takes
  // the end from the size field and would read a marker as more data.
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, uint64_t{n});

  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Encoder enc;
  lzma_stream* strm = enc.get();
  if (lzma_raw_encoder(strm, filters) != LZMA_OK) return kPackFailed;

  std::vector<uint8_t> packed(kStreamHeaderSize);
  packed[0] = static_cast<uint8_t>((kPb * 5 + kLp) * 9 + kLc);
  PutLe32(packed.data() + 1, opt.dict_size);
  PutLe32(packed.data() + 5, n);
  PutLe32(packed.data() + 9, 0);  // high half of the 64-bit size

  size_t fed = 0;
  for (;;) {
    if (cancel && cancel() == 1) return rc::kUserCancelled;
    const size_t piece = std::min(kInputPiece, size_t{n} - fed);
    strm->next_in = piece ? data + fed : nullptr;
    strm->avail_in = piece;
    fed += piece;
    const lzma_action action = fed == n ? LZMA_FINISH : LZMA_RUN;

    lzma_ret ret = LZMA_OK;
    do {
      const size_t used = packed.size();
      packed.resize(used + kOutputPiece);
      strm->next_out = packed.data() + used;
      strm->avail_out = kOutputPiece;
      ret = lzma_code(strm, action);
      packed.resize(used + (kOutputPiece - strm->avail_out));
      if (ret != LZMA_OK && ret != LZMA_STREAM_END) return kPackFailed;
      // Once the packed form is longer than the data it can only grow: the
      // data goes unpacked, so stop spending time on it.
      if (packed.size() > n) return kNotWorthIt;
    } while (strm->avail_in > 0 || (action == LZMA_FINISH && ret != LZMA_STREAM_END));

    if (action == LZMA_FINISH) break;
  }

  if (packed.size() < kStreamHeaderSize) return kPackFailed;
  out = std::move(packed);
  return rc::kSuccess;
}

}  // namespace upg
