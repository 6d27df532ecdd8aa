// Canonical Huffman tables of the coded blocks.
#include "wsq/huffman.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wsq/bytes.h"
#include "wsq/huffman_symbols.h"
#include "wsq/markers.h"
#include "wsq/state.h"

int count_block(int32_t** ocounts, const int16_t* values, int32_t n) {
  auto* counts = static_cast<int32_t*>(std::calloc(HUFF_SYMBOLS, sizeof(int32_t)));
  if (counts == nullptr) {
    std::fprintf(stderr, "ERROR : count_block : calloc : counts\n");
    return -48;
  }
  // The reserved symbol takes the all-ones place of the longest length.
  counts[HUFF_RESERVED_SYMBOL] = 1;
  // Each symbol that for_each_block_symbol reports for the block adds one to its counter.
  // Returning 0 lets the walk continue.
  for_each_block_symbol(values, n, [counts](const BlockSymbol& s) {
    ++counts[s.symbol];
    return 0;
  });
  *ocounts = counts;
  return 0;
}

void find_two_least_freq(const int32_t* counts, int32_t* first, int32_t* second) {
  int32_t v1 = -1, v2 = -1;
  // Scanning downwards with a strict comparison keeps the higher symbol
  // ahead among equal counts, so the merge order never depends on ties.
  for (int32_t s = HUFF_SYMBOLS - 1; s >= 0; --s) {
    if (counts[s] == 0) continue;
    // For example, with counts s0=2, s1=1 and reserved 256=1, the downward scan picks 256 first,
    // then 1, because among equal counts the first one seen is kept.
    if (v1 == -1 || counts[s] < counts[v1]) {
      v2 = v1;
      v1 = s;
    } else if (v2 == -1 || counts[s] < counts[v2]) {
      v2 = s;
    }
  }
  *first = v1;
  *second = v2;
}

int find_huff_sizes(int32_t** ocodesize, int32_t* counts) {
  auto* codesize = static_cast<int32_t*>(std::calloc(HUFF_SYMBOLS, sizeof(int32_t)));
  if (codesize == nullptr) {
    std::fprintf(stderr, "ERROR : find_huff_sizes : calloc : codesize\n");
    return -2;
  }
  auto* others = static_cast<int32_t*>(std::malloc(HUFF_SYMBOLS * sizeof(int32_t)));
  if (others == nullptr) {
    std::fprintf(stderr, "ERROR : find_huff_sizes : malloc : others\n");
    std::free(codesize);
    return -3;
  }
  for (int i = 0; i < HUFF_SYMBOLS; ++i) others[i] = -1;

  // Each pass merges the two least frequent groups until one remains. `others` chains the symbols
  // of a group, and each merge lengthens the code of every symbol in both chains by one. Then it
  // links v2's chain onto the end of v1's. With s0=2, s1=1 and 256=1, the sizes come out as s0=1,
  // s1=2 and 256=2.
  for (;;) {
    int32_t v1, v2;
    find_two_least_freq(counts, &v1, &v2);
    if (v2 == -1) break;
    counts[v1] += counts[v2];
    // Zeroing the absorbed count removes v2 from later scans. v1 now carries the combined weight
    // of both groups.
    counts[v2] = 0;
    ++codesize[v1];
    while (others[v1] != -1) {
      v1 = others[v1];
      ++codesize[v1];
    }
    others[v1] = v2;
    ++codesize[v2];
    while (others[v2] != -1) {
      v2 = others[v2];
      ++codesize[v2];
    }
  }
  std::free(others);
  *ocodesize = codesize;
  return 0;
}

int find_num_huff_sizes(uint8_t** obits, int* adjust, const int32_t* codesize) {
  auto* bits = static_cast<uint8_t*>(std::calloc(MAX_HUFFCODESIZE, 1));
  if (bits == nullptr) {
    std::fprintf(stderr, "ERROR : find_num_huff_sizes : calloc : bits\n");
    return -2;
  }
  *adjust = 0;
  // The reserved symbol 256 is left out of the histogram.
  for (int s = 0; s < HUFF_RESERVED_SYMBOL; ++s) {
    if (codesize[s] == 0) continue;
    // Index size-1 counts the symbols whose code is `size` bits long. Symbols with size 0 never
    // occurred and get no code.
    ++bits[codesize[s] - 1];
    if (codesize[s] > MAX_HUFFBITS) *adjust = 1;
  }
  *obits = bits;
  return 0;
}

