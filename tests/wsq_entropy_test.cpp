// Block coding, the bit reader, symbol decoding, the block walk and the
// dispatch of table segments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "wsq/bytes.h"
#include "wsq/entropy.h"
#include "wsq/huffman.h"
#include "wsq/markers.h"
#include "wsq/state.h"
#include "wsq/table_dispatch.h"
#include "wsq/transform_table.h"
#include "wsq/trees.h"

namespace {

// A table of fifteen 4-bit codes: symbol i of this list has the code i, so
// hand-made coded data can be written in hex digits (F is unused).
const Bytes kNibbleSymbols = {181, 182, 179, 101, 102, 103, 104, 105,
                              106, 1,   100, 0,   255, 254, 107};
std::vector<uint8_t> nibble_huffbits() {
  std::vector<uint8_t> bits(MAX_HUFFBITS, 0);
  // Index 3 counts the codes of four bits; with fifteen of them, the canonical codes run from 0000
  // to 1110.
  bits[3] = 15;
  return bits;
}

// Code table by symbol from counts and symbols, as a decoder slot holds them.
struct CodeTable {
  HuffmanCodeEntry* codes = nullptr;
  // Follows the decoder's order: code sizes from the counts, canonical codes assigned to those
  // sizes, then a table looked up by symbol.
  CodeTable(const std::vector<uint8_t>& huffbits, const Bytes& symbols) {
    HuffmanCodeEntry* sizes = nullptr;
    int n = 0;
    build_huffsizes(&sizes, &n, huffbits.data());
    assign_huffcodes(sizes);
    // Symbols are copied into a zero-filled buffer of MAX_HUFFCOUNTS bytes, as a decoder slot
    // holds them.
    Bytes values(MAX_HUFFCOUNTS, 0);
    std::copy(symbols.begin(), symbols.end(), values.begin());
    build_huffcode_table(&codes, values.data(), sizes, n);
    // Only the table by symbol is kept; the size list is freed here.
    std::free(sizes);
  }
  ~CodeTable() { std::free(codes); }
};

// Runs compress_block into a buffer of alloc bytes, 1 MiB by default. Returns the coded bytes
// trimmed to the reported length, or an empty vector on failure, with the code left in ret_out.
Bytes compress(const std::vector<int16_t>& values, const HuffmanCodeEntry* codes,
               int32_t alloc = 1 << 20, int* ret_out = nullptr) {
  Bytes out(static_cast<size_t>(alloc));
  int32_t length = -1;
  const int ret = compress_block(out.data(), alloc, &length, values.data(),
                                 static_cast<int32_t>(values.size()), codes);
  if (ret_out) *ret_out = ret;
  if (ret) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

// Builds a stream fragment as the walk meets it after the frame header.
struct Stream {
  Bytes b;
  Stream& bytes(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  Stream& marker(uint16_t m) { return bytes({static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)}); }
  // Serializes a DHT segment with putc_dht_table into 512 bytes of scratch and keeps only the
  // length it reports.
  Stream& dht(uint8_t id, const std::vector<uint8_t>& huffbits, const Bytes& symbols) {
    Bytes seg(512);
    int32_t length = 0;
    Bytes values(MAX_HUFFCOUNTS, 0);
    std::copy(symbols.begin(), symbols.end(), values.begin());
    EXPECT_EQ(putc_dht_table(id, huffbits.data(), values.data(), seg.data(), 512, &length), 0);
    seg.resize(static_cast<size_t>(length));
    return bytes(seg);
  }
  Stream& nibble_dht(uint8_t id) { return dht(id, nibble_huffbits(), kNibbleSymbols); }
  // The length field 3 covers itself plus the one-byte table id.
  Stream& sob(uint8_t id) { return marker(SOB_WSQ).bytes({0x00, 0x03, id}); }
  Stream& eoi() { return marker(EOI_WSQ); }
  Stream& com(const std::string& text) {
    const int len = static_cast<int>(text.size()) + 2;
    marker(COM_WSQ).bytes({static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
    return bytes(Bytes(text.begin(), text.end()));
  }
  // DQT whose q is non-zero exactly for the subbands listed.
  Stream& dqt(const std::vector<int>& coded) {
    QuantizerParams p{};
    for (int k : coded) {
      // A non-zero q marks subband k as coded. Subbands left out keep q at zero, which lowers the
      // number of values the walk accepts (see QuantizationTableShrinksTheExpectedCount).
      p.q[k] = 1.0f;
      p.z[k] = 1.2f;
    }
    Bytes seg(400);
    int32_t length = 0;
    EXPECT_EQ(putc_quantization_table(&p, seg.data(), 400, &length), 0);
    seg.resize(static_cast<size_t>(length));
    return bytes(seg);
  }
};

// Decoder records as a decode leaves them after the frame header.
class WsqWalk : public testing::Test {
 protected:
  void SetUp() override { frame(64, 64); }
  void TearDown() override { free_transform_filters(); }

  void frame(int width, int height) {
    // Decoder state is global, so all Huffman slots and the quantization table are marked
    // undefined before each case.
    for (auto& slot : huffman_tables) slot.defined = 0;
    quant_table.defined = 0;
    frame_header.width = static_cast<uint16_t>(width);
    frame_header.height = static_cast<uint16_t>(height);
    make_wavelet_tree(width, height);
    make_subband_tree();
    // Exactly width x height values, so that the sanitizers see any overrun.
    values_.reset(static_cast<int16_t*>(std::malloc(sizeof(int16_t) * width * height)));
    // -7 marks every value the walk did not write.
    std::fill(values_.get(), values_.get() + width * height, int16_t{-7});
  }

  int walk(const Stream& s, size_t* consumed = nullptr) {
    const uint8_t* p = s.b.data();
    testing::internal::CaptureStderr();
    // The walk starts right after the frame header and advances p; consumed reports how far it
    // got, which tests compare with the stream length.
    const int ret = huffman_decode_data_mem(values_.get(), &p, s.b.data() + s.b.size());
    err_ = testing::internal::GetCapturedStderr();
    if (consumed) *consumed = static_cast<size_t>(p - s.b.data());
    return ret;
  }

  int16_t value(int i) const { return values_.get()[i]; }

  // Builds the overrun message, where which names the check that fired: 1 for a single value, 2
  // for a run, and so on, as the cases below show.
  static std::string past_image(int which) {
    return "ERROR : huffman_decode_data_mem [" + std::to_string(which) +
           "]: Decoded data extends past image buffer. Encoded data appears corrupt or "
           "non-standard.\n";
  }

  struct Free {
    void operator()(int16_t* p) const { std::free(p); }
  };
  std::unique_ptr<int16_t, Free> values_;
  std::string err_;
};

}  // namespace

TEST(WsqBlockCoding, WorkedExampleCodesToOneByteAndDecodesBack) {
  const std::vector<int16_t> block = {1, 2};
  HuffmanCodeEntry* codes = nullptr;
  uint8_t* bits = nullptr;
  uint8_t* huffvalues = nullptr;
  const int32_t len = 2;
  // From two values, build_block_huffman_table derives the counts, symbols and codes for one
  // block.
  ASSERT_EQ(build_block_huffman_table(&codes, &bits, &huffvalues, block.data(), &len, 1), 0);
  // The whole coded block is the single byte 0x5F.
  EXPECT_EQ(compress(block, codes), Bytes{0x5F});

  HuffmanCodeEntry* sizes = nullptr;
  int n = 0;
  ASSERT_EQ(build_huffsizes(&sizes, &n, bits), 0);
  assign_huffcodes(sizes);
  int32_t first_code[17], first_value[17], last_code[17];
  // Derives, from sizes and counts, the per-length bounds decode_huffman_symbol uses to turn a
  // code into a position among the symbols.
  build_decode_bounds(first_code, first_value, last_code, sizes, bits);
  // The coded byte is followed by the EOI marker, so the third decode meets the marker.
  const Bytes data = {0x5F, 0xFF, 0xA1};
  const uint8_t* p = data.data();
  int32_t bits_left = 0;
  std::vector<int> got;
  uint16_t marker = 0;
  for (int i = 0; i < 3; ++i) {
    int symbol = 0;
    ASSERT_EQ(decode_huffman_symbol(&symbol, first_code, last_code, first_value, huffvalues, &p,
                                    data.data() + data.size(), &bits_left, &marker),
              0);
    got.push_back(symbol);
  }
  // The two values come back as symbols 181 and 182; the third call returns -1 and reports the
  // marker instead of a symbol.
  EXPECT_EQ(got, (std::vector<int>{181, 182, -1}));
  EXPECT_EQ(marker, EOI_WSQ);
  EXPECT_EQ(p, data.data() + data.size());
  std::free(sizes);
  std::free(codes);
  std::free(bits);
  std::free(huffvalues);
}

TEST(WsqBlockCoding, ExtraBitsPaddingAndStuffing) {
  CodeTable t(nibble_huffbits(), kNibbleSymbols);
  struct Case {
    std::vector<int16_t> values;
    Bytes coded;
  };
  // Each block ends padded with one-bits to a whole byte, and an FF byte in the output is followed
  // by a stuffed 00. Example: 300 codes as nibble 5, then the 16 bits 012C, then pad F, giving 50
  // 12 CF.
  const std::vector<Case> cases = {
      {{300}, {0x50, 0x12, 0xCF}},                        // 103, then 01 2C
      {{-300}, {0x60, 0x12, 0xCF}},                       // 104, then 01 2C
      {{-32768}, {0x68, 0x00, 0x0F}},                     // 104, then 80 00
      {std::vector<int16_t>(200, 0), {0x7C, 0x8F}},       // 105, then C8
      {std::vector<int16_t>(300, 0), {0x80, 0x12, 0xCF}}, // 106, then 01 2C
      {{1, 1}, {0x00}},                                   // ends on a byte: no padding
      {{255}, {0x3F, 0xFF, 0x00}},                        // the padded last byte is FF
      {{255, 255, 1}, {0x3F, 0xF3, 0xFF, 0x00, 0x0F}},    // FF inside the data
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compress(c.values, t.codes), c.coded) << c.values.size() << " values";
  }
}

TEST(WsqBlockCoding, FullBufferFails) {
  CodeTable t(nibble_huffbits(), kNibbleSymbols);
  int ret = 0;
  testing::internal::CaptureStderr();
  // 300 needs three bytes, so a 2-byte buffer fails when the byte at index 2 is requested.
  compress({300}, t.codes, 2, &ret);
  EXPECT_EQ(ret, -32);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR : putc_byte : buffer overlow : alloc = 2, request = 2\n");
  // The stuffed zero needs room too.
  testing::internal::CaptureStderr();
  // 255 codes to 3F FF followed by the stuffed 00, which needs a third byte even though only two
  // carry data.
  compress({255}, t.codes, 2, &ret);
  EXPECT_EQ(ret, -32);
  testing::internal::GetCapturedStderr();
  compress({255}, t.codes, 3, &ret);
  EXPECT_EQ(ret, 0);
}

TEST(WsqBitReader, StuffedZerosMarkersAndEnds) {
  // Reads the widths in turn, stopping at the first error or marker, and reports how many bytes
  // were taken.
  auto read = [](const Bytes& data, std::vector<int> widths, std::vector<int>* got,
                 uint16_t* marker, size_t* consumed) {
    const uint8_t* p = data.data();
    int32_t bits_left = 0;
    int ret = 0;
    for (int n : widths) {
      uint16_t bits = 0;
      ret = getc_nextbits_wsq(&bits, marker, &p, data.data() + data.size(), &bits_left, n);
      if (ret || *marker) break;
      got->push_back(bits);
    }
    *consumed = static_cast<size_t>(p - data.data());
    return ret;
  };
  std::vector<int> got;
  uint16_t marker = 0;
  size_t consumed = 0;
  // After the 8 bits of FF the stuffed 00 is skipped, and A5 gives two nibbles.
  EXPECT_EQ(read({0xFF, 0x00, 0xA5}, {8, 4, 4}, &got, &marker, &consumed), 0);
  EXPECT_EQ(got, (std::vector<int>{0xFF, 0xA, 0x5}));
  EXPECT_EQ(consumed, 3u);

  got.clear();
  // The bits are 1000 0001, 1111 1111, 0111 1111 once the stuffed 00 is dropped. Three bits give
  // 100 = 4, the next sixteen give 0x0FFB, and the last five give 0x1F.
  EXPECT_EQ(read({0x81, 0xFF, 0x00, 0x7F}, {3, 16, 5}, &got, &marker, &consumed), 0);
  EXPECT_EQ(got, (std::vector<int>{0x4, 0x0FFB, 0x1F}));

  // A one-bit read hands out a marker and consumes it.
  got.clear();
  // After 1 and then 0000000 from 80, a one-bit read meets FF A3 and returns the marker, consuming
  // both bytes.
  EXPECT_EQ(read({0x80, 0xFF, 0xA3}, {1, 7, 1}, &got, &marker, &consumed), 0);
  EXPECT_EQ(marker, SOB_WSQ);
  EXPECT_EQ(consumed, 3u);

  // Any longer read, or its completion, fails on a marker.
  for (const auto& widths : {std::vector<int>{8}, std::vector<int>{4, 8}, std::vector<int>{8, 2}}) {
    got.clear();
    testing::internal::CaptureStderr();
    const Bytes data = widths.size() == 1 ? Bytes{0xFF, 0x12} : Bytes{0x80, 0xFF, 0x12};
    EXPECT_EQ(read(data, widths, &got, &marker, &consumed), -41);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: getc_nextbits_wsq : No stuffed zeros\n");
  }

  // The stream ends before a byte, or between FF and the byte after it.
  for (const Bytes& data : {Bytes{0x12}, Bytes{0x12, 0xFF}}) {
    got.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(data, {8, 8}, &got, &marker, &consumed), -39);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : getc_byte : premature End Of Buffer\n");
  }
}

TEST(WsqSymbolDecoding, CodesThatMatchNoTableFail) {
  // Builds bounds from the counts and decodes one symbol from data. Every symbol is 1, so only the
  // return code matters.
  auto decode = [](const std::vector<uint8_t>& huffbits, const Bytes& data, std::string* err) {
    HuffmanCodeEntry* sizes = nullptr;
    int n = 0;
    build_huffsizes(&sizes, &n, huffbits.data());
    assign_huffcodes(sizes);
    int32_t first_code[17], first_value[17], last_code[17];
    build_decode_bounds(first_code, first_value, last_code, sizes, huffbits.data());
    std::free(sizes);
    Bytes huffvalues(MAX_HUFFCOUNTS, 1);
    const uint8_t* p = data.data();
    int32_t bits_left = 0;
    int symbol = 0;
    uint16_t marker = 0;
    testing::internal::CaptureStderr();
    const int ret = decode_huffman_symbol(&symbol, first_code, last_code, first_value,
                                          huffvalues.data(), &p, data.data() + data.size(),
                                          &bits_left, &marker);
    *err = testing::internal::GetCapturedStderr();
    return ret;
  };
  std::string err;
  // A table without codes, and sixteen one-bits under a table that has codes.
  EXPECT_EQ(decode(std::vector<uint8_t>(MAX_HUFFBITS, 0), {0x00, 0x00, 0x00}, &err), -53);
  EXPECT_EQ(err, "ERROR : decode_huffman_symbol : no code of 16 bits or less matches\n");
  EXPECT_EQ(decode(nibble_huffbits(), {0xFF, 0x00, 0xFF, 0x00, 0x00}, &err), -53);
  EXPECT_EQ(decode(nibble_huffbits(), {0xE0}, &err), 0);

  // Bounds that point outside the table's symbols.
  int32_t first_code[17] = {}, first_value[17] = {}, last_code[17] = {};
  // Only length 1 has codes, 0 and 1; -1 marks every other length as empty.
  for (int l = 2; l <= 16; ++l) last_code[l] = -1;
  last_code[1] = 1;
  // The first bit, 0, matches a one-bit code whose position comes from first_value, so both 300
  // and -5 fall outside the table and give -54.
  for (int32_t start : {300, -5}) {
    first_value[1] = start;
    const Bytes data = {0x00};
    const uint8_t* p = data.data();
    int32_t bits_left = 0;
    int symbol = 0;
    uint16_t marker = 0;
    const Bytes huffvalues(MAX_HUFFCOUNTS, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode_huffman_symbol(&symbol, first_code, last_code, first_value, huffvalues.data(),
                                    &p, data.data() + 1, &bits_left, &marker),
              -54);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : decode_huffman_symbol : code position " + std::to_string(start) +
                  " outside the table\n");
  }
}

