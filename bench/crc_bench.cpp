// CRC-32 throughput: it runs over every frame and over whole image files, so
// it must never be the slow part of a transfer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "link/crc32.h"

namespace {

void BM_Crc32Table(benchmark::State& state) {
  upg::InitCrcTable();
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(upg::Crc32Update(upg::kCrcStart, data.data(), static_cast<long long>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Table)->Arg(2048)->Arg(1 << 20);

void BM_Crc32Bitwise(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    benchmark::DoNotOptimize(upg::Crc32Bitwise(upg::kCrcStart, data.data(), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Bitwise)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
