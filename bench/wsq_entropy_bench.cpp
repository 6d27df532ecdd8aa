// Huffman table building, block coding and the block walk over values shaped
// like quantized subbands (mostly zeros, small values, rare escapes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "wsq/bytes.h"
#include "wsq/entropy.h"
#include "wsq/huffman.h"
#include "wsq/markers.h"
#include "wsq/state.h"

namespace {

// Seed 7 makes every call with the same n return the same values. About 70% are zero; the rest get
// magnitude 1 plus a geometric draw, times 60 when r is 99, with a random sign: r = 85 and a draw
// of 2 give ±3, while r = 99 and a draw of 2 give ±121.
std::vector<int16_t> subband_like(size_t n) {
  std::mt19937 rng(7);
  std::geometric_distribution<int> magnitude(0.35);
  std::vector<int16_t> v(n);
  for (auto& x : v) {
    const int r = static_cast<int>(rng() % 100);
    const int m = r < 70 ? 0 : 1 + magnitude(rng) * (r > 98 ? 60 : 1);
    x = static_cast<int16_t>(rng() & 1 ? m : -m);
  }
  return v;
}

struct Coded {
  std::vector<int16_t> values;
  std::vector<uint8_t> stream;  // DHT, SOB, coded data, EOI
};

// Codes n values into one stream with table 0: DHT, then SOB, then the block, then EOI, trimmed to
// the bytes written. The buffer allows two bytes per value plus 1024 for the headers.
Coded make_coded(size_t n) {
  Coded c{subband_like(n), {}};
  HuffmanCodeEntry* codes = nullptr;
  uint8_t* bits = nullptr;
  uint8_t* huffvalues = nullptr;
  const int32_t len = static_cast<int32_t>(n);
  build_block_huffman_table(&codes, &bits, &huffvalues, c.values.data(), &len, 1);
  c.stream.resize(n * 2 + 1024);
  int32_t length = 0;
  const int32_t alloc = static_cast<int32_t>(c.stream.size());
  putc_dht_table(0, bits, huffvalues, c.stream.data(), alloc, &length);
  putc_sob_header(0, c.stream.data(), alloc, &length);
  int32_t coded = 0;
  // Two bytes are held back so that the EOI marker still fits after the coded data.
  compress_block(c.stream.data() + length, alloc - length - 2, &coded, c.values.data(), len, codes);
  length += coded;
  putc_uint16(EOI_WSQ, c.stream.data(), alloc, &length);
  c.stream.resize(static_cast<size_t>(length));
  std::free(codes);
  std::free(bits);
  std::free(huffvalues);
  return c;
}

// Each pass builds and frees a fresh table, so memory stays flat and only table building is timed.
void BM_BuildTable(benchmark::State& state) {
  const auto values = subband_like(static_cast<size_t>(state.range(0)));
  const int32_t len = static_cast<int32_t>(values.size());
  for (auto _ : state) {
    HuffmanCodeEntry* codes = nullptr;
    uint8_t* bits = nullptr;
    uint8_t* huffvalues = nullptr;
    benchmark::DoNotOptimize(
        build_block_huffman_table(&codes, &bits, &huffvalues, values.data(), &len, 1));
    std::free(codes);
    std::free(bits);
    std::free(huffvalues);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The table is built once outside the loop, so each pass times only the coding of all values into
// out, which allows two bytes per value.
void BM_CompressBlock(benchmark::State& state) {
  const Coded c = make_coded(static_cast<size_t>(state.range(0)));
  HuffmanCodeEntry* codes = nullptr;
  uint8_t* bits = nullptr;
  uint8_t* huffvalues = nullptr;
  const int32_t len = static_cast<int32_t>(c.values.size());
  build_block_huffman_table(&codes, &bits, &huffvalues, c.values.data(), &len, 1);
  std::vector<uint8_t> out(c.values.size() * 2);
  for (auto _ : state) {
    int32_t length = 0;
    benchmark::DoNotOptimize(compress_block(out.data(), static_cast<int32_t>(out.size()), &length,
                                            c.values.data(), len, codes));
  }
  std::free(codes);
  std::free(bits);
  std::free(huffvalues);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DecodeBlocks(benchmark::State& state) {
  const Coded c = make_coded(static_cast<size_t>(state.range(0)));
  frame_header.width = 1024;
  // Enough rows of 1024 to cover every value, rounding up: 1 << 18 values give 256 rows.
  frame_header.height = static_cast<uint16_t>((c.values.size() + 1023) / 1024);
  quant_table.defined = 0;
  std::vector<int16_t> out(static_cast<size_t>(frame_header.width) * frame_header.height);
  for (auto _ : state) {
    // Clearing every table slot before each pass means no pass starts with a table left defined by
    // the one before.
    for (auto& slot : huffman_tables) slot.defined = 0;
    const uint8_t* p = c.stream.data();
    if (huffman_decode_data_mem(out.data(), &p, c.stream.data() + c.stream.size()) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BuildTable)->Arg(1 << 18);
BENCHMARK(BM_CompressBlock)->Arg(1 << 18);
BENCHMARK(BM_DecodeBlocks)->Arg(1 << 18);
