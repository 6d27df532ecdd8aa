// Symbol alphabet, table building (tie-break, 16-bit limit), DHT segments
// and the decoder's table slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/failing_alloc.h"
#include "support/test_util.h"
#include "wsq/huffman.h"
#include "wsq/huffman_symbols.h"
#include "wsq/state.h"

namespace {

using Symbols = std::vector<std::pair<int, uint32_t>>;  // symbol, extra bits

// Walks the block with for_each_block_symbol and records every (symbol, extra) pair in the order
// the callback receives them. The callback returns 0 each time.
Symbols symbols_of(const std::vector<int16_t>& values) {
  Symbols out;
  for_each_block_symbol(values.data(), static_cast<int32_t>(values.size()),
                        [&out](const BlockSymbol& s) {
                          out.emplace_back(s.symbol, s.extra);
                          return 0;
                        });
  return out;
}

// One table built from a block; frees what build_block_huffman_table hands out.
struct Table {
  HuffmanCodeEntry* codes = nullptr;
  uint8_t* bits = nullptr;
  uint8_t* values = nullptr;
  int ret = 0;
  // With no lengths given, the whole block is taken as one length. The vector is taken by value,
  // so the push_back never touches the caller's copy.
  Table(const std::vector<int16_t>& block, std::vector<int32_t> lengths = {}) {
    if (lengths.empty()) lengths.push_back(static_cast<int32_t>(block.size()));
    ret = build_block_huffman_table(&codes, &bits, &values, block.data(), lengths.data(),
                                    static_cast<int>(lengths.size()));
  }
  // Each of the three pointers is either null or an array from the build; freeing null does
  // nothing, so a failed build is also released here.
  ~Table() {
    std::free(codes);
    std::free(bits);
    std::free(values);
  }
  // Sums the counts per length 1..MAX_HUFFBITS, which is the number of symbols that received a
  // code.
  int code_count() const {
    int n = 0;
    for (int i = 0; i < MAX_HUFFBITS; ++i) n += bits[i];
    return n;
  }
};

// Every symbol the block produces keeps a code of 1-16 bits, the codes
// form a prefix code that leaves room (Kraft sum below 1) and none is all ones.
void expect_valid_table(const HuffmanCodeEntry* codes, const uint8_t* bits,
                        const std::vector<int>& used_symbols) {
  // The bits array runs to MAX_HUFFCODESIZE entries, but any length past 16 must be empty once the
  // build has limited the lengths.
  for (int i = MAX_HUFFBITS; i < MAX_HUFFCODESIZE; ++i) ASSERT_EQ(bits[i], 0) << "length " << i + 1;
  double kraft = 0;
  int with_code = 0;
  for (int s = 0; s < HUFF_SYMBOLS; ++s) {
    const HuffmanCodeEntry& e = codes[s];
    if (e.size == 0) continue;
    ++with_code;
    ASSERT_LE(e.size, MAX_HUFFBITS);
    // The all-ones pattern of a length, e.g. code 3 at size 2, must stay unused. That kept room is
    // why the Kraft sum checked below is strictly less than 1.
    ASSERT_NE(e.code, (1u << e.size) - 1) << "symbol " << s;
    // Each code of length l takes 2^-l of the code space; a prefix code keeps the total at most 1.
    kraft += 1.0 / static_cast<double>(1u << e.size);
  }
  EXPECT_LT(kraft, 1.0);
  // Together with the next line, the symbols with a code are exactly the ones listed: none missing
  // and no extras such as the reserved symbol.
  EXPECT_EQ(with_code, static_cast<int>(used_symbols.size()));
  for (int s : used_symbols) EXPECT_GT(codes[s].size, 0) << "symbol " << s;
}

}  // namespace

