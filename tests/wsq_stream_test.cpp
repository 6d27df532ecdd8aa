// Bounded stream access, scaled numbers, markers and segments of the WSQ codec.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/failing_alloc.h"
#include "support/test_util.h"
#include "wsq/bytes.h"
#include "wsq/markers.h"
#include "wsq/state.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A reader over a byte vector.
struct Reader {
  // Declared before the cursors so it is built first: pos and end are initialised from data's
  // buffer and point into it.
  Bytes data;
  // Advanced by each getc_* call past the bytes it takes; end is one past the last byte and does
  // not move.
  const unsigned char* pos;
  const unsigned char* end;
  explicit Reader(Bytes d) : data(std::move(d)), pos(data.data()), end(data.data() + data.size()) {}
  // Bytes taken so far, counted from the start of data; the tests use it to check that a failed
  // read took nothing.
  ptrdiff_t consumed() const { return pos - data.data(); }
};

// A writer into a buffer of fixed capacity.
struct Writer {
  // Holds cap plus four bytes preset to 0xEE, so any write past alloc would show in those extra
  // bytes.
  Bytes buf;
  // Capacity passed to the putc_* calls; length is how many bytes they have written, and the tests
  // check it is unchanged after a refused write.
  int32_t alloc;
  int32_t length = 0;
  explicit Writer(int32_t cap) : buf(static_cast<size_t>(cap) + 4, 0xEE), alloc(cap) {}
  // Returns only the first length bytes, leaving out unwritten space and the four extra bytes.
  Bytes written() const { return Bytes(buf.begin(), buf.begin() + length); }
};

// ---- readers ----

TEST(StreamRead, TwoBytesLeftThenEnd) {
  Reader r({0xFF, 0xA0});
  uint16_t v = 0;
  // The two bytes are read big-endian, 0xFF then 0xA0 giving 0xFFA0, which leaves pos at end.
  ASSERT_EQ(getc_uint16(&v, &r.pos, r.end), 0);
  EXPECT_EQ(v, 0xFFA0);
  EXPECT_EQ(r.pos, r.end);

  unsigned char b = 7;
  CaptureStderr();
  // At end the single-byte reader returns -39 and leaves its output as it was; getc_uint16 reads
  // through getc_bytes, so its code is -40 and the message names getc_bytes.
  EXPECT_EQ(getc_byte(&b, &r.pos, r.end), -39);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : getc_byte : premature End Of Buffer\n");
  EXPECT_EQ(b, 7);
  CaptureStderr();
  EXPECT_EQ(getc_uint16(&v, &r.pos, r.end), -40);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : getc_bytes : premature End Of Buffer\n");
  EXPECT_EQ(v, 0xFFA0);
  EXPECT_EQ(r.pos, r.end);
}

TEST(StreamRead, ShortReadConsumesNothing) {
  Reader r({0x12, 0x34, 0x56});
  uint32_t v32 = 99;
  CaptureStderr();
  // Four bytes are wanted but three remain: the whole read is refused, v32 keeps 99 and pos does
  // not move.
  EXPECT_EQ(getc_uint32(&v32, &r.pos, r.end), -40);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : getc_bytes : premature End Of Buffer\n");
  EXPECT_EQ(v32, 99u);
  EXPECT_EQ(r.consumed(), 0);

  uint16_t v16 = 0;
  ASSERT_EQ(getc_uint16(&v16, &r.pos, r.end), 0);
  EXPECT_EQ(v16, 0x1234);
  CaptureStderr();
  // One byte is left after two were read: the two-byte read fails, pos stays at 2, and the last
  // byte can still be read alone.
  EXPECT_EQ(getc_uint16(&v16, &r.pos, r.end), -40);
  GetCapturedStderr();
  EXPECT_EQ(r.consumed(), 2);
  unsigned char b = 0;
  ASSERT_EQ(getc_byte(&b, &r.pos, r.end), 0);
  EXPECT_EQ(b, 0x56);
}

TEST(StreamRead, ByteCountsAtTheBounds) {
  Reader r({1, 2, 3, 4});
  unsigned char out[8] = {};
  // A negative count is refused like a request past the end.
  CaptureStderr();
  // A count of 5 is one past the four bytes; the largest int32_t count is refused the same way,
  // and none of the three moves pos or writes to out.
  EXPECT_EQ(getc_bytes(out, -1, &r.pos, r.end), -40);
  EXPECT_EQ(getc_bytes(out, 5, &r.pos, r.end), -40);
  EXPECT_EQ(getc_bytes(out, std::numeric_limits<int32_t>::max(), &r.pos, r.end), -40);
  GetCapturedStderr();
  EXPECT_EQ(r.consumed(), 0);
  EXPECT_EQ(out[0], 0);

  ASSERT_EQ(getc_bytes(out, 4, &r.pos, r.end), 0);  // ends exactly at the end
  EXPECT_EQ(std::memcmp(out, r.data.data(), 4), 0);
  // Zero bytes can be read even at end.
  EXPECT_EQ(getc_bytes(out, 0, &r.pos, r.end), 0);
  EXPECT_EQ(r.pos, r.end);
}

TEST(StreamRead, BigEndianUint32) {
  Reader r({0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFE});
  uint32_t a = 0, b = 0;
  // The first byte is the most significant; 0xFFFFFFFE shows that a value with the top bit set
  // comes back as an unsigned number.
  ASSERT_EQ(getc_uint32(&a, &r.pos, r.end), 0);
  ASSERT_EQ(getc_uint32(&b, &r.pos, r.end), 0);
  EXPECT_EQ(a, 0x12345678u);
  EXPECT_EQ(b, 0xFFFFFFFEu);
}

