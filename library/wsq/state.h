// Process-wide records of the WSQ codec. They live as long as the process,
// are rebuilt or refilled by every encode and decode, and are not locked:
// calls into the codec must not overlap.
#pragma once

#include "wsq/huffman_records.h"
#include "wsq/markers.h"
#include "wsq/quant_records.h"
#include "wsq/transform_table.h"
#include "wsq/trees.h"

// Values of the last SOF segment read (decoder).
extern FrameHeader frame_header;

// Geometry for the image most recently encoded or decoded.
extern WaveletNode wavelet_tree[WAVELET_NODES];
extern SubbandNode subband_tree[SUBBAND_COUNT];

// Encoder's quantizer parameters.
extern QuantizerParams quantizer_params;

// Decoder's quantization table, filled by getc_dqt_table.
extern QuantTable quant_table;

// Decoder's synthesis filters, filled by getc_transform_table; the decoder
// releases the arrays before every decode returns.
extern TransformTable transform_table;

// Decoder's Huffman tables by table id, filled by DHT segments.
extern HuffmanTableSlot huffman_tables[HUFF_TABLE_SLOTS];

// Bit reader of the entropy decoder: the current byte (only its bits not yet
// handed out are read) and the byte that followed an FF.
extern uint8_t bitreader_byte;
extern uint8_t bitreader_byte2;