// Each case pairs one block with the exact (symbol, extra bits) list it must yield. The cases sit
// on the edges of each range. Values 1..74 and -1..-73 take a symbol of their own with no extra
// bits; larger magnitudes move to 101/102 (to 255) or 103/104 with the magnitude as extra bits.
// Zero runs of 1..100 use the run length as the symbol, runs up to 255 use 105 and runs up to
// 65535 use 106. Longer runs are split at 65535 and the rest starts a new run.
TEST(WsqSymbols, EdgesOfEveryRange) {
  struct Case {
    std::vector<int16_t> values;
    Symbols expected;
  };
  auto zeros = [](int n) { return std::vector<int16_t>(static_cast<size_t>(n), 0); };
  const std::vector<Case> cases = {
      {{74}, {{254, 0}}},
      {{75}, {{101, 75}}},
      {{-73}, {{107, 0}}},
      {{-74}, {{102, 74}}},
      {{1}, {{181, 0}}},
      {{-1}, {{179, 0}}},
      {{255}, {{101, 255}}},
      {{256}, {{103, 256}}},
      {{32767}, {{103, 32767}}},
      {{-255}, {{102, 255}}},
      {{-256}, {{104, 256}}},
      {{-32768}, {{104, 0x8000}}},
      {zeros(1), {{1, 0}}},
      {zeros(100), {{100, 0}}},
      {zeros(101), {{105, 101}}},
      {zeros(255), {{105, 255}}},
      {zeros(256), {{106, 256}}},
      {zeros(65535), {{106, 65535}}},
      {zeros(65536), {{106, 65535}, {1, 0}}},
      {zeros(70000), {{106, 65535}, {106, 4465}}},
      {{0, 0, 5, 0, -300}, {{2, 0}, {185, 0}, {1, 0}, {104, 300}}},
      {{}, {}},
  };
  // Case has no name, so the message identifies the failing case by its first value and its size.
  for (const Case& c : cases) {
    EXPECT_EQ(symbols_of(c.values), c.expected)
        << "first value " << (c.values.empty() ? 0 : c.values[0]) << ", " << c.values.size()
        << " values";
  }
}

// Block {1, 2, 2, 0, 0, 300} yields 181, 182, 182, 2 (a run of two zeros) and 103, five symbols.
// The reserved symbol 256 is added once, giving the total of 6.
TEST(WsqHuffmanTable, CountBlockCountsEachSymbolAndTheReservedOnce) {
  const std::vector<int16_t> block = {1, 2, 2, 0, 0, 300};
  int32_t* counts = nullptr;
  ASSERT_EQ(count_block(&counts, block.data(), static_cast<int32_t>(block.size())), 0);
  int total = 0;
  for (int s = 0; s < HUFF_SYMBOLS; ++s) total += counts[s];
  EXPECT_EQ(counts[181], 1);
  EXPECT_EQ(counts[182], 2);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(counts[103], 1);  // extra bits are not counted
  EXPECT_EQ(counts[256], 1);
  EXPECT_EQ(total, 6);
  std::free(counts);
}

// Symbols 20, 30 and 256 all have count 1. The least is taken first, ties going to the higher
// symbol, so a = 256 and b = 30 while 20 is passed over. Zero counts are skipped, and -1 marks a
// missing first or second choice.
TEST(WsqHuffmanTable, TieBreakTakesTheLowerCountThenTheHigherSymbol) {
  std::vector<int32_t> counts(HUFF_SYMBOLS, 0);
  counts[10] = 3;
  counts[20] = 1;
  counts[30] = 1;
  counts[256] = 1;
  int32_t a, b;
  find_two_least_freq(counts.data(), &a, &b);
  EXPECT_EQ(a, 256);
  EXPECT_EQ(b, 30);
  counts[256] = 0;
  counts[20] = 0;
  counts[30] = 0;
  find_two_least_freq(counts.data(), &a, &b);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, -1);
  counts[10] = 0;
  find_two_least_freq(counts.data(), &a, &b);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -1);
}