// ---- writers ----

TEST(StreamWrite, FillExactlyThenOverflow) {
  Writer w(10);
  // Two bytes of room are left; putc_uint16 writes the high byte first and fills the buffer to
  // exactly 10.
  w.length = 8;
  ASSERT_EQ(putc_uint16(0xABCD, w.buf.data(), w.alloc, &w.length), 0);
  EXPECT_EQ(w.length, 10);
  EXPECT_EQ(w.buf[8], 0xAB);
  EXPECT_EQ(w.buf[9], 0xCD);

  CaptureStderr();
  // With the buffer full, putc_byte returns -32 and reports the request as the current length, 10;
  // buf[10] is the first extra byte and stays 0xEE.
  EXPECT_EQ(putc_byte(1, w.buf.data(), w.alloc, &w.length), -32);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR : putc_byte : buffer overlow : alloc = 10, request = 10\n");
  EXPECT_EQ(w.length, 10);
  EXPECT_EQ(w.buf[10], 0xEE);

  // Zero bytes fit even into a full buffer.
  EXPECT_EQ(putc_bytes(nullptr, 0, w.buf.data(), w.alloc, &w.length), 0);
  EXPECT_EQ(w.length, 10);

  // One byte of room for two: putc_uint16 writes through putc_bytes, so the code is -33 and the
  // request is 9 + 2 = 11; nothing is written, so buf[9] still holds 0xCD from the earlier call.
  w.length = 9;
  CaptureStderr();
  EXPECT_EQ(putc_uint16(0x1111, w.buf.data(), w.alloc, &w.length), -33);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR : putc_bytes : buffer overlow : alloc = 10, request = 11\n");
  EXPECT_EQ(w.length, 9);
  EXPECT_EQ(w.buf[9], 0xCD);
}

TEST(StreamWrite, BigEndianUint32AndByteRuns) {
  Writer w(9);
  // Four bytes of the number and five of the run fill the capacity of 9 exactly.
  ASSERT_EQ(putc_uint32(0x12345678, w.buf.data(), w.alloc, &w.length), 0);
  const unsigned char run[] = {9, 8, 7, 6, 5};
  ASSERT_EQ(putc_bytes(run, 5, w.buf.data(), w.alloc, &w.length), 0);
  EXPECT_EQ(w.written(), (Bytes{0x12, 0x34, 0x56, 0x78, 9, 8, 7, 6, 5}));

  w.length = 6;
  CaptureStderr();
  // At length 6, four more bytes would reach 10, one past 9; buf[6] keeps the 7 that the run wrote
  // there.
  EXPECT_EQ(putc_uint32(1, w.buf.data(), w.alloc, &w.length), -33);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR : putc_bytes : buffer overlow : alloc = 9, request = 10\n");
  EXPECT_EQ(w.length, 6);
  EXPECT_EQ(w.buf[6], 7);
}

TEST(StreamWrite, HugeOrNegativeCountsAreRefusedWithoutOverflow) {
  Writer w(8);
  w.length = 4;
  const unsigned char src[1] = {0};
  CaptureStderr();
  // The request in the message is 4 + 2147483647 = 2147483651, past the int32_t range, so the sum
  // is reported without wrapping.
  EXPECT_EQ(putc_bytes(src, std::numeric_limits<int32_t>::max(), w.buf.data(), w.alloc, &w.length),
            -33);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR : putc_bytes : buffer overlow : alloc = 8, request = 2147483651\n");
  CaptureStderr();
  // A count of -1 is refused with the same code, and length stays 4.
  EXPECT_EQ(putc_bytes(src, -1, w.buf.data(), w.alloc, &w.length), -33);
  GetCapturedStderr();
  EXPECT_EQ(w.length, 4);

  // A buffer of the largest capacity: the room test must not overflow.
  int32_t length = std::numeric_limits<int32_t>::max() - 1;
  CaptureStderr();
  // Here alloc is the largest int32_t and length + 2 would go past it; the call is refused with
  // -33 and length is unchanged, so nothing touches the small w.buf.
  EXPECT_EQ(putc_uint16(0, w.buf.data(), std::numeric_limits<int32_t>::max(), &length), -33);
  GetCapturedStderr();
  EXPECT_EQ(length, std::numeric_limits<int32_t>::max() - 1);
}