int sort_huffbits(uint8_t* bits) {
  auto* tbits = static_cast<int16_t*>(std::malloc(MAX_HUFFCODESIZE * sizeof(int16_t)));
  if (tbits == nullptr) {
    std::fprintf(stderr, "ERROR : sort_huffbits : malloc : tbits\n");
    return -2;
  }
  for (int i = 0; i < MAX_HUFFCODESIZE; ++i) tbits[i] = bits[i];

  // Index i counts the codes of length i + 1. Each pass moves two codes of
  // an over-long length up and splits a shorter code to make room.
  for (int i = MAX_HUFFCODESIZE - 1; i >= MAX_HUFFBITS; --i) {
    while (tbits[i] > 0) {
      int j = i - 2;
      while (j > 0 && tbits[j] == 0) --j;
      tbits[i] = static_cast<int16_t>(tbits[i] - 2);
      tbits[i - 1] = static_cast<int16_t>(tbits[i - 1] + 1);
      tbits[j + 1] = static_cast<int16_t>(tbits[j + 1] + 2);
      tbits[j] = static_cast<int16_t>(tbits[j] - 1);
    }
    // The histogram lacks the reserved code, so the last pass of the
    // longest length leaves -1 here: as if the reserved code were counted.
    tbits[i] = 0;
  }
  // Drop the reserved code, the last of the longest remaining length.
  int i = MAX_HUFFBITS - 1;
  while (i > 0 && tbits[i] == 0) --i;
  // Before the loops, i names the longest length still used, up to 16. Removing one code there
  // drops the reserved symbol's all-ones code.
  tbits[i] = static_cast<int16_t>(tbits[i] - 1);

  for (int k = 0; k < MAX_HUFFCODESIZE; ++k) bits[k] = static_cast<uint8_t>(tbits[k]);
  std::free(tbits);
  return 0;
}

int sort_code_sizes(uint8_t** ohuffvalues, const int32_t* codesize) {
  auto* huffvalues = static_cast<uint8_t*>(std::calloc(MAX_HUFFCOUNTS, 1));
  if (huffvalues == nullptr) {
    std::fprintf(stderr, "ERROR : sort_code_sizes : calloc : value\n");
    return -2;
  }
  // Symbols are listed by increasing unlimited length, ties by symbol number. The k-th symbol here
  // is paired with the k-th size that build_huffsizes lists.
  int k = 0;
  for (int size = 1; size <= MAX_HUFFCODESIZE; ++size) {
    for (int s = 0; s < HUFF_RESERVED_SYMBOL; ++s) {
      if (codesize[s] == size) huffvalues[k++] = static_cast<uint8_t>(s);
    }
  }
  *ohuffvalues = huffvalues;
  return 0;
}

int build_huffsizes(HuffmanCodeEntry** ohuffcode_table, int* on, const uint8_t* huffbits) {
  int total = 0;
  for (int i = 0; i < MAX_HUFFBITS; ++i) total += huffbits[i];
  // Room for every stream table (at most 257 codes) and the closing entry;
  // counts that claim more still get an entry each.
  const int entries = total + 1 > MAX_HUFFCOUNTS + 1 ? total + 1 : MAX_HUFFCOUNTS + 1;
  auto* table =
      static_cast<HuffmanCodeEntry*>(std::calloc(static_cast<size_t>(entries), sizeof(HuffmanCodeEntry)));
  if (table == nullptr) {
    std::fprintf(stderr, "ERROR : build_huffsizes : calloc : huffcode_table\n");
    return -2;
  }
  int k = 0;
  for (int size = 1; size <= MAX_HUFFBITS; ++size) {
    for (int c = 0; c < huffbits[size - 1]; ++c) table[k++].size = static_cast<int16_t>(size);
  }
  // The size-0 entry after the last code marks the end for assign_huffcodes.
  table[k].size = 0;
  *ohuffcode_table = table;
  *on = k;
  return 0;
}

