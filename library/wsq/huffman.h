// Huffman tables of the coded blocks: counting a block's symbols, building a
// canonical code limited to 16 bits, the DHT segment writer and reader, and
// the per-length bounds that the decoder walks.
#pragma once
#include <cstdint>

#include "wsq/huffman_records.h"

// Arrays handed out here come from the runtime heap; the caller frees them.

// New `counts` (HUFF_SYMBOLS counters) of one block; counter 256 is 1.
int count_block(int32_t** ocounts, const int16_t* values, int32_t n);

// One table from `block_count` adjacent blocks starting at `values`. Hands
// out the code table (HUFF_SYMBOLS entries by symbol), `bits` (MAX_HUFFCODESIZE
// counts by length; the first 16 are the table's huffbits, the rest 0) and
// `huffvalues` (MAX_HUFFCOUNTS symbols in code order).
int build_block_huffman_table(HuffmanCodeEntry** ohuffcode_table, uint8_t** obits,
                              uint8_t** ohuffvalues, const int16_t* values,
                              const int32_t* block_lengths, int block_count);

// Unlimited code lengths by symbol; merges `counts` in place.
int find_huff_sizes(int32_t** ocodesize, int32_t* counts);
// The two symbols merged next (-1 when absent): lowest count first, the
// higher symbol first among equal counts.
void find_two_least_freq(const int32_t* counts, int32_t* first, int32_t* second);
// Histogram of the lengths of symbols 0-255; `adjust` set when one exceeds 16.
int find_num_huff_sizes(uint8_t** obits, int* adjust, const int32_t* codesize);
// Limits the histogram to 16 bits in place and removes the reserved code.
int sort_huffbits(uint8_t* bits);
int sort_code_sizes(uint8_t** ohuffvalues, const int32_t* codesize);
// Code sizes in code order from the 16 counts, closed by a size-0 entry.
int build_huffsizes(HuffmanCodeEntry** ohuffcode_table, int* on, const uint8_t* huffbits);
void assign_huffcodes(HuffmanCodeEntry* huffcode_table);
// -1 when one of the n codes consists of one-bits only.
int check_all_ones_codes(const HuffmanCodeEntry* huffcode_table, int n);
int build_huffcode_table(HuffmanCodeEntry** onew_table, const uint8_t* huffvalues,
                         const HuffmanCodeEntry* huffcode_table, int n);

// Arrays of MAX_HUFFBITS + 1 entries indexed by code length 1-16.
void build_decode_bounds(int32_t* first_code, int32_t* first_value, int32_t* last_code,
                         const HuffmanCodeEntry* huffcode_table, const uint8_t* huffbits);

int putc_dht_table(int table_id, const uint8_t* huffbits, const uint8_t* huffvalues,
                   uint8_t* buffer, int32_t alloc, int32_t* length);
// One table; with `read_length` set the segment length comes first and sets
// `bytes_left`. Hands out huffbits (16) and huffvalues (MAX_HUFFCOUNTS, zero past n).
int getc_huffman_table(uint8_t* otable_id, uint8_t** ohuffbits, uint8_t** ohuffvalues,
                       const uint8_t** position, const uint8_t* end, int read_length,
                       int32_t* bytes_left);
// A whole DHT segment (position after its marker) into `huffman_tables`.
int getc_huffman_table_wsq(const uint8_t** position, const uint8_t* end);
