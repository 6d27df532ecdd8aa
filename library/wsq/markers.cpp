// WSQ markers and the SOF, SOB, DQT and COM segments.
#include "wsq/markers.h"

#include <cstdio>
#include <cstdlib>

#include "wsq/bytes.h"
#include "wsq/state.h"

namespace {

// The length counts its own two bytes, so 17 is 2 for the length, 1 each for black and white, 2
// each for height and width, 3 each for the two scaled numbers, 1 for the encoder number and 2 for
// the software number.
constexpr uint16_t kSofLength = 17;
// Two bytes of length plus the one-byte table id.
constexpr uint16_t kSobLength = 3;
// 2 bytes of length, 3 for the bin centre, then 64 subbands times two scaled numbers of 3 bytes
// each, or 384, for a total of 389.
constexpr uint16_t kDqtLength = 389;

// The bin centre is the constant 0.44, always written as 44 / 10^2.
constexpr uint8_t kBinCentreScale = 2;
// The decoder reads this pair back into quant_table.bin_centre, which unquantize subtracts from
// every nonzero bin.
constexpr uint16_t kBinCentreRaw = 44;

// Written as the last two fields of every SOF segment; getc_frame_header reads them into the
// header without comparing them with these values.
constexpr uint8_t kEncoderNumber = 2;
constexpr uint16_t kSoftwareNumber = 10310;

// These are the four segments that may come before SOF or SOB. SOI, EOI, SOF and SOB are not among
// them, and neither is the unnamed 0xFFA7.
bool is_table_or_com(uint16_t m) { return m == DTT_WSQ || m == DQT_WSQ || m == DHT_WSQ || m == COM_WSQ; }

// Writes an unsigned scaled number already split by encode_scaled.
int32_t putc_scaled16(uint8_t scale, uint32_t raw, unsigned char* buffer, int32_t alloc,
                      int32_t* length) {
  // The layout is one scale byte, then the raw value as 16 bits. The raw value is narrowed, so
  // callers pass either a pair from encode_scaled with SCALED_LIMIT_16 or the constant 44.
  int32_t ret = putc_byte(scale, buffer, alloc, length);
  if (ret != 0) return ret;
  return putc_uint16(static_cast<uint16_t>(raw), buffer, alloc, length);
}

// Reads the same three-byte layout back. *value is written only when both reads succeed.
int32_t getc_scaled16(float* value, const unsigned char** position, const unsigned char* end) {
  uint8_t scale;
  uint16_t raw;
  int32_t ret = getc_byte(&scale, position, end);
  if (ret != 0) return ret;
  ret = getc_uint16(&raw, position, end);
  if (ret != 0) return ret;
  *value = decode_scaled(scale, raw);
  return 0;
}

}  // namespace

int32_t getc_marker_wsq(uint16_t* marker, uint16_t marker_class, const unsigned char** position,
                        const unsigned char* end) {
  uint16_t m;
  // These two bytes are consumed before the class is checked, so a rejected marker still moves the
  // position.
  const int32_t ret = getc_uint16(&m, position, end);
  if (ret != 0) return ret;

  switch (marker_class) {
    // SOI_ONLY accepts exactly 0xFFA0 and nothing else.
    case SOI_ONLY:
      if (m != SOI_WSQ) {
        std::fprintf(stderr, "ERROR : getc_marker_wsq : No SOI marker. {%04X}\n", m);
        return -88;
      }
      break;
    case TABLES_OR_SOF:
      if (!is_table_or_com(m) && m != SOF_WSQ) {
        std::fprintf(stderr, "ERROR : getc_marker_wsq : No SOF, Table, or comment markers.\n");
        return -89;
      }
      break;
    case TABLES_OR_SOB:
      if (!is_table_or_com(m) && m != SOB_WSQ) {
        std::fprintf(stderr, "ERROR : getc_marker_wsq : No SOB, Table, or comment markers.{%04X}\n",
                     m);
        return -90;
      }
      break;
    case ANY_MARKER:
      // Two checks run in turn. For example, 0x00A0 fails here with -91, 0xFFB0 fails the range
      // check below with -92, and 0xFFA7 passes both.
      if ((m & 0xFF00) != 0xFF00) {
        std::fprintf(stderr, "ERROR : getc_marker_wsq : no marker found {%04X}\n", m);
        return -91;
      }
      if (m < SOI_WSQ || m > COM_WSQ) {
        std::fprintf(stderr, "ERROR : getc_marker_wsq : {%04X} not a valid marker\n", m);
        return -92;
      }
      break;
    // A class other than the four named ones lands here. The message prints the marker read, not
    // the class.
    default:
      std::fprintf(stderr, "ERROR : getc_marker_wsq : Invalid marker -> {%4X}\n", m);
      return -93;
  }
  *marker = m;
  return 0;
}