// Counts 181:1, 182:1 and the reserved 256:1 give three codes. The reserved symbol's code is then
// dropped, leaving 181 with code 0 and 182 with code 10, so the all-ones code 11 is never handed
// out.
TEST(WsqHuffmanTable, BlockOneTwoGivesTheWorkedTableAndSegment) {
  Table t({1, 2});
  ASSERT_EQ(t.ret, 0);
  EXPECT_EQ(t.codes[181].size, 1);
  EXPECT_EQ(t.codes[181].code, 0u);
  EXPECT_EQ(t.codes[182].size, 2);
  EXPECT_EQ(t.codes[182].code, 2u);
  EXPECT_EQ(t.codes[256].size, 0);
  const std::vector<uint8_t> huffbits(t.bits, t.bits + MAX_HUFFBITS);
  std::vector<uint8_t> expected_bits(MAX_HUFFBITS, 0);
  expected_bits[0] = 1;
  expected_bits[1] = 1;
  EXPECT_EQ(huffbits, expected_bits);
  EXPECT_EQ(t.values[0], 181);
  EXPECT_EQ(t.values[1], 182);

  // The buffer is prefilled with 0xEE so that any byte the writer skips would show up in the
  // comparison.
  Bytes out(64, 0xEE);
  int32_t length = 0;
  ASSERT_EQ(putc_dht_table(0, t.bits, t.values, out.data(), 64, &length), 0);
  // The marker is followed by length 0x15 = 21 (two length bytes, one id byte, 16 counts and 2
  // symbols), then id 0 and counts of 1 at lengths 1 and 2. Fourteen zero counts and the symbols
  // 181 and 182 end the segment.
  Bytes expected = {0xFF, 0xA6, 0x00, 0x15, 0x00, 0x01, 0x01};
  expected.insert(expected.end(), 14, 0x00);
  expected.push_back(0xB5);
  expected.push_back(0xB6);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected);

  // Its decoding bounds: length 1 holds code 0, length 2 code 10, no others.
  HuffmanCodeEntry* sizes = nullptr;
  int n = 0;
  ASSERT_EQ(build_huffsizes(&sizes, &n, t.bits), 0);
  ASSERT_EQ(n, 2);
  assign_huffcodes(sizes);
  // The arrays are indexed by code length 1..16, so entry 0 goes unused.
  int32_t first_code[17], first_value[17], last_code[17];
  build_decode_bounds(first_code, first_value, last_code, sizes, t.bits);
  std::free(sizes);
  EXPECT_EQ(first_code[1], 0);
  EXPECT_EQ(last_code[1], 0);
  EXPECT_EQ(first_value[1], 0);
  EXPECT_EQ(first_code[2], 2);
  EXPECT_EQ(last_code[2], 2);
  EXPECT_EQ(first_value[2], 1);
  // A last_code of -1 marks a length that holds no codes.
  for (int l = 3; l <= 16; ++l) EXPECT_EQ(last_code[l], -1) << l;
}

TEST(WsqHuffmanTable, DegenerateBlocks) {
  {
    // 5000 zeros form one run coded as symbol 106. Only it and the reserved symbol are counted,
    // and with the reserved code dropped a single code of length 1 is left.
    Table zeros(std::vector<int16_t>(5000, 0));
    ASSERT_EQ(zeros.ret, 0);
    EXPECT_EQ(zeros.code_count(), 1);
    EXPECT_EQ(zeros.codes[106].size, 1);
    EXPECT_EQ(zeros.codes[106].code, 0u);
  }
  {
    // An empty block counts only the reserved symbol, so after it is dropped no code remains. The
    // segment is then the 2 marker bytes, the 2 length bytes, the id and 16 zero counts: 21 bytes,
    // with the length field at 19.
    Table empty(std::vector<int16_t>{});
    ASSERT_EQ(empty.ret, 0);
    EXPECT_EQ(empty.code_count(), 0);
    Bytes out(32);
    int32_t length = 0;
    ASSERT_EQ(putc_dht_table(1, empty.bits, empty.values, out.data(), 32, &length), 0);
    EXPECT_EQ(length, 21);
    EXPECT_EQ(out[3], 19);
  }
}