// A negative count is refused like a full buffer: nothing is written before
// the buffer and the count stays.
TEST(StreamWrite, NegativeCountIsRefused) {
  const unsigned char src[2] = {1, 2};
  struct Case {
    const char* what;
    int32_t length;
    // Each case wraps one writer in this shape, so one loop can call all four with the same
    // buffer, capacity and length.
    int32_t (*write)(const unsigned char*, unsigned char*, int32_t, int32_t*);
    int32_t code;
    const char* line;
  } cases[] = {
      {"putc_byte", -1, [](const unsigned char*, unsigned char* b, int32_t a, int32_t* l) {
         return putc_byte(9, b, a, l);
       }, -32, "ERROR : putc_byte : buffer overlow : alloc = 8, request = -1\n"},
      {"putc_bytes", -2, [](const unsigned char* s, unsigned char* b, int32_t a, int32_t* l) {
         return putc_bytes(s, 2, b, a, l);
       }, -33, "ERROR : putc_bytes : buffer overlow : alloc = 8, request = 0\n"},
      {"putc_uint16", -1, [](const unsigned char*, unsigned char* b, int32_t a, int32_t* l) {
         return putc_uint16(0x0102, b, a, l);
       }, -33, "ERROR : putc_bytes : buffer overlow : alloc = 8, request = 1\n"},
      {"putc_uint32", -3, [](const unsigned char*, unsigned char* b, int32_t a, int32_t* l) {
         return putc_uint32(0x01020304, b, a, l);
       }, -33, "ERROR : putc_bytes : buffer overlow : alloc = 8, request = 1\n"},
  };
  // The request in each expected line is length plus the bytes needed, e.g. putc_uint32 at -3
  // gives -3 + 4 = 1; putc_byte reports length alone, -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes guarded(16, 0xEE);  // the buffer is the upper half
    int32_t length = c.length;
    CaptureStderr();
    // Passing guarded.data() + 8 as the buffer leaves eight bytes below it, where a write at a
    // negative length would land.
    EXPECT_EQ(c.write(src, guarded.data() + 8, 8, &length), c.code);
    EXPECT_EQ(GetCapturedStderr(), c.line);
    EXPECT_EQ(length, c.length);
    // Neither half may change: each refusal happens before any byte is stored.
    EXPECT_EQ(guarded, Bytes(16, 0xEE));
  }
}

TEST(ParitySign, AlternatesFromOne) {
  // Even arguments give 1 and odd ones -1, up to the largest int32_t.
  const int32_t cases[][2] = {{0, 1}, {1, -1}, {2, 1}, {7, -1}, {1000000, 1}, {2147483647, -1}};
  for (const auto& c : cases) EXPECT_EQ(parity_sign(c[0]), c[1]) << c[0];
}

// ---- scaled numbers ----

struct ScaledCase {
  // The value to encode and the bound its raw digits must respect.
  float value;
  uint32_t limit;
  // The expected decimal places and raw digits, so that the value is raw divided by ten scale
  // times.
  int scale;
  uint32_t raw;
};

TEST(ScaledNumber, EncodeTable) {
  // The encoder takes the most decimal places whose raw it accepts: 127.5 at scale 3 would be
  // 127500, too large, so scale 2 gives 12750; 6553.5 at scale 1 would be 65535, which is not
  // taken (65535.0 is refused below), so it stays at scale 0 and rounds to 6554; 0.99609375 at
  // scale 4 is 9960.9375, rounded to 9961.
  const ScaledCase cases[] = {
      {127.5f, SCALED_LIMIT_16, 2, 12750},   {1.0f, SCALED_LIMIT_16, 4, 10000},
      {100.0f, SCALED_LIMIT_16, 2, 10000},   {0.44f, SCALED_LIMIT_16, 5, 44000},
      {65534.0f, SCALED_LIMIT_16, 0, 65534}, {6553.5f, SCALED_LIMIT_16, 0, 6554},
      {0.0f, SCALED_LIMIT_16, 0, 0},         {-0.0f, SCALED_LIMIT_16, 0, 0},
      {0.99609375f, SCALED_LIMIT_16, 4, 9961}, {1.0f, SCALED_LIMIT_32, 9, 1000000000},
      {0.0f, SCALED_LIMIT_32, 0, 0},
  };
  for (const ScaledCase& c : cases) {
    // Preset to 99 so the test sees that both outputs are written.
    uint8_t scale = 99;
    uint32_t raw = 99;
    ASSERT_EQ(encode_scaled(&scale, &raw, c.value, c.limit), 0) << c.value;
    EXPECT_EQ(scale, c.scale) << c.value << " limit " << c.limit;
    EXPECT_EQ(raw, c.raw) << c.value << " limit " << c.limit;
    EXPECT_LE(raw, c.limit);
  }
}

TEST(ScaledNumber, UnencodableValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Negative values never reach the limit; they are refused, not looped on.
  const float bad16[] = {65535.0f, 70000.0f, inf, -inf, nan, -1.0f, -1e-30f};
  for (float v : bad16) {
    // Preset to 7: a refused value returns -1 and leaves both outputs as they were.
    uint8_t scale = 7;
    uint32_t raw = 7;
    EXPECT_EQ(encode_scaled(&scale, &raw, v, SCALED_LIMIT_16), -1) << v;
    EXPECT_EQ(scale, 7);
    EXPECT_EQ(raw, 7u);
  }
  uint8_t scale;
  uint32_t raw;
  // 2^32 is past the 32-bit limit; 4294967040, the largest float below 2^32, is accepted at scale
  // 0.
  EXPECT_EQ(encode_scaled(&scale, &raw, 4294967296.0f, SCALED_LIMIT_32), -1);
  EXPECT_EQ(encode_scaled(&scale, &raw, 4294967040.0f, SCALED_LIMIT_32), 0);
  EXPECT_EQ(scale, 0);
  // The tenfold is rounded to single precision before it is divided back.
  EXPECT_EQ(raw, 4294966886u);
}

