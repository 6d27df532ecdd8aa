// Process-wide records of the WSQ codec (see state.h).
#include "wsq/state.h"

FrameHeader frame_header;

WaveletNode wavelet_tree[WAVELET_NODES];
SubbandNode subband_tree[SUBBAND_COUNT];

QuantizerParams quantizer_params;

QuantTable quant_table;

TransformTable transform_table;

HuffmanTableSlot huffman_tables[HUFF_TABLE_SLOTS];

uint8_t bitreader_byte;
uint8_t bitreader_byte2;