// Three random blocks: the first is coded with table 0, built from it alone; the second and third
// use table 1, built from both. One walk must then reproduce every value.
TEST_F(WsqWalk, RandomBlocksComeBackExactly) {
  std::mt19937 rng(2024);
  // Draws values of every symbol class: runs of every range, small values,
  // 8-bit and 16-bit escapes of both signs.
  auto draw = [&rng](std::vector<int16_t>* out, int pieces) {
    for (int i = 0; i < pieces; ++i) {
      const int cls = static_cast<int>(rng() % 10);
      auto in = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
      switch (cls) {
        case 0: out->insert(out->end(), static_cast<size_t>(in(1, 100)), 0); break;
        case 1: out->insert(out->end(), static_cast<size_t>(in(101, 255)), 0); break;
        case 2: out->insert(out->end(), static_cast<size_t>(in(256, 3000)), 0); break;
        case 3: out->push_back(static_cast<int16_t>(in(1, 74))); break;
        case 4: out->push_back(static_cast<int16_t>(-in(1, 73))); break;
        case 5: out->push_back(static_cast<int16_t>(in(75, 255))); break;
        case 6: out->push_back(static_cast<int16_t>(-in(74, 255))); break;
        case 7: out->push_back(static_cast<int16_t>(in(256, 32767))); break;
        case 8: out->push_back(static_cast<int16_t>(-in(256, 32768))); break;
        default: out->push_back(static_cast<int16_t>(in(-3, 3) == 0 ? 1 : in(-3, 3))); break;
      }
    }
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<int16_t> b1, b2, b3;
    draw(&b1, 300);
    draw(&b2, 300);
    draw(&b3, 300);
    if (round == 0) b3.insert(b3.end(), 70000, 0);  // a run longer than one symbol carries

    HuffmanCodeEntry *codes0 = nullptr, *codes1 = nullptr;
    uint8_t *bits0 = nullptr, *values0 = nullptr, *bits1 = nullptr, *values1 = nullptr;
    const int32_t len1 = static_cast<int32_t>(b1.size());
    ASSERT_EQ(build_block_huffman_table(&codes0, &bits0, &values0, b1.data(), &len1, 1), 0);
    std::vector<int16_t> b23 = b2;
    b23.insert(b23.end(), b3.begin(), b3.end());
    const int32_t lens[2] = {static_cast<int32_t>(b2.size()), static_cast<int32_t>(b3.size())};
    // lens gives the length of each block inside b23, so one table covers both.
    ASSERT_EQ(build_block_huffman_table(&codes1, &bits1, &values1, b23.data(), lens, 2), 0);

    Stream s;
    // The counts and symbols are copied into the DHT segments before the arrays are freed below.
    s.dht(0, {bits0, bits0 + 16}, {values0, values0 + MAX_HUFFCOUNTS}).sob(0);
    s.bytes(compress(b1, codes0));
    s.dht(1, {bits1, bits1 + 16}, {values1, values1 + MAX_HUFFCOUNTS}).sob(1);
    s.bytes(compress(b2, codes1)).sob(1).bytes(compress(b3, codes1)).eoi();
    std::free(codes0);
    std::free(bits0);
    std::free(values0);
    std::free(codes1);
    std::free(bits1);
    std::free(values1);

    std::vector<int16_t> all = b1;
    all.insert(all.end(), b23.begin(), b23.end());
    const int width = 1000;
    // Width 1000 with enough rows for every value: 2500 values give (2500 + 999) / 1000 = 3 rows.
    frame(width, static_cast<int>(all.size() + width - 1) / width);
    size_t consumed = 0;
    ASSERT_EQ(walk(s, &consumed), 0) << err_;
    // The walk must stop exactly at the end of the stream, after EOI.
    EXPECT_EQ(consumed, s.b.size());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(value(static_cast<int>(i)), all[i]) << i;
    EXPECT_EQ(value(static_cast<int>(all.size())), -7);  // nothing past the blocks' values
  }
}