// Raw is divided by ten scale times in single precision; a third argument, when non-zero, makes
// the result negative.
TEST(ScaledNumber, Decode) {
  EXPECT_EQ(decode_scaled(2, 12750), 127.5f);
  EXPECT_EQ(decode_scaled(0, 65535), 65535.0f);
  EXPECT_EQ(decode_scaled(2, 44), 0.44f);
  // Rounded to single precision after each tenth: 2.9f / 10 is nearer
  // 0.29000002f than 0.29f, which a single division of 29 by 100 gives.
  EXPECT_EQ(decode_scaled(2, 29), 0.29000002f);
  EXPECT_NE(decode_scaled(2, 29), 0.29f);
  // 4294967295 has no float of its own and becomes 2^32.
  EXPECT_EQ(decode_scaled(0, 4294967295u), 4294967296.0f);
  // Dividing 1 by ten 255 times in single precision underflows to zero.
  EXPECT_EQ(decode_scaled(255, 1), 0.0f);
  EXPECT_EQ(decode_scaled(2, 12750, 1), -127.5f);
  EXPECT_EQ(decode_scaled(2, 12750, 2), -127.5f);  // any non-zero sign byte
  EXPECT_EQ(decode_scaled(0, 0, 0), 0.0f);
}

// Encoding then decoding must stay within a relative error of 1e-4 under the 16-bit limit and 1e-6
// under the 32-bit one, for values from 1e-20 up to 65000.
TEST(ScaledNumber, RoundTripKeepsSignificantDigits) {
  const float values[] = {0.0001234f, 0.3f, 1.2f, 3.14159f, 42.42f, 255.0f, 1234.5f, 65000.0f,
                          0.037828455f, 0.85269868f, 1e-20f};
  for (float v : values) {
    for (uint32_t limit : {SCALED_LIMIT_16, SCALED_LIMIT_32}) {
      uint8_t scale;
      uint32_t raw;
      ASSERT_EQ(encode_scaled(&scale, &raw, v, limit), 0) << v;
      const double back = decode_scaled(scale, raw);
      const double tol = limit == SCALED_LIMIT_16 ? 1e-4 : 1e-6;
      EXPECT_NEAR(back, v, std::fabs(static_cast<double>(v)) * tol) << v << " limit " << limit;
    }
  }
}

// ---- markers ----

struct MarkerCase {
  // The two bytes read as the marker, the class passed to getc_marker_wsq, and the expected code
  // and stderr text.
  unsigned char b0, b1;
  uint16_t marker_class;
  int32_t code;
  const char* message;  // empty when accepted
};

TEST(Marker, EveryClassAcceptsAndRefuses) {
  // SOI_ONLY takes only 0xFFA0; the two table classes share 0xFFA4 to 0xFFA6 and 0xFFA8 and differ
  // in 0xFFA2 against 0xFFA3; ANY_MARKER first checks for the 0xFF byte (-91), then that the
  // second byte lies in 0xA0 to 0xA8 (-92); classes 3 and 0 get -93 whatever the bytes. Under
  // SOI_ONLY, 0x0000 gets -88, not -91, so a missing 0xFF is reported as a missing SOI.
  const MarkerCase cases[] = {
      {0xFF, 0xA0, SOI_ONLY, 0, ""},
      {0xFF, 0xA2, SOI_ONLY, -88, "ERROR : getc_marker_wsq : No SOI marker. {FFA2}\n"},
      {0x00, 0x00, SOI_ONLY, -88, "ERROR : getc_marker_wsq : No SOI marker. {0000}\n"},
      {0xFF, 0xA4, TABLES_OR_SOF, 0, ""},
      {0xFF, 0xA5, TABLES_OR_SOF, 0, ""},
      {0xFF, 0xA6, TABLES_OR_SOF, 0, ""},
      {0xFF, 0xA2, TABLES_OR_SOF, 0, ""},
      {0xFF, 0xA8, TABLES_OR_SOF, 0, ""},
      {0xFF, 0xA3, TABLES_OR_SOF, -89, "ERROR : getc_marker_wsq : No SOF, Table, or comment markers.\n"},
      {0xFF, 0xA1, TABLES_OR_SOF, -89, "ERROR : getc_marker_wsq : No SOF, Table, or comment markers.\n"},
      {0xFF, 0xA7, TABLES_OR_SOF, -89, "ERROR : getc_marker_wsq : No SOF, Table, or comment markers.\n"},
      {0xFF, 0xA4, TABLES_OR_SOB, 0, ""},
      {0xFF, 0xA5, TABLES_OR_SOB, 0, ""},
      {0xFF, 0xA6, TABLES_OR_SOB, 0, ""},
      {0xFF, 0xA3, TABLES_OR_SOB, 0, ""},
      {0xFF, 0xA8, TABLES_OR_SOB, 0, ""},
      {0xFF, 0xA2, TABLES_OR_SOB, -90, "ERROR : getc_marker_wsq : No SOB, Table, or comment markers.{FFA2}\n"},
      {0xFF, 0xA1, TABLES_OR_SOB, -90, "ERROR : getc_marker_wsq : No SOB, Table, or comment markers.{FFA1}\n"},
      {0xFF, 0xA7, TABLES_OR_SOB, -90, "ERROR : getc_marker_wsq : No SOB, Table, or comment markers.{FFA7}\n"},
      {0xFF, 0xA0, ANY_MARKER, 0, ""},
      {0xFF, 0xA7, ANY_MARKER, 0, ""},
      {0xFF, 0xA8, ANY_MARKER, 0, ""},
      {0x00, 0xA0, ANY_MARKER, -91, "ERROR : getc_marker_wsq : no marker found {00A0}\n"},
      {0xFE, 0xA0, ANY_MARKER, -91, "ERROR : getc_marker_wsq : no marker found {FEA0}\n"},
      {0xFF, 0xA9, ANY_MARKER, -92, "ERROR : getc_marker_wsq : {FFA9} not a valid marker\n"},
      {0xFF, 0x00, ANY_MARKER, -92, "ERROR : getc_marker_wsq : {FF00} not a valid marker\n"},
      {0xFF, 0x9F, ANY_MARKER, -92, "ERROR : getc_marker_wsq : {FF9F} not a valid marker\n"},
      {0xFF, 0xA0, 3, -93, "ERROR : getc_marker_wsq : Invalid marker -> {FFA0}\n"},
      {0x00, 0xA5, 0, -93, "ERROR : getc_marker_wsq : Invalid marker -> {  A5}\n"},
  };
  for (const MarkerCase& c : cases) {
    // The trailing 0x55 shows that the reader takes only the two marker bytes.
    Reader r({c.b0, c.b1, 0x55});
    uint16_t m = 0x1234;
    CaptureStderr();
    const int32_t ret = getc_marker_wsq(&m, c.marker_class, &r.pos, r.end);
    const std::string err = GetCapturedStderr();
    const std::string what = std::to_string(c.b0) + "," + std::to_string(c.b1) + " class " +
                             std::to_string(c.marker_class);
    EXPECT_EQ(ret, c.code) << what;
    EXPECT_EQ(err, c.message) << what;
    // The marker is stored only when accepted, as the first byte shifted above the second.
    EXPECT_EQ(m, c.code == 0 ? ((c.b0 << 8) | c.b1) : 0x1234) << what;
    EXPECT_EQ(r.consumed(), 2) << what;  // consumed, accepted or not
  }
}

