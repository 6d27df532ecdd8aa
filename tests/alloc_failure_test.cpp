// Every export with each of its own heap allocations failing in turn: the
// result code, what reaches the caller's out-parameters, what is printed,
// and that nothing stays allocated (a live-block count here, LeakSanitizer
// in the sanitizer build). OpenJPEG's own allocations are not made to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "imgconv.h"
#include "support/failing_alloc.h"
#include "support/synthetic_fingerprint.h"
#include "support/test_util.h"

namespace {

using failing_alloc::Attempt;

constexpr int32_t kUnset = -12345;

// The caller's side of one call. `buf` starts as `entry`: null for the
// exports that refuse anything else, else a pointer that must survive a
// failure.
struct Outputs {
  unsigned char* buf = nullptr;
  int32_t a = kUnset, b = kUnset;  // size, or width and height
};

// A grey ramp with some texture.
Bytes raw_image(int w, int h) {
  Bytes raw(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xFF);
  return raw;
}

Bytes take(unsigned char* p, int32_t n) {
  Bytes out(p, p + n);
  std::free(p);
  return out;
}

Bytes bmp_of(int w, int h) {
  const Bytes raw = raw_image(w, h);
  unsigned char* p = nullptr;
  int32_t n = 0;
  EXPECT_EQ(RAW2BMP(raw.data(), w, h, &p, &n), CONV_SUCCESS);
  return take(p, n);
}

// A colour PPM file image: three planes to allocate.
Bytes ppm_of(int w, int h) {
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes f(head.begin(), head.end());
  const Bytes px = raw_image(3 * w, h);
  f.insert(f.end(), px.begin(), px.end());
  return f;
}

Bytes com_segment(const std::string& text) {
  const size_t length = text.size() + 2;
  Bytes s(4 + text.size());
  s[0] = 0xFF;
  s[1] = 0xA8;
  s[2] = static_cast<uint8_t>(length >> 8);
  s[3] = static_cast<uint8_t>(length);
  std::copy(text.begin(), text.end(), s.begin() + 4);
  return s;
}

// Inputs made once, outside every counted window.
struct Inputs {
  Bytes raw5x3 = raw_image(5, 3);
  Bytes raw9x6 = raw_image(9, 6);
  Bytes print = synthetic::fingerprint(81, 81, 3);
  Bytes bmp5x3 = bmp_of(5, 3);
  Bytes bmp16 = bmp_of(16, 16);
  // Room for the six resolution levels; its BMP file image outgrows the
  // first block of a growing stream.
  Bytes bmp64 = bmp_of(64, 64);
  Bytes ppm = ppm_of(24, 24);
  Bytes wsq, wsq_keyed, wsq_long_comment, jp2, jp2_colour;

  Inputs() {
    unsigned char* p = nullptr;
    int32_t n = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RAW2WSQ(print.data(), 81, 81, 0.75f, &p, &n), CONV_SUCCESS);
    testing::internal::GetCapturedStderr();
    wsq = take(p, n);
    // The keyed comment right after SOI: the decoder reads it for the
    // density, the attribute pass for its list.
    wsq_keyed = wsq;
    const Bytes com = com_segment("KELMAR_INC 3\nPPI 500\nLOSSY 1\n");
    wsq_keyed.insert(wsq_keyed.begin() + 2, com.begin(), com.end());
    // More entries than a parsed list starts with room for (100).
    std::string text = "KELMAR_INC 103\nPPI 500\nLOSSY 1\n";
    for (int i = 0; i < 100; ++i) text += "N" + std::to_string(i) + " v\n";
    const Bytes long_com = com_segment(text);
    wsq_long_comment = wsq;
    wsq_long_comment.insert(wsq_long_comment.begin() + 2, long_com.begin(), long_com.end());
    p = nullptr;
    EXPECT_EQ(BMP2JP2K(bmp64.data(), static_cast<int32_t>(bmp64.size()), 0.5f, &p, &n),
              CONV_SUCCESS);
    jp2 = take(p, n);
    p = nullptr;
    EXPECT_EQ(BMP2JP2K(ppm.data(), static_cast<int32_t>(ppm.size()), 0.5f, &p, &n), CONV_SUCCESS);
    jp2_colour = take(p, n);
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

int32_t size_of(const Bytes& b) { return static_cast<int32_t>(b.size()); }

// What is printed when an allocation fails.
enum class Says {
  nothing,          // no text at all
  one_error_line,   // exactly one line that begins "ERROR" (standard error or output)
  listed,           // nothing, or one of `may_print`
};

enum class SizesOnFailure {
  untouched,
  as_on_success,  // stored before the allocations (BMP2RAW, RotateIMG)
  on_last,        // stored when the output buffer, the last allocation, fails
};

struct ExportCase {
  const char* name;
  bool null_on_entry;  // the export refuses a buffer pointer that is not null
  std::function<int32_t(Outputs&)> call;
  Says says;
  SizesOnFailure sizes;
  std::vector<std::string> may_print;  // for Says::listed
  std::vector<std::string> must_see;   // texts that some failed run prints
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

std::string printed(const Attempt& a) { return a.out + a.err; }

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

class ExportAllocFailure : public testing::TestWithParam<ExportCase> {};

// One run with nothing failing: the export's own allocation count and
// its outputs.
struct CleanRun {
  long allocations = 0;
  int32_t a = kUnset, b = kUnset;
};

TEST_P(ExportAllocFailure, EveryFailureIsReportedAndReleasesEverything) {
  const ExportCase& c = GetParam();
  inputs();
  unsigned char entry_marker = 0;
  unsigned char* const entry = c.null_on_entry ? nullptr : &entry_marker;

  Outputs o{entry};
  testing::internal::CaptureStderr();
  failing_alloc::fail_nth(0);
  const int32_t rc = c.call(o);
  failing_alloc::disarm();
  const CleanRun clean{failing_alloc::calls, o.a, o.b};
  const long live = failing_alloc::live;
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, CONV_SUCCESS);
  ASSERT_NE(o.buf, entry);
  ASSERT_NE(o.buf, nullptr);
  std::free(o.buf);
  EXPECT_EQ(live, 1) << "the output buffer and nothing else stays allocated";
  ASSERT_GT(clean.allocations, 0);
  RecordProperty("allocations", static_cast<int>(clean.allocations));

