// Entropy coding of quantized blocks.
#include "wsq/entropy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "wsq/bytes.h"
#include "wsq/huffman.h"
#include "wsq/huffman_symbols.h"
#include "wsq/markers.h"
#include "wsq/state.h"
#include "wsq/table_dispatch.h"

namespace {

constexpr uint8_t bit_masks[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

// Appends a finished byte, and a stuffed zero after FF so that coded data
// never look like a marker.
int put_coded_byte(uint8_t byte, BitWriter* w) {
  int ret = putc_byte(byte, w->buffer, w->alloc, &w->length);
  if (ret == 0 && byte == 0xFF) ret = putc_byte(0x00, w->buffer, w->alloc, &w->length);
  return ret;
}

}  // namespace

int put_code_bits(int size, uint32_t code, BitWriter* w) {
  const uint32_t bits = code & 0xFFFFu;
  for (int i = size - 1; i >= 0; --i) {
    w->byte = static_cast<uint8_t>((w->byte << 1) | ((bits >> i) & 1u));
    if (--w->free_bits == 0) {
      const int ret = put_coded_byte(w->byte, w);
      if (ret) return ret;
      w->byte = 0;
      w->free_bits = 8;
    }
  }
  return 0;
}

int compress_block(uint8_t* buffer, int32_t alloc, int32_t* length, const int16_t* values,
                   int32_t n, const HuffmanCodeEntry* code_table) {
  BitWriter w{buffer, alloc, 0, 0, 8};
  int ret = for_each_block_symbol(values, n, [&w, code_table](const BlockSymbol& s) {
    const HuffmanCodeEntry& e = code_table[s.symbol];
    int r = put_code_bits(e.size, e.code, &w);
    if (r == 0 && s.extra_size) r = put_code_bits(s.extra_size, s.extra, &w);
    return r;
  });
  if (ret) return ret;
  // Pad with one-bits: no code consists of one-bits only, so the decoder
  // runs into the next marker while reading them.
  if (w.free_bits != 8) {
    const uint8_t last = static_cast<uint8_t>((w.byte << w.free_bits) | bit_masks[w.free_bits]);
    ret = put_coded_byte(last, &w);
    if (ret) return ret;
  }
  *length = w.length;
  return 0;
}

namespace {

int next_bits(uint16_t* obits, uint16_t* marker, const uint8_t** position, const uint8_t* end,
              int32_t* bits_left, int n, bool completion) {
  if (*bits_left == 0) {
    int ret = getc_byte(&bitreader_byte, position, end);
    if (ret) return ret;
    *bits_left = 8;
    if (bitreader_byte == 0xFF) {
      ret = getc_byte(&bitreader_byte2, position, end);
      if (ret) return ret;
      if (bitreader_byte2 != 0x00) {
        // Only a symbol's single-bit reads may end the coded data.
        if (n == 1 && !completion) {
          *marker = static_cast<uint16_t>(0xFF00 | bitreader_byte2);
          return 0;
        }
        std::fprintf(stderr, "ERROR: getc_nextbits_wsq : No stuffed zeros\n");
        return -41;
      }
    }
  }
  if (n <= *bits_left) {
    *bits_left -= n;
    *obits = static_cast<uint16_t>((bitreader_byte >> *bits_left) & bit_masks[n]);
    bitreader_byte &= bit_masks[*bits_left];
    return 0;
  }
  const int m = n - *bits_left;
  const uint32_t high = static_cast<uint32_t>(bitreader_byte) << m;
  *bits_left = 0;
  uint16_t low = 0;
  const int ret = next_bits(&low, marker, position, end, bits_left, m, true);
  if (ret) return ret;
  *obits = static_cast<uint16_t>(high | low);
  return 0;
}

}  // namespace

int getc_nextbits_wsq(uint16_t* bits, uint16_t* marker, const uint8_t** position,
                      const uint8_t* end, int32_t* bits_left, int n) {
  *marker = 0;
  return next_bits(bits, marker, position, end, bits_left, n, false);
}

int decode_huffman_symbol(int* symbol, const int32_t* first_code, const int32_t* last_code,
                          const int32_t* first_value, const uint8_t* huffvalues,
                          const uint8_t** position, const uint8_t* end, int32_t* bits_left,
                          uint16_t* marker) {
  uint16_t bit;
  int ret = getc_nextbits_wsq(&bit, marker, position, end, bits_left, 1);
  if (ret) return ret;
  if (*marker) {
    *symbol = -1;
    return 0;
  }
  int32_t code = bit;
  int size = 1;
  while (code > last_code[size]) {
    // The bounds cover lengths 1-16 only; corrupt data may match none.
    if (size == MAX_HUFFBITS) {
      std::fprintf(stderr, "ERROR : decode_huffman_symbol : no code of 16 bits or less matches\n");
      return -53;
    }
    ret = getc_nextbits_wsq(&bit, marker, position, end, bits_left, 1);
    if (ret) return ret;
    if (*marker) {
      *symbol = -1;
      return 0;
    }
    code = ((code << 1) + bit) & 0xFFFF;
    ++size;
  }
  // A code that ends the loop lies between its length's first and last
  // code, so with bounds built from a table the position is one of its at
  // most 257 symbols, even for counts that claim more codes than a length
  // holds. The test guards against bounds made any other way.
  const int32_t index = first_value[size] + code - first_code[size];
  if (index < 0 || index >= MAX_HUFFCOUNTS) {
    std::fprintf(stderr, "ERROR : decode_huffman_symbol : code position %d outside the table\n",
                 index);
    return -54;
  }
  *symbol = huffvalues[index];
  return 0;
}

namespace {

// Failures [1]-[4] of the walk (and [5], a count already past a limit that
// becomes known only later): the block data need more room than the image has.
int data_past_image(int which) {
  std::fprintf(stderr, "ERROR : huffman_decode_data_mem [%d]: ", which);
  std::fprintf(stderr, "Decoded data extends past image buffer. ");
  std::fprintf(stderr, "Encoded data appears corrupt or non-standard.\n");
  std::fflush(stderr);
  return -51;
}

// Values the blocks may deliver: the frame less every subband not coded.
int64_t coded_value_count() {
  int64_t count = static_cast<int64_t>(frame_header.width) * frame_header.height;
  for (int k = 0; k < SUBBAND_COUNT; ++k) {
    if (quant_table.q[k] == 0.0f) {
      count -= static_cast<int64_t>(subband_tree[k].lx) * subband_tree[k].ly;
    }
  }
  return count;
}

struct BlockDecoder {
  int32_t first_code[MAX_HUFFBITS + 1];
  int32_t first_value[MAX_HUFFBITS + 1];
  int32_t last_code[MAX_HUFFBITS + 1];
  const uint8_t* huffvalues;
};

// Decoding bounds from the slot that the block's SOB names.
int start_block(BlockDecoder* block, uint8_t table_id) {
  if (table_id >= HUFF_TABLE_SLOTS || huffman_tables[table_id].defined != 1) {
    std::fprintf(stderr, "ERROR : huffman_decode_data_mem : ");
    std::fprintf(stderr, "huffman table {%d} undefined.\n", table_id);
    return -51;
  }
  const HuffmanTableSlot& slot = huffman_tables[table_id];
  HuffmanCodeEntry* huffcode_table = nullptr;
  int n = 0;
  const int ret = build_huffsizes(&huffcode_table, &n, slot.huffbits);
  if (ret) return ret;
  assign_huffcodes(huffcode_table);
  build_decode_bounds(block->first_code, block->first_value, block->last_code, huffcode_table,
                      slot.huffbits);
  std::free(huffcode_table);
  block->huffvalues = slot.huffvalues;
  return 0;
}

}  // namespace

int huffman_decode_data_mem(int16_t* values, const uint8_t** position, const uint8_t* end) {
  uint16_t marker;
  int ret = getc_marker_wsq(&marker, TABLES_OR_SOB, position, end);
  if (ret) return ret;

  int64_t expected = static_cast<int64_t>(frame_header.width) * frame_header.height;
  bool expected_known = false;
  int64_t count = 0;
  int block_number = 0;
  bool marker_pending = true;
  BlockDecoder block{};
  int32_t bits_left = 0;

  for (;;) {
    if (marker_pending) {
      ++block_number;
      while (marker != SOB_WSQ) {
        ret = getc_table_wsq(marker, position, end);
        if (ret) return ret;
        ret = getc_marker_wsq(&marker, TABLES_OR_SOB, position, end);
        if (ret) return ret;
      }
      if (!expected_known && quant_table.defined) {
        expected = coded_value_count();
        expected_known = true;
        // A DQT segment after the first block may shrink the limit below
        // what is already stored.
        if (count > expected) return data_past_image(5);
      }
      uint8_t table_id;
      ret = getc_sob_header(&table_id, position, end);
      if (ret) return ret;
      ret = start_block(&block, table_id);
      if (ret) return ret;
      bits_left = 0;
      marker_pending = false;
    }

    int symbol;
    ret = decode_huffman_symbol(&symbol, block.first_code, block.last_code, block.first_value,
                                block.huffvalues, position, end, &bits_left, &marker);
    if (ret) return ret;

    if (symbol == -1) {
      // Comments may follow the third block before EOI.
      if (marker == COM_WSQ && block_number == 3) {
        while (marker == COM_WSQ) {
          ret = getc_table_wsq(marker, position, end);
          if (ret) return ret;
          ret = getc_marker_wsq(&marker, ANY_MARKER, position, end);
          if (ret) return ret;
        }
      }
      if (marker == EOI_WSQ) return 0;
      marker_pending = true;
      continue;
    }

    uint16_t bits;
    uint16_t bits_marker;
    if (symbol >= 1 && symbol <= 100) {
      if (count + symbol > expected) return data_past_image(2);
      std::fill_n(values + count, symbol, int16_t{0});
      count += symbol;
    } else if (symbol == 101 || symbol == 102) {
      if (count >= expected) return data_past_image(1);
      ret = getc_nextbits_wsq(&bits, &bits_marker, position, end, &bits_left, 8);
      if (ret) return ret;
      values[count++] = static_cast<int16_t>(symbol == 101 ? bits : -bits);
    } else if (symbol == 103 || symbol == 104) {
      if (count >= expected) return data_past_image(1);
      ret = getc_nextbits_wsq(&bits, &bits_marker, position, end, &bits_left, 16);
      if (ret) return ret;
      values[count++] = static_cast<int16_t>(symbol == 103 ? bits : -bits);
    } else if (symbol == 105 || symbol == 106) {
      ret = getc_nextbits_wsq(&bits, &bits_marker, position, end, &bits_left,
                              symbol == 105 ? 8 : 16);
      if (ret) return ret;
      if (count + bits > expected) return data_past_image(symbol == 105 ? 3 : 4);
      std::fill_n(values + count, bits, int16_t{0});
      count += bits;
    } else if (symbol >= 107 && symbol <= 254) {
      if (count >= expected) return data_past_image(1);
      values[count++] = static_cast<int16_t>(symbol - 180);
    } else {
      std::fprintf(stderr, "ERROR: huffman_decode_data_mem : Invalid code %d (%x).\n", symbol,
                   symbol);
      return -52;
    }
  }
}
