// WSQ markers and the SOF, SOB, DQT and COM segments.
#pragma once
#include <cstdint>

#include "wsq/quant_records.h"

constexpr uint16_t SOI_WSQ = 0xFFA0;
constexpr uint16_t EOI_WSQ = 0xFFA1;
constexpr uint16_t SOF_WSQ = 0xFFA2;
constexpr uint16_t SOB_WSQ = 0xFFA3;
constexpr uint16_t DTT_WSQ = 0xFFA4;
constexpr uint16_t DQT_WSQ = 0xFFA5;
constexpr uint16_t DHT_WSQ = 0xFFA6;
constexpr uint16_t COM_WSQ = 0xFFA8;

// Which markers getc_marker_wsq accepts. Passed as a 16-bit code, so that a
// caller may pass any value (anything else fails with -93).
enum MarkerClass : uint16_t {
  SOI_ONLY = 0xFFA0,       // SOI
  TABLES_OR_SOF = 2,       // DTT, DQT, DHT, SOF, COM
  TABLES_OR_SOB = 4,       // DTT, DQT, DHT, SOB, COM
  ANY_MARKER = 0xFFFF,     // FFA0 to FFA8
};

struct FrameHeader {
  uint8_t black;
  uint8_t white;
  uint16_t width;
  uint16_t height;
  float m_shift;  // mean that the encoder subtracted
  float r_scale;  // divisor that the encoder applied after the shift
  uint8_t encoder;
  uint16_t software;
};

// Reads one marker and checks it against `marker_class`; the marker is
// consumed either way but handed out only when accepted.
int32_t getc_marker_wsq(uint16_t* marker, uint16_t marker_class, const unsigned char** position,
                        const unsigned char* end);

// Reads a COM segment (after its marker) into a new zero-terminated text
// that the caller releases with free().
int32_t getc_comment(char** comment, const unsigned char** position, const unsigned char* end);

// Writes the SOF marker and segment. Besides the writers' codes: -84 or -85
// when m_shift or r_scale is no unsigned scaled number (negative, not below
// 65535, or not a number), before that value's bytes.
int32_t putc_frame_header(int32_t width, int32_t height, float m_shift, float r_scale,
                          unsigned char* buffer, int32_t alloc, int32_t* length);
int32_t getc_frame_header(FrameHeader* header, const unsigned char** position,
                          const unsigned char* end);

int32_t putc_sob_header(uint8_t table_id, unsigned char* buffer, int32_t alloc, int32_t* length);
int32_t getc_sob_header(uint8_t* table_id, const unsigned char** position,
                        const unsigned char* end);

// Writes `q` and `z` of `params` as a DQT segment.
int32_t putc_quantization_table(const QuantizerParams* params, unsigned char* buffer,
                                int32_t alloc, int32_t* length);
// Reads a DQT segment (after its marker) into `quant_table`.
int32_t getc_dqt_table(const unsigned char** position, const unsigned char* end);