// Assigns canonical codes. Each code is the previous one plus one, and the value doubles for each
// step up in length. For sizes 2, 2, 3, 3 the codes are 00, 01, 100, 101.
void assign_huffcodes(HuffmanCodeEntry* huffcode_table) {
  int k = 0;
  uint32_t code = 0;
  int16_t size = huffcode_table[0].size;
  // An empty table (first size 0) gets no codes.
  if (size == 0) return;
  for (;;) {
    do {
      huffcode_table[k].code = code;
      ++code;
      ++k;
    } while (huffcode_table[k].size == size);
    if (huffcode_table[k].size == 0) return;
    do {
      code <<= 1;
      ++size;
    } while (huffcode_table[k].size != size);
  }
}

int check_all_ones_codes(const HuffmanCodeEntry* huffcode_table, int n) {
  for (int i = 0; i < n; ++i) {
    // For example, a 3-bit code of 111 matches ones = 7.
    const uint32_t ones = (uint32_t{1} << huffcode_table[i].size) - 1;
    if (huffcode_table[i].code == ones) return -1;
  }
  return 0;
}

int build_huffcode_table(HuffmanCodeEntry** onew_table, const uint8_t* huffvalues,
                         const HuffmanCodeEntry* huffcode_table, int n) {
  // The table is indexed by symbol. Symbols that have no code keep size 0 and code 0 from calloc.
  auto* table = static_cast<HuffmanCodeEntry*>(std::calloc(HUFF_SYMBOLS, sizeof(HuffmanCodeEntry)));
  if (table == nullptr) {
    std::fprintf(stderr, "ERROR : build_huffcode_table : calloc : new_huffcode_table\n");
    return -2;
  }
  for (int i = 0; i < n; ++i) {
    table[huffvalues[i]].size = huffcode_table[i].size;
    table[huffvalues[i]].code = huffcode_table[i].code;
  }
  *onew_table = table;
  return 0;
}

int build_block_huffman_table(HuffmanCodeEntry** ohuffcode_table, uint8_t** obits,
                              uint8_t** ohuffvalues, const int16_t* values,
                              const int32_t* block_lengths, int block_count) {
  int32_t* counts = nullptr;
  // The first block's counts, reserved counter included, are the running total that the other
  // blocks are added into.
  int ret = count_block(&counts, values, block_lengths[0]);
  if (ret) return ret;
  const int16_t* next = values + block_lengths[0];
  for (int b = 1; b < block_count; ++b) {
    int32_t* more = nullptr;
    ret = count_block(&more, next, block_lengths[b]);
    if (ret) {
      std::free(counts);
      return ret;
    }
    // The reserved symbol stays counted once.
    for (int s = 0; s < HUFF_RESERVED_SYMBOL; ++s) counts[s] += more[s];
    std::free(more);
    next += block_lengths[b];
  }

  int32_t* codesize = nullptr;
  ret = find_huff_sizes(&codesize, counts);
  // find_huff_sizes merges the counts in place, so they are of no further use and are freed at
  // once.
  std::free(counts);
  if (ret) return ret;

  uint8_t* bits = nullptr;
  int adjust = 0;
  ret = find_num_huff_sizes(&bits, &adjust, codesize);
  if (ret) {
    std::free(codesize);
    return ret;
  }
  if (adjust) {
    ret = sort_huffbits(bits);
    if (ret) {
      std::free(bits);
      std::free(codesize);
      return ret;
    }
  }

  uint8_t* huffvalues = nullptr;
  ret = sort_code_sizes(&huffvalues, codesize);
  std::free(codesize);
  if (ret) {
    std::free(bits);
    return ret;
  }

  HuffmanCodeEntry* huffcode_table = nullptr;
  int n = 0;
  ret = build_huffsizes(&huffcode_table, &n, bits);
  if (ret) {
    std::free(huffvalues);
    std::free(bits);
    return ret;
  }
  assign_huffcodes(huffcode_table);

  // The reserved code held the all-ones place of the longest length so that no real symbol would
  // get one. If a real symbol still has an all-ones code, the encoder stops with -1.
  if (check_all_ones_codes(huffcode_table, n)) {
    std::fprintf(stderr, "ERROR: This huffcode warning is an error ");
    std::fprintf(stderr, "for the encoder.\n");
    std::free(huffcode_table);
    std::free(huffvalues);
    std::free(bits);
    return -1;
  }

  HuffmanCodeEntry* code_table = nullptr;
  ret = build_huffcode_table(&code_table, huffvalues, huffcode_table, n);
  // The table in code order is only an intermediate step. The caller gets the table indexed by
  // symbol.
  std::free(huffcode_table);
  if (ret) {
    std::free(huffvalues);
    std::free(bits);
    return ret;
  }
  *ohuffcode_table = code_table;
  *obits = bits;
  *ohuffvalues = huffvalues;
  return 0;
}