TEST(WsqHuffmanTable, TwoBlocksAreCountedTogether) {
  // The reserved symbol stays counted once: with it counted twice, blocks
  // {1} and {2} would give 181 and 182 two-bit codes each instead of the
  // worked table of the single block {1, 2}.
  const struct {
    std::vector<int16_t> values;
    std::vector<int32_t> lengths;
    std::vector<uint8_t> huffbits;  // lengths 1, 2, ...; the rest 0
    std::vector<uint8_t> huffvalues;
  } cases[] = {
      {{1, 2}, {1, 1}, {1, 1}, {181, 182}},
      {{1, 1, 3}, {1, 2}, {1, 1}, {181, 183}},
      {{1, 2, 2, 3}, {2, 2}, {1, 1, 1}, {182, 181, 183}},
  };
  for (const auto& c : cases) {
    Table t(c.values, c.lengths);
    ASSERT_EQ(t.ret, 0);
    std::vector<uint8_t> bits(c.huffbits);
    bits.resize(MAX_HUFFBITS, 0);
    EXPECT_EQ(std::vector<uint8_t>(t.bits, t.bits + MAX_HUFFBITS), bits) << c.values.size();
    EXPECT_EQ(std::vector<uint8_t>(t.values, t.values + c.huffvalues.size()), c.huffvalues);
    EXPECT_EQ(t.codes[256].size, 0);
  }
}

TEST(WsqHuffmanTable, LengthsAbove16AreLimited) {
  // Value v (1-20) occurs 2^(v-1) times: unlimited lengths 20, 19, ... 1.
  std::vector<int16_t> block;
  // Value v maps to symbol 180 + v, so the rarest value 1 is symbol 181 and the most frequent, 20,
  // is symbol 200.
  for (int v = 1; v <= 20; ++v) block.insert(block.end(), size_t{1} << (v - 1), static_cast<int16_t>(v));
  Table t(block);
  ASSERT_EQ(t.ret, 0);
  // After limiting, there is one code at each length 1..13, none at 14 or 15 and seven at 16. The
  // Kraft sum is 1 - 2^-13 + 7 * 2^-16 = 1 - 2^-16, which leaves exactly the all-ones 16-bit code
  // free.
  std::vector<uint8_t> expected(MAX_HUFFBITS, 1);
  expected[13] = 0;
  expected[14] = 0;
  expected[15] = 7;
  EXPECT_EQ(std::vector<uint8_t>(t.bits, t.bits + MAX_HUFFBITS), expected);
  // Values are listed from the shortest code to the longest, so the most frequent symbol 200 comes
  // first.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(t.values[i], 200 - i) << i;
  std::vector<int> used;
  for (int s = 181; s <= 200; ++s) used.push_back(s);
  expect_valid_table(t.codes, t.bits, used);
}

TEST(WsqHuffmanTable, CodesLongerThan32BitsBeforeLimitingStillGiveAValidTable) {
  // Fibonacci counts 1, 2, 3, 5, ... make every merge lengthen one chain:
  // 33 values (about 15 million) give the rarest an unlimited length of 33.
  std::vector<int16_t> block;
  // a walks the sequence 1, 2, 3, 5, ... and is the count of value v. b holds the next term.
  int64_t a = 1, b = 2;
  std::vector<int> used;
  for (int v = 1; v <= 33; ++v) {
    block.insert(block.end(), static_cast<size_t>(a), static_cast<int16_t>(v));
    used.push_back(v + 180);
    const int64_t next = a + b;
    a = b;
    b = next;
  }
  int32_t* counts = nullptr;
  ASSERT_EQ(count_block(&counts, block.data(), static_cast<int32_t>(block.size())), 0);
  int32_t* codesize = nullptr;
  ASSERT_EQ(find_huff_sizes(&codesize, counts), 0);
  // Before limiting, the rarest value (symbol 181) gets length 33, one more than a 32-bit code can
  // hold.
  EXPECT_EQ(codesize[181], 33);
  std::free(codesize);
  std::free(counts);

  Table t(block);
  ASSERT_EQ(t.ret, 0);
  expect_valid_table(t.codes, t.bits, used);
}

