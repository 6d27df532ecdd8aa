// Records of the Huffman tables: code entries and the decoder's table slots.
#pragma once
#include <cstdint>

constexpr int MAX_HUFFBITS = 16;       // longest code of a limited table
constexpr int MAX_HUFFCOUNTS = 257;    // symbols a table read from a stream may hold
constexpr int HUFF_SYMBOLS = 257;      // symbols 0-255 and the reserved 256
constexpr int HUFF_RESERVED_SYMBOL = 256;
// Longest code before limiting: 257 symbols merged one at a time give a
// chain 256 deep, so the length histograms have room for every length.
constexpr int MAX_HUFFCODESIZE = 256;
constexpr int HUFF_TABLE_SLOTS = 8;

struct HuffmanCodeEntry {
  int16_t size;   // length in bits, 0 = no code
  uint32_t code;  // the code in its low `size` bits
};

struct HuffmanTableSlot {
  uint8_t defined;
  uint8_t huffbits[MAX_HUFFBITS];
  uint8_t huffvalues[MAX_HUFFCOUNTS];
};