TEST(Marker, StreamEndingInsideAMarker) {
  Reader r({0xFF});
  uint16_t m = 0;
  CaptureStderr();
  // The marker is read as one two-byte read, so a lone byte fails with -40 and is not taken.
  EXPECT_EQ(getc_marker_wsq(&m, ANY_MARKER, &r.pos, r.end), -40);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : getc_bytes : premature End Of Buffer\n");
  EXPECT_EQ(r.consumed(), 0);
}

// ---- SOF, SOB ----

TEST(FrameHeaderSegment, WrittenBytesAndReadBack) {
  Writer w(19);
  // The segment is the marker plus the 17 bytes counted by its length field, 19 in all.
  ASSERT_EQ(putc_frame_header(500, 400, 127.5f, 0.99609375f, w.buf.data(), w.alloc, &w.length),
            0);
  // After 0xFFA2 and length 0x0011 come black 0 and white 255, then height 0x0190 = 400 before
  // width 0x01F4 = 500, m_shift as scale 2 raw 0x31CE = 12750, r_scale as scale 4 raw 0x26E9 =
  // 9961, encoder 2 and software 0x2846 = 10310.
  EXPECT_EQ(w.written(), (Bytes{0xFF, 0xA2, 0x00, 0x11, 0x00, 0xFF, 0x01, 0x90, 0x01, 0xF4,
                                0x02, 0x31, 0xCE, 0x04, 0x26, 0xE9, 0x02, 0x28, 0x46}));

  Reader r(w.written());
  uint16_t m = 0;
  ASSERT_EQ(getc_marker_wsq(&m, TABLES_OR_SOF, &r.pos, r.end), 0);
  ASSERT_EQ(m, SOF_WSQ);
  FrameHeader h{};
  ASSERT_EQ(getc_frame_header(&h, &r.pos, r.end), 0);
  EXPECT_EQ(r.pos, r.end);
  EXPECT_EQ(h.black, 0);
  EXPECT_EQ(h.white, 255);
  EXPECT_EQ(h.width, 500);
  EXPECT_EQ(h.height, 400);
  EXPECT_EQ(h.m_shift, 127.5f);
  // r_scale comes back as 9961 decoded at scale 4, not as the 0.99609375 that was passed in.
  EXPECT_EQ(h.r_scale, decode_scaled(4, 9961));
  // putc_frame_header is given no encoder or software number; these are the values it writes.
  EXPECT_EQ(h.encoder, 2);
  EXPECT_EQ(h.software, 10310);
}

TEST(FrameHeaderSegment, WriterStopsWhenFull) {
  Writer w(18);
  CaptureStderr();
  // The last field, software, needs bytes 17 and 18: request 19 is past 18, so length stays 17
  // with every earlier field written.
  EXPECT_EQ(putc_frame_header(65, 65, 1.0f, 1.0f, w.buf.data(), w.alloc, &w.length), -33);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR : putc_bytes : buffer overlow : alloc = 18, request = 19\n");
  EXPECT_EQ(w.length, 17);
  Writer w2(13);
  CaptureStderr();
  // Thirteen bytes hold everything up to m_shift; r_scale's scale byte is the next write, and
  // putc_byte refuses it at 13.
  EXPECT_EQ(putc_frame_header(65, 65, 1.0f, 1.0f, w2.buf.data(), w2.alloc, &w2.length), -32);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR : putc_byte : buffer overlow : alloc = 13, request = 13\n");
  EXPECT_EQ(w2.length, 13);
}