TEST(WsqHuffmanTable, RandomCountsKeepEveryCodeWithinLimits) {
  // The fixed seed makes all 300 rounds the same on every run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::vector<int32_t> counts(HUFF_SYMBOLS, 0);
    // The reserved symbol gets count 1, as count_block gives it.
    counts[HUFF_RESERVED_SYMBOL] = 1;
    const int symbols = 1 + static_cast<int>(rng() % 255);
    std::vector<int> used;
    for (int i = 0; i < symbols; ++i) {
      // Symbols are drawn from 1..254 and repeated draws are skipped, so a round uses at most
      // `symbols` distinct symbols.
      const int s = 1 + static_cast<int>(rng() % 254);
      if (counts[s] != 0) continue;
      // Skewed counts over many orders of magnitude push lengths past 16.
      const double e = std::uniform_real_distribution<double>(0.0, 14.0)(rng);
      // With e in [0, 14), counts run from 2 to about 1.2 million.
      counts[s] = 1 + static_cast<int32_t>(std::exp(e));
      used.push_back(s);
    }
    std::sort(used.begin(), used.end());

    // These steps repeat the build one call at a time. Per-symbol sizes are counted per length,
    // limited only when adjust is set, values are ordered by size, then codes are assigned,
    // checked for all-ones and scattered to a per-symbol table.
    int32_t* codesize = nullptr;
    ASSERT_EQ(find_huff_sizes(&codesize, counts.data()), 0);
    uint8_t* bits = nullptr;
    int adjust = 0;
    ASSERT_EQ(find_num_huff_sizes(&bits, &adjust, codesize), 0);
    if (adjust) {
      ASSERT_EQ(sort_huffbits(bits), 0);
    }
    uint8_t* huffvalues = nullptr;
    ASSERT_EQ(sort_code_sizes(&huffvalues, codesize), 0);
    HuffmanCodeEntry* sizes = nullptr;
    int n = 0;
    ASSERT_EQ(build_huffsizes(&sizes, &n, bits), 0);
    assign_huffcodes(sizes);
    EXPECT_EQ(check_all_ones_codes(sizes, n), 0);
    HuffmanCodeEntry* codes = nullptr;
    ASSERT_EQ(build_huffcode_table(&codes, huffvalues, sizes, n), 0);
    expect_valid_table(codes, bits, used);
    std::free(codes);
    std::free(sizes);
    std::free(huffvalues);
    std::free(bits);
    std::free(codesize);
    // Stops after the first round that fails, so one bad table does not repeat its messages 300
    // times.
    if (HasFailure()) return;
  }
}