int32_t getc_comment(char** comment, const unsigned char** position, const unsigned char* end) {
  uint16_t seg_len;
  int32_t ret = getc_uint16(&seg_len, position, end);
  if (ret != 0) return ret;
  // The length counts its own two bytes; a smaller one claims a negative text.
  if (seg_len < 2) {
    std::fprintf(stderr, "ERROR : getc_comment : invalid segment length : %d\n", seg_len);
    return -3;
  }
  // For example, a length of 7 leaves 5 bytes of text, and a length of 2 gives an empty text.
  const int32_t n = seg_len - 2;
  // calloc zero-fills the buffer, so the extra byte is always the terminator, even when the
  // stream's text holds no zero byte.
  auto* text = static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
  if (text == nullptr) {
    std::fprintf(stderr, "ERROR : getc_comment : malloc : comment\n");
    return -2;
  }
  // If the read fails, the buffer is released and *comment is left untouched.
  ret = getc_bytes(reinterpret_cast<unsigned char*>(text), n, position, end);
  if (ret != 0) {
    std::free(text);
    return ret;
  }
  *comment = text;
  return 0;
}

int32_t putc_frame_header(int32_t width, int32_t height, float m_shift, float r_scale,
                          unsigned char* buffer, int32_t alloc, int32_t* length) {
  int32_t ret;
  // Each writer appends at *length. The first failing writer's code is returned, and nothing after
  // it is written.
  if ((ret = putc_uint16(SOF_WSQ, buffer, alloc, length)) != 0) return ret;
  if ((ret = putc_uint16(kSofLength, buffer, alloc, length)) != 0) return ret;
  if ((ret = putc_byte(0, buffer, alloc, length)) != 0) return ret;    // black
  if ((ret = putc_byte(255, buffer, alloc, length)) != 0) return ret;  // white
  // Height comes before width, the same order in which getc_frame_header reads them.
  if ((ret = putc_uint16(static_cast<uint16_t>(height), buffer, alloc, length)) != 0) return ret;
  if ((ret = putc_uint16(static_cast<uint16_t>(width), buffer, alloc, length)) != 0) return ret;

  // The encoder's values lie within 0..255, far below the 16-bit raw
  // limit; any other value fails rather than being written as 0.
  const struct {
    const char* name;
    float value;
    int32_t code;
  } values[] = {{"m_shift", m_shift, -84}, {"r_scale", r_scale, -85}};
  for (const auto& v : values) {
    uint8_t scale = 0;
    uint32_t raw = 0;
    // m_shift is written before r_scale is tried, so a failing r_scale leaves m_shift's three
    // bytes already written.
    if (encode_scaled(&scale, &raw, v.value, SCALED_LIMIT_16) != 0) {
      std::fprintf(stderr, "ERROR : putc_frame_header : %s %g cannot be written as a scaled number\n",
                   v.name, static_cast<double>(v.value));
      return v.code;
    }
    if ((ret = putc_scaled16(scale, raw, buffer, alloc, length)) != 0) return ret;
  }

  if ((ret = putc_byte(kEncoderNumber, buffer, alloc, length)) != 0) return ret;
  return putc_uint16(kSoftwareNumber, buffer, alloc, length);
}