// A value that no unsigned scaled number carries fails before its bytes.
TEST(FrameHeaderSegment, UnencodableValuesFail) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float m_shift, r_scale;
    int32_t code, length;
    const char* line;
  } cases[] = {
      {65535.0f, 1.0f, -84, 10, "ERROR : putc_frame_header : m_shift 65535 cannot be written as a scaled number\n"},
      {-1.0f, 1.0f, -84, 10, "ERROR : putc_frame_header : m_shift -1 cannot be written as a scaled number\n"},
      {127.5f, nan, -85, 13, "ERROR : putc_frame_header : r_scale nan cannot be written as a scaled number\n"},
      {127.5f, 1e30f, -85, 13, "ERROR : putc_frame_header : r_scale 1e+30 cannot be written as a scaled number\n"},
  };
  // m_shift is checked after width, at length 10, and r_scale after m_shift's three bytes, at 13;
  // the refused value is shown in the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Writer w(19);
    CaptureStderr();
    EXPECT_EQ(putc_frame_header(65, 65, c.m_shift, c.r_scale, w.buf.data(), w.alloc, &w.length), c.code);
    EXPECT_EQ(GetCapturedStderr(), c.line);
    EXPECT_EQ(w.length, c.length);
  }
}

TEST(FrameHeaderSegment, ReaderTakesAnyValuesAndFailsAtEveryCut) {
  // Length field 5 (not 17), odd levels and numbers: read as they stand.
  const Bytes body = {0x00, 0x05, 0x10, 0x20, 0xAA, 0xBB, 0xCC, 0xDD,
                      0x00, 0x00, 0x07, 0x01, 0x00, 0x05, 0x09, 0xFF, 0xFE};
  {
    Reader r(body);
    FrameHeader h{};
    // The length field says 5 rather than 17, yet all 17 bytes are read; levels, sizes and scaled
    // numbers are taken as they stand: m_shift is scale 0 raw 7, r_scale is scale 1 raw 5 = 0.5.
    ASSERT_EQ(getc_frame_header(&h, &r.pos, r.end), 0);
    EXPECT_EQ(r.pos, r.end);
    EXPECT_EQ(h.black, 0x10);
    EXPECT_EQ(h.white, 0x20);
    EXPECT_EQ(h.height, 0xAABB);
    EXPECT_EQ(h.width, 0xCCDD);
    EXPECT_EQ(h.m_shift, 7.0f);
    EXPECT_EQ(h.r_scale, 0.5f);
    EXPECT_EQ(h.encoder, 9);
    EXPECT_EQ(h.software, 0xFFFE);
  }
  // Offset of each field's first byte and the code when the stream ends in it.
  const int byte_fields[] = {2, 3, 8, 11, 14};
  // Offsets 2, 3, 8, 11 and 14 are the one-byte fields (black, white, the two scale bytes and
  // encoder), read with getc_byte, which gives -39; a cut anywhere else falls in a two-byte field
  // and gives -40, cut 0 included since the length comes first.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    Reader r(Bytes(body.begin(), body.begin() + static_cast<ptrdiff_t>(cut)));
    FrameHeader h{};
    CaptureStderr();
    const int32_t ret = getc_frame_header(&h, &r.pos, r.end);
    GetCapturedStderr();
    int32_t expected = -40;
    for (int off : byte_fields)
      if (static_cast<int>(cut) == off) expected = -39;
    EXPECT_EQ(ret, expected) << "cut " << cut;
    // Whatever the cut, pos never passes end.
    EXPECT_LE(r.pos, r.end);
  }
}

TEST(BlockHeaderSegment, WrittenAndRead) {
  Writer w(5);
  // The segment is 0xFFA3, length 3 and the one id byte.
  ASSERT_EQ(putc_sob_header(1, w.buf.data(), w.alloc, &w.length), 0);
  EXPECT_EQ(w.written(), (Bytes{0xFF, 0xA3, 0x00, 0x03, 0x01}));
  Writer full(4);
  CaptureStderr();
  // Four bytes hold the marker and length; the id byte is refused by putc_byte, so length stays 4.
  EXPECT_EQ(putc_sob_header(1, full.buf.data(), full.alloc, &full.length), -32);
  GetCapturedStderr();
  EXPECT_EQ(full.length, 4);

  Reader r({0x00, 0x09, 200});  // the length is not checked
  uint8_t id = 0;
  ASSERT_EQ(getc_sob_header(&id, &r.pos, r.end), 0);
  EXPECT_EQ(id, 200);
  Reader cut({0x00, 0x03});
  id = 5;
  CaptureStderr();
  // Only the length is present, so the one-byte id read gives -39 and id keeps 5.
  EXPECT_EQ(getc_sob_header(&id, &cut.pos, cut.end), -39);
  GetCapturedStderr();
  EXPECT_EQ(id, 5);
}

// ---- DQT ----

class DqtSegment : public testing::Test {
 protected:
  void SetUp() override {
    // Zeroing first leaves every field of params that is not set below at zero.
    std::memset(&params, 0, sizeof params);
    for (int k = 0; k < 64; ++k) {
      // q[k] = 0.5 + 1.75 k runs 0.5, 2.25, 4.0, and so on up to 103.75 at k = 59; z is 1.2 times
      // that.
      params.q[k] = 0.5f + static_cast<float>(k) * 1.75f;
      params.z[k] = params.q[k] * 1.2f;
    }
    params.q[7] = 0.0f;  // not coded: its z is ignored
    params.z[7] = 123.0f;
    // quant_table is the shared table that getc_dqt_table fills; it is cleared so defined starts
    // at 0.
    std::memset(&quant_table, 0, sizeof quant_table);
  }
  QuantizerParams params;
};