TEST(WsqHuffmanTable, EveryFailedAllocationOfTheBuildIsReported) {
  // Two blocks whose lengths need limiting: every step of the build allocates.
  std::vector<int16_t> block;
  for (int v = 1; v <= 20; ++v) block.insert(block.end(), size_t{1} << (v - 1), static_cast<int16_t>(v));
  // The block is split after 1000 values, so the two lengths together cover it exactly.
  const std::vector<int32_t> lengths = {1000, static_cast<int32_t>(block.size()) - 1000};
  const struct {
    int code;
    const char* line;
  } steps[] = {
      {-48, "ERROR : count_block : calloc : counts\n"},
      {-48, "ERROR : count_block : calloc : counts\n"},
      {-2, "ERROR : find_huff_sizes : calloc : codesize\n"},
      {-3, "ERROR : find_huff_sizes : malloc : others\n"},
      {-2, "ERROR : find_num_huff_sizes : calloc : bits\n"},
      {-2, "ERROR : sort_huffbits : malloc : tbits\n"},
      {-2, "ERROR : sort_code_sizes : calloc : value\n"},
      {-2, "ERROR : build_huffsizes : calloc : huffcode_table\n"},
      {-2, "ERROR : build_huffcode_table : calloc : new_huffcode_table\n"},
  };
  HuffmanCodeEntry* codes = nullptr;
  uint8_t* bits = nullptr;
  uint8_t* values = nullptr;
  // Each attempt makes one more allocation fail. A failed attempt must return the code and message
  // of that step, leave nothing allocated and keep all three output pointers null.
  const long allocations = failing_alloc::fail_each_allocation(
      [] {},
      [&] { return build_block_huffman_table(&codes, &bits, &values, block.data(), lengths.data(), 2); },
      [&](const failing_alloc::Attempt& a) {
        // The attempt with no failure succeeds and leaves exactly the three output arrays
        // allocated.
        if (!a.failed) {
          EXPECT_EQ(a.rc, 0);
          EXPECT_EQ(a.live, 3);  // the three arrays handed out
          return;
        }
        ASSERT_LE(a.nth, static_cast<long>(std::size(steps)));
        EXPECT_EQ(a.rc, steps[a.nth - 1].code);
        EXPECT_EQ(a.err, steps[a.nth - 1].line);
        EXPECT_EQ(a.live, 0);
        EXPECT_EQ(codes, nullptr);
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(values, nullptr);
      });
  // The build makes exactly as many allocations as there are listed steps.
  EXPECT_EQ(allocations, static_cast<long>(std::size(steps)));
  std::free(codes);
  std::free(bits);
  std::free(values);
}

TEST(WsqHuffmanTable, AllOnesCodesAreDetected) {
  HuffmanCodeEntry ok[] = {{1, 0}, {2, 2}, {0, 0}};
  HuffmanCodeEntry bad[] = {{1, 0}, {2, 3}, {0, 0}};
  // The two arrays differ only in the second entry, 2 against 3; with n = 2 only the first two
  // entries are checked.
  EXPECT_EQ(check_all_ones_codes(ok, 2), 0);
  EXPECT_EQ(check_all_ones_codes(bad, 2), -1);
}

TEST(WsqHuffmanTable, DhtWriterStopsWhenTheBufferIsFull) {
  Table t({1, 2});
  // The segment needs 23 bytes in all (marker plus 21), so 22 bytes run out on the last symbol.
  Bytes out(22);
  int32_t length = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(putc_dht_table(0, t.bits, t.values, out.data(), 22, &length), -32);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR : putc_byte : buffer overlow : alloc = 22, request = 22\n");
  // The count of bytes written stops at the buffer's size.
  EXPECT_EQ(length, 22);
  length = 0;
  testing::internal::CaptureStderr();
  // With room for 3 bytes the marker fits but the two-byte length field does not, so only 2 bytes
  // are counted.
  EXPECT_EQ(putc_dht_table(0, t.bits, t.values, out.data(), 3, &length), -33);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(length, 2);
}

// DHT segment bodies (after the marker) and the slots they fill.
class WsqDhtReader : public testing::Test {
 protected:
  void SetUp() override {
    // The slots are global, so clearing every defined flag keeps tests from seeing one another's
    // tables.
    for (auto& slot : huffman_tables) slot.defined = 0;
  }