TEST_F(WsqWalk, EndsAndComments) {
  size_t consumed = 0;
  {
    // EOI after the second block ends the walk; tables may precede each block.
    Stream s;
    // Block 1 codes 0F, giving value 1, and block 2 codes 1F, giving 2. The DHT, the comment and
    // the DQT standing before blocks are all read as table segments.
    s.nibble_dht(2).com("note").sob(2).bytes({0x0F}).dqt({0}).sob(2).bytes({0x1F}).eoi();
    EXPECT_EQ(walk(s, &consumed), 0) << err_;
    EXPECT_EQ(consumed, s.b.size());
    EXPECT_EQ(value(0), 1);
    EXPECT_EQ(value(1), 2);
    EXPECT_EQ(value(2), -7);
  }
  {
    // Comments after the third block stand before EOI.
    Stream s;
    s.nibble_dht(0).sob(0).bytes({0x0F}).sob(0).bytes({0x0F}).sob(0).bytes({0x0F});
    // The byte after EOI is not read, so consumed stops one short of the stream length.
    s.com("a").com("b").eoi().bytes({0x99});
    EXPECT_EQ(walk(s, &consumed), 0) << err_;
    EXPECT_EQ(consumed, s.b.size() - 1);
  }
  {
    // After another block a comment is a table segment: EOI may not follow it.
    Stream s;
    s.nibble_dht(0).sob(0).bytes({0x0F}).sob(0).bytes({0x0F}).com("a").eoi();
    // -90 is the failure for a marker that is neither SOB, table nor comment where one of those is
    // required.
    EXPECT_EQ(walk(s), -90);
    EXPECT_EQ(err_, "ERROR : getc_marker_wsq : No SOB, Table, or comment markers.{FFA1}\n");
  }
  {
    // After the third block's comments a fourth block may begin.
    Stream s;
    s.nibble_dht(0).sob(0).bytes({0x0F}).sob(0).bytes({0x0F}).sob(0).bytes({0x0F});
    s.com("a").sob(0).bytes({0x2F}).eoi();
    EXPECT_EQ(walk(s), 0) << err_;
    // The fourth block's 2F decodes to -1 and lands right after the three earlier values.
    EXPECT_EQ(value(3), -1);
  }
}