// Scale and raw of an unsigned scaled number for a value of at least 1 with
// at most four decimals, given as the exact integer value x 10^4: the most
// decimal places that keep the raw below 65535.
std::pair<int, uint32_t> scaled_of(uint64_t ten_thousandths) {
  uint64_t raw = ten_thousandths;
  int scale = 4;
  while (raw % 10 == 0 && raw >= 65535) raw /= 10, --scale;
  return {scale, static_cast<uint32_t>(raw)};
}

TEST_F(DqtSegment, WrittenBytesAndReadBack) {
  Writer w(391);
  // The segment is 7 header bytes plus 6 for each of 64 subbands: 7 + 384 = 391.
  ASSERT_EQ(putc_quantization_table(&params, w.buf.data(), w.alloc, &w.length), 0);
  ASSERT_EQ(w.length, 391);
  const Bytes out = w.written();
  // 0xFFA5, length 0x0185 = 389, then the bin centre as scale 2 raw 0x002C = 44, read back below
  // as 0.44.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{0xFF, 0xA5, 0x01, 0x85, 0x02, 0x00, 0x2C}));
  // Subband k's six bytes: q's scale and two raw bytes, then z's.
  auto subband = [&](int k) { return Bytes(out.begin() + 7 + 6 * k, out.begin() + 13 + 6 * k); };
  // q[0] = 0.5 -> scale 5, raw 50000; z[0] = 0.6 (single precision) -> scale 5, raw 60000.
  EXPECT_EQ(subband(0), (Bytes{0x05, 0xC3, 0x50, 0x05, 0xEA, 0x60}));
  // Subband 7 has q = 0 and is written as zeros with its z ignored; subbands 60 to 63 are written
  // as zeros too.
  for (int k : {7, 60, 61, 62, 63}) EXPECT_EQ(subband(k), Bytes(6, 0)) << k;
  // q[k] = 0.5 + 1.75 k and z[k] = 1.2 q[k] have at most two decimals, so
  // each is written with its exact digits.
  for (int k = 1; k < 60; ++k) {
    if (k == 7) continue;
    // q4 is a multiple of 2500, so q4 x 12 / 10 is z's exact value x 10^4.
    const uint64_t q4 = 5000 + 17500 * static_cast<uint64_t>(k);  // q[k] x 10^4
    Bytes expected;
    for (uint64_t v : {q4, q4 * 12 / 10}) {
      const auto [scale, raw] = scaled_of(v);
      expected.push_back(static_cast<uint8_t>(scale));
      expected.push_back(static_cast<uint8_t>(raw >> 8));
      expected.push_back(static_cast<uint8_t>(raw));
    }
    EXPECT_EQ(subband(k), expected) << k;
  }

  Reader r(out);
  uint16_t m = 0;
  ASSERT_EQ(getc_marker_wsq(&m, TABLES_OR_SOB, &r.pos, r.end), 0);
  ASSERT_EQ(m, DQT_WSQ);
  ASSERT_EQ(getc_dqt_table(&r.pos, r.end), 0);
  EXPECT_EQ(r.pos, r.end);
  // A complete read sets defined.
  EXPECT_EQ(quant_table.defined, 1);
  EXPECT_EQ(quant_table.bin_centre, 0.44f);
  for (int k = 0; k < 64; ++k) {
    const bool coded = k < 60 && k != 7;
    // Every q is a multiple of 1/4: its digits divided by ten step by step
    // give it back exactly.
    EXPECT_EQ(quant_table.q[k], coded ? params.q[k] : 0.0f) << k;
    const Bytes f = subband(k);
    // z is compared with the decoding of its own written bytes, not with params.z.
    EXPECT_EQ(quant_table.z[k], decode_scaled(f[3], static_cast<uint32_t>(f[4] << 8 | f[5]))) << k;
  }
  // z[1] = 2.7 read back as 27000 divided by ten four times.
  EXPECT_EQ(quant_table.z[1], 2.7f);
}

TEST_F(DqtSegment, ValuesTooLargeFailBeforeTheirBytes) {
  // Subband 5's q is too large: -86 is returned before any of its bytes are written, so length is
  // 7 + 5 x 6 = 37.
  params.q[5] = 65535.0f;
  Writer w(391);
  CaptureStderr();
  EXPECT_EQ(putc_quantization_table(&params, w.buf.data(), w.alloc, &w.length), -86);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR : putc_quantization_table : Q[5] to high at 65535.000000\n");
  EXPECT_EQ(w.length, 7 + 5 * 6);

  // SetUp restores params before each further case.
  SetUp();
  params.z[9] = std::numeric_limits<float>::infinity();
  Writer w2(391);
  CaptureStderr();
  // z[9] fails with -87 at 7 + 9 x 6: q[9] is fine yet not written, so both numbers of a subband
  // are checked before its six bytes go out.
  EXPECT_EQ(putc_quantization_table(&params, w2.buf.data(), w2.alloc, &w2.length), -87);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : putc_quantization_table : Z[9] to high at inf\n");
  EXPECT_EQ(w2.length, 7 + 9 * 6);

  SetUp();
  params.q[3] = std::numeric_limits<float>::quiet_NaN();
  Writer w3(391);
  CaptureStderr();
  EXPECT_EQ(putc_quantization_table(&params, w3.buf.data(), w3.alloc, &w3.length), -86);
  // A NaN q is refused with -86 like a too-large one; only the start of the message is compared.
  EXPECT_EQ(GetCapturedStderr().rfind("ERROR : putc_quantization_table : Q[3] to high at ", 0), 0u);

  // Past the coded subbands nothing is looked at.
  SetUp();
  params.q[61] = params.z[61] = std::numeric_limits<float>::infinity();
  Writer w4(391);
  EXPECT_EQ(putc_quantization_table(&params, w4.buf.data(), w4.alloc, &w4.length), 0);

  // Subband 63 starts at 385; after q and z's scale byte, length is 389, and z's two raw bytes
  // would need 391.
  Writer full(390);
  CaptureStderr();
  EXPECT_EQ(putc_quantization_table(&params, full.buf.data(), full.alloc, &full.length), -33);
  GetCapturedStderr();
  EXPECT_EQ(full.length, 389);  // subband 63's scale byte went in
}

