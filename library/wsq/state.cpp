// Process-wide records of the WSQ codec (see state.h).
#include "wsq/state.h"

FrameHeader frame_header;

WaveletNode wavelet_tree[WAVELET_NODES];
SubbandNode subband_tree[SUBBAND_COUNT];

QuantizerParams quantizer_params;

QuantTable quant_table;

TransformTable transform_table;