  // id, 16 counts and the symbols of one table.
  static Bytes table(uint8_t id, std::vector<uint8_t> counts, const Bytes& symbols) {
    // The counts are padded to 16 lengths so the symbols start at a fixed offset.
    counts.resize(MAX_HUFFBITS, 0);
    Bytes b(1 + MAX_HUFFBITS + symbols.size());
    b[0] = id;
    std::copy(counts.begin(), counts.end(), b.begin() + 1);
    std::copy(symbols.begin(), symbols.end(), b.begin() + 1 + MAX_HUFFBITS);
    return b;
  }
  static Bytes segment(const Bytes& tables, int length_field = -1) {
    // The big-endian length field counts its own two bytes plus the tables; a non-negative
    // length_field overrides it to build inconsistent segments.
    const int len = length_field < 0 ? static_cast<int>(tables.size()) + 2 : length_field;
    Bytes b = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    b.insert(b.end(), tables.begin(), tables.end());
    return b;
  }
  int read(const Bytes& b, std::string* err = nullptr, size_t* consumed = nullptr) {
    const uint8_t* p = b.data();
    // Stderr is always captured, so messages of expected failures stay out of the log and can be
    // compared when err is given.
    testing::internal::CaptureStderr();
    const int ret = getc_huffman_table_wsq(&p, b.data() + b.size());
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    // consumed is how far the reader moved p, including the two length bytes.
    if (consumed) *consumed = static_cast<size_t>(p - b.data());
    return ret;
  }
};

TEST_F(WsqDhtReader, OneSegmentMayFillSeveralSlots) {
  Bytes two = table(2, {1, 1}, {181, 182});
  const Bytes t5 = table(5, {0, 2}, {7, 8});
  two.insert(two.end(), t5.begin(), t5.end());
  size_t consumed = 0;
  ASSERT_EQ(read(segment(two), nullptr, &consumed), 0);
  EXPECT_EQ(consumed, two.size() + 2);
  EXPECT_EQ(huffman_tables[2].defined, 1);
  EXPECT_EQ(huffman_tables[2].huffbits[0], 1);
  EXPECT_EQ(huffman_tables[2].huffvalues[1], 182);
  // Symbol entries past those listed stay zero.
  EXPECT_EQ(huffman_tables[2].huffvalues[2], 0);
  EXPECT_EQ(huffman_tables[5].defined, 1);
  EXPECT_EQ(huffman_tables[5].huffbits[1], 2);
  EXPECT_EQ(huffman_tables[5].huffvalues[0], 7);

  // A first table replaces a defined slot.
  ASSERT_EQ(read(segment(table(2, {0, 0, 1}, {9}))), 0);
  EXPECT_EQ(huffman_tables[2].huffbits[0], 0);
  EXPECT_EQ(huffman_tables[2].huffbits[2], 1);
  EXPECT_EQ(huffman_tables[2].huffvalues[0], 9);
  EXPECT_EQ(huffman_tables[2].huffvalues[1], 0);
}

