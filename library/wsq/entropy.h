// Entropy-coded data of the blocks: packing codes with byte stuffing on the
// encoder's side; the bit reader, symbol decoding and the walk over all
// blocks up to EOI on the decoder's side.
#pragma once
#include <cstdint>

#include "wsq/huffman_records.h"

// Bit writer of one compress_block call.
struct BitWriter {
  uint8_t* buffer;
  int32_t alloc;
  int32_t length;    // bytes written, stuffed zeros included
  uint8_t byte;      // byte being filled, from its most significant bit
  int32_t free_bits; // free positions of `byte`; 8 when empty
};

// Codes n values into `buffer` from its first byte with a code table made by
// build_block_huffman_table; `length` receives the bytes written. 0 or -32.
int compress_block(uint8_t* buffer, int32_t alloc, int32_t* length, const int16_t* values,
                   int32_t n, const HuffmanCodeEntry* code_table);
// Appends the low `size` bits of `code`, most significant first. 0 or -32.
int put_code_bits(int size, uint32_t code, BitWriter* writer);

// Reads n bits (1-16) into `bits`. A one-bit read that meets a marker hands
// it out in `marker` instead (0 otherwise). 0, -39 or -41.
int getc_nextbits_wsq(uint16_t* bits, uint16_t* marker, const uint8_t** position,
                      const uint8_t* end, int32_t* bits_left, int n);
// One symbol (0-255), or -1 with `marker` when the coded data end.
int decode_huffman_symbol(int* symbol, const int32_t* first_code, const int32_t* last_code,
                          const int32_t* first_value, const uint8_t* huffvalues,
                          const uint8_t** position, const uint8_t* end, int32_t* bits_left,
                          uint16_t* marker);
// Decodes every block up to EOI into `values` (room for the frame's width x
// height values), reading the table segments between blocks. The position
// stands after the frame header on entry and after EOI on success.
int huffman_decode_data_mem(int16_t* values, const uint8_t** position, const uint8_t* end);