TEST_F(WsqWalk, MarkerAndTableFailures) {
  struct Case {
    const char* what;
    Stream stream;
    int code;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte", Stream().bytes({0xFF}), -40,
                   "ERROR : getc_bytes : premature End Of Buffer\n"});
  // A stream cannot start with EOI; the walk needs a block or a table first.
  cases.push_back({"EOI first", Stream().eoi(), -90,
                   "ERROR : getc_marker_wsq : No SOB, Table, or comment markers.{FFA1}\n"});
  // Id 8 at a block is reported as undefined, the same as the unset id 3, while a DHT carrying id
  // 8 is refused as out of range.
  cases.push_back({"table 8", Stream().nibble_dht(0).sob(8).bytes({0x0F}).eoi(), -51,
                   "ERROR : huffman_decode_data_mem : huffman table {8} undefined.\n"});
  cases.push_back({"undefined table", Stream().nibble_dht(0).sob(3).bytes({0x0F}).eoi(), -51,
                   "ERROR : huffman_decode_data_mem : huffman table {3} undefined.\n"});
  cases.push_back({"data end", Stream().nibble_dht(0).sob(0).bytes({0x01}), -39,
                   "ERROR : getc_byte : premature End Of Buffer\n"});
  // Nibble 3 starts an escape whose 8 bits run into FF 12, a marker that may not interrupt a read
  // of more than one bit.
  cases.push_back({"marker in escape", Stream().nibble_dht(0).sob(0).bytes({0x30, 0xFF, 0x12}),
                   -41, "ERROR: getc_nextbits_wsq : No stuffed zeros\n"});
  // Here FF 12 comes between symbols, so it is handed back as a marker and dispatched as a table
  // segment, which fails with the marker in decimal.
  cases.push_back({"stray marker", Stream().nibble_dht(0).sob(0).bytes({0x0F, 0xFF, 0x12}), -93,
                   "ERROR: getc_table_wsq : Invalid table defined -> {65298}\n"});
  // Nibbles B and C stand for symbols 0 and 255 of the nibble table, and the walk rejects both
  // with -52.
  cases.push_back({"symbol 0", Stream().nibble_dht(0).sob(0).bytes({0xBF}).eoi(), -52,
                   "ERROR: huffman_decode_data_mem : Invalid code 0 (0).\n"});
  cases.push_back({"symbol 255", Stream().nibble_dht(0).sob(0).bytes({0xCF}).eoi(), -52,
                   "ERROR: huffman_decode_data_mem : Invalid code 255 (ff).\n"});
  cases.push_back({"DHT id 8", Stream().dht(8, nibble_huffbits(), kNibbleSymbols), -6,
                   "ERROR : getc_huffman_table_wsq : huffman table ID = 8 out of range\n"});
  cases.push_back({"sixteen one-bits",
                   Stream().nibble_dht(0).sob(0).bytes({0xFF, 0x00, 0xFF, 0x00, 0x00}).eoi(), -53,
                   "ERROR : decode_huffman_symbol : no code of 16 bits or less matches\n"});
  for (Case& c : cases) {
    // frame resets all table definitions, so no case sees a table from the one before.
    frame(64, 64);
    EXPECT_EQ(walk(c.stream), c.code) << c.what;
    EXPECT_EQ(err_, c.message) << c.what;
  }
}