TEST_F(WsqDhtReader, Failures) {
  std::string err;
  {
    // A later table of a segment may not name a defined slot, its own first included.
    Bytes b = table(3, {1}, {181});
    const Bytes again = table(3, {1}, {182});
    b.insert(b.end(), again.begin(), again.end());
    EXPECT_EQ(read(segment(b), &err), -2);
    EXPECT_EQ(err, "ERROR : getc_huffman_table_wsq : huffman table ID = 3 already defined\n");
    // The rejected second table leaves slot 3 with the first table's symbol.
    EXPECT_EQ(huffman_tables[3].huffvalues[0], 181);
  }
  {
    // A length smaller than the table leaves no bytes for the next pass.
    const Bytes b = table(1, {1}, {181});
    // The table itself takes 18 bytes, more than the 10 the length field allows.
    EXPECT_EQ(read(segment(b, 10), &err), -2);
    EXPECT_EQ(err, "ERROR : getc_huffman_table : no huffman table bytes remaining\n");
    // The first table is still read and stored before the shortfall is reported.
    EXPECT_EQ(huffman_tables[1].defined, 1);
    // A length of 2 holds no table at all and fails the same way.
    EXPECT_EQ(read(segment({}, 2), &err), -2);
  }
  {
    // Table ids name one of eight slots.
    for (uint8_t id : {8, 255}) {
      EXPECT_EQ(read(segment(table(id, {1}, {181})), &err), -6) << int(id);
      EXPECT_EQ(err, "ERROR : getc_huffman_table_wsq : huffman table ID = " + std::to_string(id) +
                         " out of range\n");
    }
    EXPECT_EQ(read(segment(table(7, {1}, {181}))), 0);
    Bytes b = table(0, {1}, {181});
    const Bytes t8 = table(8, {1}, {181});
    b.insert(b.end(), t8.begin(), t8.end());
    EXPECT_EQ(read(segment(b)), -6);
  }
  {
    // 257 symbols fit, 258 do not.
    std::vector<uint8_t> counts(MAX_HUFFBITS, 0);
    counts[8] = 255;
    counts[9] = 2;
    EXPECT_EQ(read(segment(table(4, counts, Bytes(257, 1)))), 0);
    counts[9] = 3;
    EXPECT_EQ(read(segment(table(4, counts, Bytes(258, 1))), &err), -4);
    EXPECT_EQ(err,
              "ERROR : getc_huffman_table : num_hufvals (258) is largerthan MAX_HUFFCOUNTS (257)\n");
  }
  {
    // The buffer ends inside the length, the counts or the symbols.
    EXPECT_EQ(read(Bytes{0x00}, &err), -40);
    Bytes b = segment(table(6, {2}, {181, 182}));
    // The segment is 21 bytes. A cut at 3 keeps only the length and id, a cut at 10 ends inside
    // the counts and the last cut drops the final symbol.
    for (size_t cut : {size_t{3}, size_t{10}, b.size() - 1}) {
      EXPECT_EQ(read(Bytes(b.begin(), b.begin() + static_cast<long>(cut)), &err), -39) << cut;
      EXPECT_EQ(err, "ERROR : getc_byte : premature End Of Buffer\n");
    }
    // No cut leaves slot 6 defined.
    EXPECT_EQ(huffman_tables[6].defined, 0);
  }
}

TEST_F(WsqDhtReader, FailedAllocationsKeepTheSlotsAlreadyFilled) {
  // Two tables in one segment: huffbits and huffvalues of each in turn.
  Bytes b = table(2, {1, 1}, {181, 182});
  const Bytes t5 = table(5, {0, 2}, {7, 8});
  b.insert(b.end(), t5.begin(), t5.end());
  const Bytes seg = segment(b);
  const struct {
    int code;
    const char* line;
    bool slot2;
  } steps[] = {
      {-3, "ERROR : getc_huffman_table : calloc : huffbits\n", false},
      {-5, "ERROR : getc_huffman_table : calloc : huffvalues\n", false},
      {-3, "ERROR : getc_huffman_table : calloc : huffbits\n", true},
      {-5, "ERROR : getc_huffman_table : calloc : huffvalues\n", true},
  };
  const long allocations = failing_alloc::fail_each_allocation(
      [&] { SetUp(); },
      [&] {
        const uint8_t* p = seg.data();
        return getc_huffman_table_wsq(&p, seg.data() + seg.size());
      },
      [&](const failing_alloc::Attempt& a) {
        // No attempt, the successful one included, leaves an allocation live.
        EXPECT_EQ(a.live, 0);
        if (!a.failed) {
          EXPECT_EQ(a.rc, 0);
          return;
        }
        ASSERT_LE(a.nth, static_cast<long>(std::size(steps)));
        EXPECT_EQ(a.rc, steps[a.nth - 1].code);
        EXPECT_EQ(a.err, steps[a.nth - 1].line);
        // A failure in the second table leaves slot 2, read before it, defined; slot 5 is never
        // defined by a failed attempt.
        EXPECT_EQ(huffman_tables[2].defined, steps[a.nth - 1].slot2 ? 1 : 0);
        EXPECT_EQ(huffman_tables[5].defined, 0);
      });
  // Two arrays for each of the two tables.
  EXPECT_EQ(allocations, 4);
}