void build_decode_bounds(int32_t* first_code, int32_t* first_value, int32_t* last_code,
                         const HuffmanCodeEntry* huffcode_table, const uint8_t* huffbits) {
  // Entry 0 stays unused, because the arrays are indexed by code length 1 to 16.
  for (int i = 0; i <= MAX_HUFFBITS; ++i) first_code[i] = first_value[i] = last_code[i] = 0;
  int k = 0;
  for (int size = 1; size <= MAX_HUFFBITS; ++size) {
    const int c = huffbits[size - 1];
    if (c == 0) {
      // -1 marks a length with no codes. It is below every code value.
      last_code[size] = -1;
      continue;
    }
    // Example: lengths 2 and 3 with two codes each give first_code[2]=0, last_code[2]=1 and
    // first_value[2]=0. They also give first_code[3]=4, last_code[3]=5 and first_value[3]=2.
    first_value[size] = k;
    first_code[size] = static_cast<int32_t>(huffcode_table[k].code);
    k += c - 1;
    last_code[size] = static_cast<int32_t>(huffcode_table[k].code);
    ++k;
  }
}

int putc_dht_table(int table_id, const uint8_t* huffbits, const uint8_t* huffvalues,
                   uint8_t* buffer, int32_t alloc, int32_t* length) {
  int n = 0;
  for (int i = 0; i < MAX_HUFFBITS; ++i) n += huffbits[i];

  int ret = putc_uint16(DHT_WSQ, buffer, alloc, length);
  if (ret) return ret;
  // Length field, table id and 16 counts, then the symbols.
  ret = putc_uint16(static_cast<uint16_t>(3 + MAX_HUFFBITS + n), buffer, alloc, length);
  if (ret) return ret;
  ret = putc_byte(static_cast<uint8_t>(table_id), buffer, alloc, length);
  if (ret) return ret;
  for (int i = 0; i < MAX_HUFFBITS; ++i) {
    ret = putc_byte(huffbits[i], buffer, alloc, length);
    if (ret) return ret;
  }
  for (int i = 0; i < n; ++i) {
    ret = putc_byte(huffvalues[i], buffer, alloc, length);
    if (ret) return ret;
  }
  return 0;
}