TEST_F(WsqWalk, ValuesNeverPassTheExpectedCount) {
  struct Case {
    const char* what;
    Bytes data;  // coded data of one block, nibble table
    int which;
  };
  // A 2 x 2 frame holds four values.
  const std::vector<Case> cases = {
      {"value past the end", {0x00, 0x00, 0x0F}, 1},
      {"8-bit escape past the end", {0x00, 0x00, 0x30, 0x5F}, 1},
      {"16-bit escape past the end", {0x00, 0x00, 0x50, 0x12, 0xCF}, 1},
      {"run past the end", {0x00, 0xAF}, 2},
      {"8-bit run past the end", {0x70, 0x5F}, 3},
      {"16-bit run past the end", {0x80, 0x00, 0x5F}, 4},
  };
  for (const Case& c : cases) {
    frame(2, 2);
    Stream s;
    s.nibble_dht(0).sob(0).bytes(c.data).eoi();
    EXPECT_EQ(walk(s), -51) << c.what;
    // The message index tells which kind of write was refused: single value, escape, or run of
    // each length.
    EXPECT_EQ(err_, past_image(c.which)) << c.what;
  }
  // Exactly four values fit, runs of 0 store nothing.
  frame(2, 2);
  Stream s;
  s.nibble_dht(0).sob(0).bytes({0x09, 0x70, 0x08, 0x00, 0x00, 0x00}).eoi();
  EXPECT_EQ(walk(s), 0) << err_;
  EXPECT_EQ(value(0), 1);
  EXPECT_EQ(value(1), 0);
  EXPECT_EQ(value(3), 1);
}