int32_t getc_frame_header(FrameHeader* header, const unsigned char** position,
                          const unsigned char* end) {
  uint16_t seg_len;  // not checked: the body has a fixed layout
  int32_t ret;
  if ((ret = getc_uint16(&seg_len, position, end)) != 0) return ret;
  // The fields are filled in stream order. If a read fails, the fields before it have already been
  // overwritten.
  if ((ret = getc_byte(&header->black, position, end)) != 0) return ret;
  if ((ret = getc_byte(&header->white, position, end)) != 0) return ret;
  if ((ret = getc_uint16(&header->height, position, end)) != 0) return ret;
  if ((ret = getc_uint16(&header->width, position, end)) != 0) return ret;
  if ((ret = getc_scaled16(&header->m_shift, position, end)) != 0) return ret;
  if ((ret = getc_scaled16(&header->r_scale, position, end)) != 0) return ret;
  if ((ret = getc_byte(&header->encoder, position, end)) != 0) return ret;
  return getc_uint16(&header->software, position, end);
}

int32_t putc_sob_header(uint8_t table_id, unsigned char* buffer, int32_t alloc, int32_t* length) {
  int32_t ret;
  if ((ret = putc_uint16(SOB_WSQ, buffer, alloc, length)) != 0) return ret;
  if ((ret = putc_uint16(kSobLength, buffer, alloc, length)) != 0) return ret;
  // The table id is the segment's only body byte.
  return putc_byte(table_id, buffer, alloc, length);
}

int32_t getc_sob_header(uint8_t* table_id, const unsigned char** position,
                        const unsigned char* end) {
  uint16_t seg_len;  // not checked
  const int32_t ret = getc_uint16(&seg_len, position, end);
  if (ret != 0) return ret;
  // The length is skipped because the body is always the single table-id byte.
  return getc_byte(table_id, position, end);
}

int32_t putc_quantization_table(const QuantizerParams* params, unsigned char* buffer,
                                int32_t alloc, int32_t* length) {
  int32_t ret;
  if ((ret = putc_uint16(DQT_WSQ, buffer, alloc, length)) != 0) return ret;
  if ((ret = putc_uint16(kDqtLength, buffer, alloc, length)) != 0) return ret;
  if ((ret = putc_scaled16(kBinCentreScale, kBinCentreRaw, buffer, alloc, length)) != 0)
    return ret;

  // Exactly 64 pairs are written, matching the 384 bytes counted in kDqtLength.
  for (int k = 0; k < SUBBAND_COUNT; ++k) {
    uint8_t q_scale = 0, z_scale = 0;
    uint32_t q_raw = 0, z_raw = 0;
    // Uncoded subbands carry zeros, whatever their zero-bin width.
    if (k < CODED_SUBBANDS && params->q[k] != 0.0f) {
      if (encode_scaled(&q_scale, &q_raw, params->q[k], SCALED_LIMIT_16) != 0) {
        std::fprintf(stderr, "ERROR : putc_quantization_table : Q[%d] to high at %f\n", k,
                     static_cast<double>(params->q[k]));
        return -86;
      }
      if (encode_scaled(&z_scale, &z_raw, params->z[k], SCALED_LIMIT_16) != 0) {
        std::fprintf(stderr, "ERROR : putc_quantization_table : Z[%d] to high at %f\n", k,
                     static_cast<double>(params->z[k]));
        return -87;
      }
    }
    // When a subband is skipped, both scales and both raw values stay 0, so its pair is written as
    // six zero bytes.
    if ((ret = putc_scaled16(q_scale, q_raw, buffer, alloc, length)) != 0) return ret;
    if ((ret = putc_scaled16(z_scale, z_raw, buffer, alloc, length)) != 0) return ret;
  }
  return 0;
}

int32_t getc_dqt_table(const unsigned char** position, const unsigned char* end) {
  uint16_t seg_len;  // not compared with 389: the body has a fixed layout
  int32_t ret;
  if ((ret = getc_uint16(&seg_len, position, end)) != 0) return ret;
  // The reads write straight into the process-wide quant_table, field by field.
  if ((ret = getc_scaled16(&quant_table.bin_centre, position, end)) != 0) return ret;
  for (int k = 0; k < SUBBAND_COUNT; ++k) {
    if ((ret = getc_scaled16(&quant_table.q[k], position, end)) != 0) return ret;
    if ((ret = getc_scaled16(&quant_table.z[k], position, end)) != 0) return ret;
  }
  // This is set only after all 64 pairs have been read. unquantize refuses to run until it is 1.
  quant_table.defined = 1;
  return 0;
}