  std::set<std::string> seen;
  const long runs = failing_alloc::fail_each_allocation(
      [&] { o = Outputs{entry}; }, [&] { return c.call(o); },
      [&](const Attempt& a) {
        if (!a.failed) {
          EXPECT_EQ(a.rc, CONV_SUCCESS);
          if (a.rc == CONV_SUCCESS) std::free(o.buf);
          return;
        }
        EXPECT_EQ(a.rc, CONV_FAILURE);
        EXPECT_EQ(o.buf, entry);
        EXPECT_EQ(a.live, 0);
        const bool sizes_stored =
            c.sizes == SizesOnFailure::as_on_success ||
            (c.sizes == SizesOnFailure::on_last && a.nth == clean.allocations);
        EXPECT_EQ(o.a, sizes_stored ? clean.a : kUnset);
        EXPECT_EQ(o.b, sizes_stored ? clean.b : kUnset);

        const std::string text = printed(a);
        seen.insert(text);
        switch (c.says) {
          case Says::nothing:
            EXPECT_EQ(text, "");
            break;
          case Says::one_error_line:
            EXPECT_EQ(occurrences(text, "ERROR"), 1u) << text;
            EXPECT_TRUE(a.err.rfind("ERROR", 0) == 0 || a.out.rfind("ERROR", 0) == 0) << text;
            EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 1) << text;
            break;
          case Says::listed:
            EXPECT_TRUE(text.empty() || std::find(c.may_print.begin(), c.may_print.end(), text) !=
                                            c.may_print.end())
                << text;
            break;
        }
      });
  EXPECT_EQ(runs, clean.allocations);
  for (const std::string& m : c.must_see) EXPECT_TRUE(seen.count(m)) << "never printed: " << m;
}

const std::vector<std::string> kEncoderSites = {
    "ERROR : wsq_encode_1 : malloc : fdata\n",
    "ERROR : wsq_decompose : malloc : fdata1\n",
    "ERROR : wsq_decompose : malloc : schedules\n",
    "ERROR : quantize : calloc : sip\n",
    "ERROR : wsq_encode_1 : malloc : wsq_data\n",
    "ERROR : wsq_encode_1 : malloc : huff_buf\n",
    "ERROR : count_block : calloc : counts\n",
    "ERROR : find_huff_sizes : calloc : codesize\n",
    "ERROR : find_huff_sizes : malloc : others\n",
    "ERROR : find_num_huff_sizes : calloc : bits\n",
    "ERROR : sort_code_sizes : calloc : value\n",
    "ERROR : build_huffsizes : calloc : huffcode_table\n",
    "ERROR : build_huffcode_table : calloc : new_huffcode_table\n",
};

// The decoder's sites and those of the attribute pass over a new list
// (capacity 6, grown for its nine entries).
const std::vector<std::string> kDecoderSites = {
    "ERROR : getc_transform_table : calloc : lofilt\n",
    "ERROR : getc_transform_table : calloc : hifilt\n",
    "ERROR : getc_transform_table : calloc : a_lofilt\n",
    "ERROR : getc_transform_table : calloc : a_hifilt\n",
    "ERROR : getc_huffman_table : calloc : huffbits\n",
    "ERROR : getc_huffman_table : calloc : huffvalues\n",
    "ERROR: wsq_decode_mem : malloc : qdata1\n",
    "ERROR : build_huffsizes : calloc : huffcode_table\n",
    "ERROR : unquantize : calloc : fip\n",
    "ERROR : wsq_reconstruct : malloc : fdata1\n",
    "ERROR : wsq_reconstruct : malloc : schedules\n",
    "ERROR: wsq_decode_mem : malloc : cdata\n",
    "ERROR : allocfet_ret : malloc : fet\n",
    "ERROR : allocfet_ret : calloc : fet->names\n",
    "ERROR : allocfet_ret : calloc : fet->values\n",
    "ERROR : reallocfet_ret : realloc : fet->names\n",
    "ERROR : reallocfet_ret : realloc : fet->values",
    "ERROR : updatefet_ret : strdup : fet->names[]\n",
    "ERROR : updatefet_ret : strdup : fet->values[]\n",
};

// The keyed comment adds its reading, in the decoder and again in the
// attribute pass, and the copies of its values.
const std::vector<std::string> kKeyedCommentSites = {
    "ERROR : getc_comment : malloc : comment\n",
    "ERROR : extractfet_ret : strdup : value\n",
    "ERROR : lookupfet : strdup : value\n",
    "ERROR : allocfet_ret : malloc : fet\n",
    "ERROR : updatefet_ret : strdup : fet->names[]\n",
    "ERROR : updatefet_ret : strdup : fet->values[]\n",
};

const ExportCase kCases[] = {
    {"RAW2BMP", true,
     [](Outputs& o) { return RAW2BMP(inputs().raw5x3.data(), 5, 3, &o.buf, &o.a); },
     Says::nothing, SizesOnFailure::untouched, {}, {}},
    {"BMP2RAW", true,
     [](Outputs& o) {
       const Bytes& b = inputs().bmp5x3;
       return BMP2RAW(b.data(), size_of(b), &o.buf, &o.a, &o.b);
     },
     Says::nothing, SizesOnFailure::as_on_success, {}, {}},
    {"RAW2WSQ", true,
     [](Outputs& o) { return RAW2WSQ(inputs().print.data(), 81, 81, 0.75f, &o.buf, &o.a); },
     Says::one_error_line, SizesOnFailure::untouched, {}, kEncoderSites},
    {"WSQ2RAW", false,
     [](Outputs& o) {
       const Bytes& w = inputs().wsq;
       return WSQ2RAW(w.data(), size_of(w), &o.buf, &o.a, &o.b);
     },
     Says::one_error_line, SizesOnFailure::untouched, {}, kDecoderSites},
    {"WSQ2RAW_KeyedComment", false,
     [](Outputs& o) {
       const Bytes& w = inputs().wsq_keyed;
       return WSQ2RAW(w.data(), size_of(w), &o.buf, &o.a, &o.b);
     },
     Says::one_error_line, SizesOnFailure::untouched, {}, kKeyedCommentSites},
    {"WSQ2RAW_GrowingComment", false,
     [](Outputs& o) {
       const Bytes& w = inputs().wsq_long_comment;
       return WSQ2RAW(w.data(), size_of(w), &o.buf, &o.a, &o.b);
     },
     Says::one_error_line, SizesOnFailure::untouched, {},
     {"ERROR : reallocfet_ret : realloc : fet->names\n",
      "ERROR : reallocfet_ret : realloc : fet->values"}},
    {"BMP2JP2K", false,
     [](Outputs& o) {
       const Bytes& b = inputs().bmp16;
       return BMP2JP2K(b.data(), size_of(b), 0.5f, &o.buf, &o.a);
     },
     Says::nothing, SizesOnFailure::on_last, {}, {}},
    {"BMP2JP2K_ColourPpm", false,
     [](Outputs& o) {
       const Bytes& b = inputs().ppm;
       return BMP2JP2K(b.data(), size_of(b), 0.5f, &o.buf, &o.a);
     },
     Says::nothing, SizesOnFailure::on_last, {}, {}},
    {"JP2K2BMP_Colour", false,
     [](Outputs& o) {
       const Bytes& j = inputs().jp2_colour;
       return JP2K2BMP(j.data(), size_of(j), &o.buf, &o.a);
     },
     Says::nothing, SizesOnFailure::on_last, {}, {}},
    {"JP2K2BMP", false,
     [](Outputs& o) {
       const Bytes& j = inputs().jp2;
       return JP2K2BMP(j.data(), size_of(j), &o.buf, &o.a);
     },
     Says::nothing, SizesOnFailure::on_last, {}, {}},
    {"BMP2JP2KQ", false,
     [](Outputs& o) {
       const Bytes& b = inputs().bmp64;
       return BMP2JP2KQ(b.data(), size_of(b), 40.0f, &o.buf, &o.a);
     },
     Says::listed, SizesOnFailure::untouched, {"failed to encode image\n"},
     {"failed to encode image\n"}},
    {"ResizeIMG", true,
     [](Outputs& o) {
       return ResizeIMG(inputs().raw9x6.data(), 9, 6, 1.5, 0.7, &o.buf, &o.a, &o.b);
     },
     Says::nothing, SizesOnFailure::untouched, {}, {}},
    {"RotateIMG", false,
     [](Outputs& o) {
       return RotateIMG(inputs().raw9x6.data(), 9, 6, 30.0, 0, &o.buf, &o.a, &o.b);
     },
     Says::listed, SizesOnFailure::as_on_success,
     {"Row allocation failed\n", "Column allocation failed\n"},
     {"Row allocation failed\n", "Column allocation failed\n"}},
};

INSTANTIATE_TEST_SUITE_P(Exports, ExportAllocFailure, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ExportCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