TEST_F(WsqWalk, QuantizationTableShrinksTheExpectedCount) {
  // 64 x 64: subbands 0-3 are 2 x 2 each, so only 16 values are coded when
  // they alone have a bin width.
  {
    Stream s;
    // Nibble 8 with the 16 bits 0010 is a run of 16 zeros, then two nibbles 0 give 1s. The first 1
    // is the 17th value and is refused.
    s.dqt({0, 1, 2, 3}).nibble_dht(0).sob(0).bytes({0x80, 0x01, 0x00, 0x0F}).eoi();  // 16 zeros, 1, 1
    EXPECT_EQ(walk(s), -51);
    EXPECT_EQ(err_, past_image(1));
  }
  {
    // Uncoded subbands 60-63 are subtracted too.
    frame(64, 64);
    // 64 x 64 = 4096 values, less the 1024 in subbands 60 to 63, leaves a limit of 3072. The run
    // below reaches it, and the 1 after it overflows.
    const int limit = 64 * 64 - 32 * 32;
    std::vector<int> coded;
    for (int k = 0; k < 60; ++k) coded.push_back(k);
    Stream s;
    // 106 with the limit, then 1 and padding.
    s.dqt(coded).nibble_dht(0).sob(0).bytes({static_cast<uint8_t>(0x80 | limit >> 12),
                                             static_cast<uint8_t>(limit >> 4),
                                             static_cast<uint8_t>((limit & 0xF) << 4), 0x0F});
    s.eoi();
    EXPECT_EQ(walk(s), -51);
    EXPECT_EQ(err_, past_image(1));
  }
  {
    // A DQT after block 1 that leaves room below what block 1 stored fails
    // at the next SOB instead of letting later values run past the buffer.
    frame(64, 64);
    Stream s;
    // Nibble 8 with 1000 is a run of 4096 zeros, the whole 64 x 64 frame.
    s.nibble_dht(0).sob(0).bytes({0x81, 0x00, 0x0F});  // 4096 zeros
    // The DQT cuts the limit to 16, below the 4096 already stored, so the next SOB fails with
    // index 5 before any value is written.
    s.dqt({0, 1, 2, 3}).sob(0).bytes({0x0F}).sob(0).bytes({0x0F}).eoi();
    EXPECT_EQ(walk(s), -51);
    EXPECT_EQ(err_, past_image(5));
  }
  {
    // A late DQT within what is stored applies from then on.
    frame(64, 64);
    Stream s;
    s.nibble_dht(0).sob(0).bytes({0x70, 0xAF});                 // 10 zeros
    // 10 zeros before the DQT and 5 after fill indexes 0 to 14. The first 1 lands at 15, within
    // the new limit of 16, and the second 1, at 16, is refused.
    s.dqt({0, 1, 2, 3}).sob(0).bytes({0x70, 0x50, 0x0F}).eoi();  // 5 zeros, 1, 1
    EXPECT_EQ(walk(s), -51);
    EXPECT_EQ(err_, past_image(1));
    EXPECT_EQ(value(15), 1);
    EXPECT_EQ(value(16), -7);
  }
}