TEST_F(DqtSegment, ReaderIgnoresLengthAndKeepsUndefinedOnFailure) {
  Writer w(391);
  ASSERT_EQ(putc_quantization_table(&params, w.buf.data(), w.alloc, &w.length), 0);
  // The segment without its marker: the length field and the body, 389 bytes.
  Bytes body(w.buf.begin() + 2, w.buf.begin() + 391);
  body[0] = 0x00;
  body[1] = 0x07;  // wrong length: read as 389
  {
    Reader r(body);
    // The length field says 7, but all 389 bytes are read.
    ASSERT_EQ(getc_dqt_table(&r.pos, r.end), 0);
    EXPECT_EQ(r.pos, r.end);
    EXPECT_EQ(quant_table.defined, 1);
  }
  quant_table.defined = 0;
  // Cuts fall in the length (0), at the bin centre's scale byte (2), in its raw (3), mid-table,
  // and one byte short of the end.
  for (size_t cut : {size_t{0}, size_t{2}, size_t{3}, size_t{200}, body.size() - 1}) {
    Reader r(Bytes(body.begin(), body.begin() + static_cast<ptrdiff_t>(cut)));
    CaptureStderr();
    const int32_t ret = getc_dqt_table(&r.pos, r.end);
    GetCapturedStderr();
    EXPECT_TRUE(ret == -39 || ret == -40) << cut;
    // defined stays 0 after any failed read, so a partly read table is not marked as defined.
    EXPECT_EQ(quant_table.defined, 0) << cut;
  }
}

// ---- COM ----

TEST(CommentSegment, TextsAtTheBounds) {
  struct Case {
    Bytes stream;
    int32_t code;
    std::string text;
    ptrdiff_t consumed;
    const char* message;
    bool fail_allocation = false;
  };
  // The length field counts its own two bytes: 0x0002 gives an empty text, 0x0005 gives three
  // bytes with a NUL inside, and 0x0004 stops before the trailing X. A length of 6 with three
  // bytes left fails after taking the length, and a failed allocation returns -2, also after the
  // length was taken.
  const Case cases[] = {
      {{0x00, 0x02}, 0, "", 2, ""},
      {{0x00, 0x05, 'a', 0, 'b'}, 0, std::string("a\0b", 3), 5, ""},
      {{0x00, 0x04, 'h', 'i', 'X'}, 0, "hi", 4, ""},
      {{0x00, 0x06, 'a', 'b', 'c'}, -40, "", 2, "ERROR : getc_bytes : premature End Of Buffer\n"},
      {{0x00}, -40, "", 0, "ERROR : getc_bytes : premature End Of Buffer\n"},
      {{0x00, 0x04, 'h', 'i'}, -2, "", 2, "ERROR : getc_comment : malloc : comment\n", true},
  };
  for (const Case& c : cases) {
    Reader r(c.stream);
    char* text = nullptr;
    CaptureStderr();
    // A failure of the first allocation is armed only for the fail_allocation case.
    failing_alloc::fail_nth(c.fail_allocation ? 1 : 0);
    const int32_t ret = getc_comment(&text, &r.pos, r.end);
    EXPECT_EQ(failing_alloc::disarm(), c.fail_allocation);
    // A successful read leaves exactly one allocation live, the text freed below; a failed one
    // leaves none.
    EXPECT_EQ(failing_alloc::live, c.code == 0 ? 1 : 0);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(ret, c.code);
    EXPECT_EQ(r.consumed(), c.consumed);
    if (c.code == 0) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text, c.text.size()), c.text);
      // The text is NUL-terminated after its counted bytes, so an embedded NUL is kept within
      // them.
      EXPECT_EQ(text[c.text.size()], '\0');
    } else {
      // On failure, text stays null.
      EXPECT_EQ(text, nullptr);
    }
    std::free(text);
  }
}

TEST(CommentSegment, LengthBelowTwoIsRefused) {
  // Lengths 0 and 1 are smaller than the field's own two bytes.
  for (unsigned char len : {0, 1}) {
    Reader r({0x00, len, 'a', 'b'});
    char* text = nullptr;
    CaptureStderr();
    const int32_t ret = getc_comment(&text, &r.pos, r.end);
    const std::string err = GetCapturedStderr();
    EXPECT_LT(ret, 0);
    // The code is negative but not -40, so the refusal is not a short read; one line goes to
    // stderr, and only the length is taken.
    EXPECT_NE(ret, -40);
    EXPECT_EQ(err.rfind("ERROR : getc_comment : ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(r.consumed(), 2);
  }
}

}  // namespace