int getc_huffman_table(uint8_t* otable_id, uint8_t** ohuffbits, uint8_t** ohuffvalues,
                       const uint8_t** position, const uint8_t* end, int read_length,
                       int32_t* bytes_left) {
  if (read_length) {
    uint16_t segment_length;
    const int ret = getc_uint16(&segment_length, position, end);
    if (ret) return ret;
    *bytes_left = segment_length - 2;
  }
  // With `read_length` unset, this continues within the same segment. Zero bytes left there means
  // no further table.
  if (*bytes_left <= 0) {
    std::fprintf(stderr, "ERROR : getc_huffman_table : ");
    std::fprintf(stderr, "no huffman table bytes remaining\n");
    return -2;
  }

  uint8_t table_id;
  int ret = getc_byte(&table_id, position, end);
  if (ret) return ret;
  *bytes_left -= 1;

  auto* huffbits = static_cast<uint8_t*>(std::calloc(MAX_HUFFBITS, 1));
  if (huffbits == nullptr) {
    std::fprintf(stderr, "ERROR : getc_huffman_table : calloc : huffbits\n");
    return -3;
  }
  int n = 0;
  for (int i = 0; i < MAX_HUFFBITS; ++i) {
    ret = getc_byte(&huffbits[i], position, end);
    if (ret) {
      std::free(huffbits);
      return ret;
    }
    n += huffbits[i];
  }
  *bytes_left -= MAX_HUFFBITS;

  // The check comes before any symbols are read, because `huffvalues` only has room for
  // MAX_HUFFCOUNTS of them.
  if (n > MAX_HUFFCOUNTS) {
    std::fprintf(stderr, "ERROR : getc_huffman_table : ");
    std::fprintf(stderr, "num_hufvals (%d) is larger", n);
    std::fprintf(stderr, "than MAX_HUFFCOUNTS (%d)\n", MAX_HUFFCOUNTS);
    std::free(huffbits);
    return -4;
  }

  auto* huffvalues = static_cast<uint8_t*>(std::calloc(MAX_HUFFCOUNTS, 1));
  if (huffvalues == nullptr) {
    std::fprintf(stderr, "ERROR : getc_huffman_table : calloc : huffvalues\n");
    std::free(huffbits);
    return -5;
  }
  for (int i = 0; i < n; ++i) {
    ret = getc_byte(&huffvalues[i], position, end);
    if (ret) {
      std::free(huffvalues);
      std::free(huffbits);
      return ret;
    }
  }
  *bytes_left -= n;

  *otable_id = table_id;
  *ohuffbits = huffbits;
  *ohuffvalues = huffvalues;
  return 0;
}

namespace {

// Table ids name one of the slots; a larger id has nowhere to go.
int check_table_id(uint8_t table_id) {
  if (table_id < HUFF_TABLE_SLOTS) return 0;
  std::fprintf(stderr, "ERROR : getc_huffman_table_wsq : ");
  std::fprintf(stderr, "huffman table ID = %d out of range\n", table_id);
  return -6;
}

void store_table(uint8_t table_id, const uint8_t* huffbits, const uint8_t* huffvalues) {
  HuffmanTableSlot& slot = huffman_tables[table_id];
  // Whole arrays are copied into the slot, so the slot keeps its own copy and the heap arrays can
  // be freed right after.
  std::memcpy(slot.huffbits, huffbits, MAX_HUFFBITS);
  std::memcpy(slot.huffvalues, huffvalues, MAX_HUFFCOUNTS);
  slot.defined = 1;
}

}  // namespace

int getc_huffman_table_wsq(const uint8_t** position, const uint8_t* end) {
  uint8_t table_id;
  uint8_t* huffbits = nullptr;
  uint8_t* huffvalues = nullptr;
  int32_t bytes_left = 0;

  // The first table of a segment replaces whatever its slot held.
  int ret = getc_huffman_table(&table_id, &huffbits, &huffvalues, position, end, 1, &bytes_left);
  if (ret) return ret;
  ret = check_table_id(table_id);
  if (ret == 0) store_table(table_id, huffbits, huffvalues);
  // The read arrays are freed whether or not they were stored. The slot holds a copy.
  std::free(huffvalues);
  std::free(huffbits);
  if (ret) return ret;

  // The remaining tables of the segment follow one another with no length field of their own. Any
  // of them whose slot is already defined makes the whole segment fail with -2.
  while (bytes_left != 0) {
    ret = getc_huffman_table(&table_id, &huffbits, &huffvalues, position, end, 0, &bytes_left);
    if (ret) return ret;
    ret = check_table_id(table_id);
    if (ret == 0 && huffman_tables[table_id].defined) {
      std::fprintf(stderr, "ERROR : getc_huffman_table_wsq : ");
      std::fprintf(stderr, "huffman table ID = %d already defined\n", table_id);
      ret = -2;
    }
    if (ret == 0) store_table(table_id, huffbits, huffvalues);
    std::free(huffvalues);
    std::free(huffbits);
    if (ret) return ret;
  }
  return 0;
}