TEST(WsqTableDispatch, EachMarkerGoesToItsReader) {
  // Clears every table definition before building a DTT, a DQT for subband 0, a comment and a DHT
  // for slot 4, each of which getc_table_wsq must read given its marker.
  for (auto& slot : huffman_tables) slot.defined = 0;
  quant_table.defined = 0;
  transform_table.lo_defined = transform_table.hi_defined = 0;
  Stream s;
  Bytes dtt(100);
  int32_t dtt_length = 0;
  ASSERT_EQ(putc_transform_table(dtt.data(), 100, &dtt_length), 0);
  dtt.resize(static_cast<size_t>(dtt_length));
  s.bytes(dtt).dqt({0}).com("skipped").nibble_dht(4);

  const uint8_t* p = s.b.data();
  const uint8_t* end = s.b.data() + s.b.size();
  for (uint16_t expected : {DTT_WSQ, DQT_WSQ, COM_WSQ, DHT_WSQ}) {
    uint16_t marker = 0;
    ASSERT_EQ(getc_uint16(&marker, &p, end), 0);
    ASSERT_EQ(marker, expected);
    // Each reader leaves p just after its segment, so the next marker is read from there.
    ASSERT_EQ(getc_table_wsq(marker, &p, end), 0) << marker;
    if (marker == COM_WSQ) {
      // A comment's segment is only skipped, so the seven bytes before p are its text.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) - 7, 7), "skipped");
    }
  }
  EXPECT_EQ(p, end);
  EXPECT_EQ(transform_table.lo_defined, 1);
  EXPECT_EQ(quant_table.defined, 1);
  EXPECT_EQ(huffman_tables[4].defined, 1);
  free_transform_filters();

  // Markers that are neither table nor comment markers, SOI, SOF, SOB and EOI included, are
  // refused with -93 and the marker in decimal, and q is not moved.
  for (uint16_t m : {uint16_t{0xFFA7}, SOI_WSQ, SOF_WSQ, SOB_WSQ, EOI_WSQ, uint16_t{0xFF12}}) {
    testing::internal::CaptureStderr();
    const uint8_t* q = s.b.data();
    EXPECT_EQ(getc_table_wsq(m, &q, end), -93);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: getc_table_wsq : Invalid table defined -> {" + std::to_string(m) + "}\n");
    EXPECT_EQ(q, s.b.data());
  }
  // A reader's failure comes back unchanged.
  const Bytes cut = {0x00};
  const uint8_t* q = cut.data();
  testing::internal::CaptureStderr();
  // A single byte cannot hold the DHT length field, so the reader's -40 is returned as it is.
  EXPECT_EQ(getc_table_wsq(DHT_WSQ, &q, cut.data() + 1), -40);
  testing::internal::GetCapturedStderr();
}
