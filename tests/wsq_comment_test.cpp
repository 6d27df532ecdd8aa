/*
 * Tests the parser that turns comment text into a name/value list, the readers that find a keyed
 * comment before the first block of a WSQ stream and take its PPI value, and the routines that add
 * or drop image attributes on such a list. Streams are summed from marker and segment helpers,
 * then copied by Stream into a heap block of exactly their size. They are read with stderr
 * captured, so each case checks the return code, the single error line and the list together. Read
 * and Ppi preset sentinels (address 1, ppi -12345) that show whether a failing call wrote its
 * output. The last group fails each allocation in turn to check which side releases the list.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/failing_alloc.h"
#include "support/feature_list_check.h"
#include "support/test_util.h"
#include "wsq/keyed_comment.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// ---- stream building ----------------------------------------------------

Bytes marker(uint16_t m) { return {static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)}; }

// Takes the left side by value and appends the right, so constants such as kSoi can be summed into
// longer streams without being changed.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A marker followed by a segment whose length field counts itself and `body`.
Bytes segment(uint16_t m, const std::string& body) {
  // The length field covers its own two bytes, so a body of "abc" gives 5, written big-endian as
  // 00 05 by marker().
  const size_t length = body.size() + 2;
  Bytes out = marker(m) + marker(static_cast<uint16_t>(length));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The comment marker is 65448 in decimal, the value the skip failures below report for comments.
Bytes com(const std::string& text) { return segment(0xFFA8, text); }

// Every stream must open with this marker; a stream starting with another one fails with -88 (the
// NoSoi case).
const Bytes kSoi = marker(0xFFA0);
// Block header (table 0) and a little coded data, then EOI.
const Bytes kSob = segment(0xFFA3, std::string(1, '\0')) + Bytes{0x12, 0x34} + marker(0xFFA1);
// Table and frame segments as they stand before the first block.
const Bytes kTables = segment(0xFFA4, std::string(20, 'd')) +
                      segment(0xFFA5, std::string(30, 'q')) +
                      segment(0xFFA6, std::string(10, 'h')) + segment(0xFFA2, std::string(15, 'f'));

// The stream in a heap block of exactly its size, so a read past it is caught.
struct Stream {
  unsigned char* data;
  int32_t size;
  // An empty stream still gets a one-byte block, so data points at an allocation while size stays
  // 0 and the reader has to fail before reading from it.
  explicit Stream(const Bytes& b)
      : data(static_cast<unsigned char*>(std::malloc(b.empty() ? 1 : b.size()))),
        size(static_cast<int32_t>(b.size())) {
    if (!b.empty()) std::memcpy(data, b.data(), b.size());
  }
  ~Stream() { std::free(data); }
  // Copying is deleted because two copies would free the same block.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

// Holds what read_wsq_comment returned, the list it stored and everything it wrote to stderr.
struct Read {
  int32_t rc;
  FeatureList* fet;
  std::string err;
  // Releases only a list the reader actually made: null means no keyed comment was found, and the
  // sentinel means the call never wrote fet.
  ~Read() {
    if (fet != nullptr && fet != kUnwritten()) release_fet(fet);
  }
  // A fixed odd address used only for comparison and never dereferenced.
  static FeatureList* kUnwritten() { return reinterpret_cast<FeatureList*>(0x1); }
};

// The stream block is freed when this returns, so later checks of r.fet rely on the list owning
// its names and values rather than pointing into the stream.
void read_comment(const Bytes& b, Read& r) {
  Stream s(b);
  // Presetting the sentinel lets a test tell a call that never wrote fet from one that stored
  // null.
  r.fet = Read::kUnwritten();
  // stderr is captured around this one call, so r.err holds exactly its messages, and an empty
  // string means none.
  CaptureStderr();
  r.rc = read_wsq_comment(s.data, s.size, &r.fet);
  r.err = GetCapturedStderr();
}

struct Ppi {
  int32_t rc;
  int32_t ppi;
  std::string err;
};

Ppi read_ppi(const Bytes& b) {
  Stream s(b);
  // ppi starts at -12345, which no case expects back, so a failing read that leaves ppi alone is
  // visible; it also differs from the -1 that a stream without a keyed comment yields.
  Ppi r{0, -12345, {}};
  CaptureStderr();
  r.rc = read_wsq_ppi(&r.ppi, s.data, s.size);
  r.err = GetCapturedStderr();
  return r;
}

// ---- string2fet ----------------------------------------------------------

struct ParseCase {
  const char* label;
  std::string text;
  // Expected entries in list order; a null value stands for a name that had no value text.
  std::vector<Entry> want;
};

// Failure messages name the case, not its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, Entries) {
  FeatureList* fet = nullptr;
  // Each text must parse without error, and the list is then compared entry by entry in order.
  ASSERT_EQ(string2fet(GetParam().text.c_str(), &fet), 0);
  expect_entries(fet, GetParam().want);
  // A new list starts with room for 100 entries however few it holds, including none for the empty
  // text.
  EXPECT_EQ(fet->capacity, 100);
  release_fet(fet);
}

// The cases pin down the parse rules: a name ends only at a space or tab, so a newline inside it
// stays (PPI\nLOSSY). Blanks after the name are skipped, and the value runs to the newline,
// keeping inner blanks, tabs and a trailing \r. An empty value is stored as null, and a repeated
// name replaces the earlier value in its first slot. Between entries all white space is skipped,
// but at the very start only spaces and tabs are, so a leading newline becomes part of the first
// name.
INSTANTIATE_TEST_SUITE_P(
    Texts, Parse,
    testing::Values(
        ParseCase{"Plain",
                  "KELMAR_INC 3\nPPI 500\nLOSSY 1\n",
                  {{"KELMAR_INC", "3"}, {"PPI", "500"}, {"LOSSY", "1"}}},
        ParseCase{"CarriageReturnsKept",
                  "KELMAR_INC 2\r\nPPI 500\r\n",
                  {{"KELMAR_INC", "2\r"}, {"PPI", "500\r"}}},
        ParseCase{
            "BlanksInsideValueKept", "NAME \t a b\tc  \nX 1", {{"NAME", "a b\tc  "}, {"X", "1"}}},
        ParseCase{"EmptyValues",
                  "A \nB\t\t\nC 3\nD",
                  {{"A", nullptr}, {"B", nullptr}, {"C", "3"}, {"D", nullptr}}},
        ParseCase{
            "NewlineDoesNotEndAName", "K 1\nPPI\nLOSSY 1\n", {{"K", "1"}, {"PPI\nLOSSY", "1"}}},
        ParseCase{
            "LaterDuplicateReplaces", "PPI 300\nX 1\nPPI 500\n", {{"PPI", "500"}, {"X", "1"}}},
        ParseCase{"WhiteSpaceBetweenEntries", "A 1\n\n \t\n\tB 2\n\n", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"EmptyText", "", {}},
        ParseCase{"LeadingBlanksSkipped", " \t A 1", {{"A", "1"}}},
        ParseCase{"LeadingNewlineBelongsToTheFirstName", " \nA 1\n\nB 2", {{"\nA", "1"}, {"B", "2"}}}),
    [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.label); });

// The limit is 511 characters for a name and for a value; one more of either fails.
TEST(Parse, LongestNameAndValueFitAndLongerOnesFail) {
  const std::string n511(511, 'n');
  const std::string v511(511, 'v');
  FeatureList* fet = nullptr;
  // Exactly 511 characters each still parse into one entry.
  ASSERT_EQ(string2fet((n511 + " " + v511 + "\n").c_str(), &fet), 0);
  expect_entries(fet, {{n511, v511.c_str()}});
  release_fet(fet);

  // Each case exceeds a limit, either after a good first entry or with no blank at all. A
  // 70000-byte word counts as a name, and a value that long fails as a value.
  const struct {
    std::string text;
    int32_t code;
    const char* line;
  } cases[] = {
      {"A 1\n" + n511 + "n 1\n", -5, "ERROR : string2fet : name longer than 511 characters\n"},
      {"A 1\nB " + v511 + "v\n", -6, "ERROR : string2fet : value longer than 511 characters\n"},
      {std::string(70000, 'x'), -5, "ERROR : string2fet : name longer than 511 characters\n"},
      {"A " + std::string(70000, 'x'), -6,
       "ERROR : string2fet : value longer than 511 characters\n"},
  };
  for (const auto& c : cases) {
    fet = Read::kUnwritten();
    CaptureStderr();
    // The same code and the same single error line come back whether the overlong part is just
    // over the limit or far beyond it.
    EXPECT_EQ(string2fet(c.text.c_str(), &fet), c.code);
    EXPECT_EQ(GetCapturedStderr(), c.line);
    // A failing parse stores nothing, so the caller never gets a partial list holding the good
    // first entry.
    EXPECT_EQ(fet, Read::kUnwritten());
  }
}

TEST(Parse, GrowsPastOneHundredEntries) {
  std::string text;
  for (int i = 0; i < 101; ++i) text += "N" + std::to_string(i) + " " + std::to_string(i) + "\n";
  FeatureList* fet = nullptr;
  ASSERT_EQ(string2fet(text.c_str(), &fet), 0);
  EXPECT_EQ(fet->count, 101);
  // 101 entries need one slot more than the starting 100, and the list grows to 110, ten at a time
  // here.
  EXPECT_EQ(fet->capacity, 110);
  // The 101st entry, at index 100, lands in the grown part with its value intact.
  EXPECT_STREQ(fet->values[100], "100");
  release_fet(fet);
}

// ---- read_wsq_comment / read_wsq_ppi --------------------------------------

TEST(ReadComment, NoCommentBeforeTheFirstBlock) {
  // Reading stops at the first block. None of these streams has a keyed comment before it; the
  // third has one only after it. So the list stays null, nothing is printed, and read_wsq_ppi
  // reports -1.
  for (const Bytes& b : {kSoi + kSob, kSoi + kTables + kSob,
                         kSoi + kTables + kSob + com("KELMAR_INC 1\nPPI 500\n")}) {
    Read r;
    read_comment(b, r);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.fet, nullptr);
    EXPECT_EQ(r.err, "");
    const Ppi p = read_ppi(b);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.ppi, -1);
  }
}

TEST(ReadComment, KeyedCommentAmongOtherSegments) {
  // The first comment's key is lower case and the second holds only part of the key, so neither
  // counts. The 0xFFA7 segment is skipped by its length, and of the two keyed comments only the
  // first is used.
  const Bytes b = kSoi + kTables + com("kelmar_inc 1\nPPI 100\n") + com("KELMAR") +
                  segment(0xFFA7, "x") + com("KELMAR_INC 3\nPPI 500\nLOSSY 1\n") +
                  com("KELMAR_INC 1\nPPI 200\n") + kSob;
  Read r;
  read_comment(b, r);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
  // Only the first keyed comment's entries appear; the later one with PPI 200 does not replace
  // them.
  expect_entries(r.fet, {{"KELMAR_INC", "3"}, {"PPI", "500"}, {"LOSSY", "1"}});
}

TEST(ReadComment, KeyIsAPrefixTest) {
  Read r;
  // The key is matched as a prefix of the text, so a longer first name still marks the comment as
  // keyed. The whole text, key included, is then parsed as entries.
  read_comment(kSoi + com("KELMAR_INCX 1\nPPI 42") + kSob, r);
  ASSERT_EQ(r.rc, 0);
  expect_entries(r.fet, {{"KELMAR_INCX", "1"}, {"PPI", "42"}});

  // Exactly the key and nothing else.
  Read bare;
  // A comment holding only the key yields one entry with no value.
  read_comment(kSoi + com("KELMAR_INC") + kSob, bare);
  ASSERT_EQ(bare.rc, 0);
  expect_entries(bare.fet, {{"KELMAR_INC", nullptr}});
}

TEST(ReadComment, ZeroByteEndsTheText) {
  Read r;
  // 29 bytes with a zero after 500: parsing stops at the zero, so the entry after it is dropped
  // even though the segment length covers it.
  read_comment(kSoi + com(std::string("KELMAR_INC 2\nPPI 500\0LOSSY 1\n", 29)) + kSob, r);
  ASSERT_EQ(r.rc, 0);
  expect_entries(r.fet, {{"KELMAR_INC", "2"}, {"PPI", "500"}});
}

TEST(ReadComment, TextShorterThanTheKeyIsNotKeyed) {
  // The key's last bytes stand right after a short text: they belong to the
  // next marker, which is not one.
  Read r;
  // The segment length admits only four text bytes, while the six bytes after the segment complete
  // the key. The match must stay within the segment, so the comment is skipped, and those
  // following bytes are read as the next marker, which fails with -91.
  read_comment(kSoi + com("KELM") + Bytes{'A', 'R', '_', 'I', 'N', 'C'} + kSob, r);
  EXPECT_EQ(r.rc, -91);
  EXPECT_EQ(r.err, "ERROR : getc_marker_wsq : no marker found {4152}\n");
  // fet is left unwritten on this failure.
  EXPECT_EQ(r.fet, Read::kUnwritten());
}

struct FailCase {
  const char* label;
  Bytes stream;
  int32_t code;
  std::string line;
};

// Failure messages name the case, not its bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

class ReadFails : public testing::TestWithParam<FailCase> {};

// Every failing stream must give the same code from both readers, with no list stored and one
// error line.
TEST_P(ReadFails, WithCodeAndLine) {
  const FailCase& c = GetParam();
  Read r;
  read_comment(c.stream, r);
  EXPECT_EQ(r.rc, c.code);
  EXPECT_EQ(r.err, c.line);
  EXPECT_EQ(r.fet, Read::kUnwritten());
  // read_wsq_ppi passes the same failure up and leaves ppi alone.
  const Ppi p = read_ppi(c.stream);
  EXPECT_EQ(p.rc, c.code);
  EXPECT_EQ(p.ppi, -12345);
}

// Failure line of the segment skip; each case appends the marker in decimal and the body length,
// which is the length field minus two.
const std::string kSkipLine =
    "ERROR : getc_skip_marker_segment : unexpected end of buffer when parsing marker ";

// Streams empty or cut off where two bytes are still needed fail in getc_bytes with -40. A skipped
// segment fails with -2 even when its body ends exactly at the buffer end, since a skip succeeds
// only with a byte after the body (see SkipSegment). A length field of 12 gives a body of 10, the
// key's length, but with only four bytes following, the comment is not taken as keyed and its skip
// fails. A field of 30 holds the key, so the text read fails with -40 instead.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReadFails,
    testing::Values(
        FailCase{"Empty", {}, -40, "ERROR : getc_bytes : premature End Of Buffer\n"},
        FailCase{"OneByte", {0xFF}, -40, "ERROR : getc_bytes : premature End Of Buffer\n"},
        FailCase{"NoSoi", marker(0xFFA2) + kSob, -88,
                 "ERROR : getc_marker_wsq : No SOI marker. {FFA2}\n"},
        FailCase{"EndsAfterSoi", kSoi, -40, "ERROR : getc_bytes : premature End Of Buffer\n"},
        FailCase{"InvalidMarker", kSoi + marker(0xFFA9), -92,
                 "ERROR : getc_marker_wsq : {FFA9} not a valid marker\n"},
        FailCase{"LengthCutOff", kSoi + marker(0xFFA4) + Bytes{0x00}, -40,
                 "ERROR : getc_bytes : premature End Of Buffer\n"},
        FailCase{"SkippedSegmentEndsAtTheEnd", kSoi + segment(0xFFA4, "abc"), -2,
                 kSkipLine + "65444 segment of length 3\n"},
        FailCase{"SkippedCommentEndsAtTheEnd", kSoi + com("no key"), -2,
                 kSkipLine + "65448 segment of length 6\n"},
        FailCase{"SegmentRunsPastTheEnd", kSoi + marker(0xFFA6) + Bytes{0x00, 0x09, 1, 2}, -2,
                 kSkipLine + "65446 segment of length 7\n"},
        // Length fields below 2 wrap to bodies of 65534 and 65535 bytes.
        FailCase{"CommentLengthZero", kSoi + marker(0xFFA8) + Bytes{0, 0} + kSob, -2,
                 kSkipLine + "65448 segment of length 65534\n"},
        FailCase{"CommentLengthOne", kSoi + marker(0xFFA8) + Bytes{0, 1} + kSob, -2,
                 kSkipLine + "65448 segment of length 65535\n"},
        // A keyed length field with too few bytes after it for the key.
        FailCase{"KeyCutOffByTheEnd", kSoi + marker(0xFFA8) + Bytes{0, 12, 'K', 'E', 'L', 'M'}, -2,
                 kSkipLine + "65448 segment of length 10\n"},
        // Keyed, but the text runs past the end.
        FailCase{"KeyedTextCutOff",
                 kSoi + marker(0xFFA8) + Bytes{0, 30} +
                     Bytes{'K', 'E', 'L', 'M', 'A', 'R', '_', 'I', 'N', 'C', ' ', '1'},
                 -40, "ERROR : getc_bytes : premature End Of Buffer\n"}),
    [](const testing::TestParamInfo<FailCase>& i) { return std::string(i.param.label); });

TEST(ReadComment, SkipOverLongLengthFieldWhenTheBytesExist) {
  // A length field of 1 skips 65535 bytes when more follow.
  Bytes b = kSoi + marker(0xFFA7) + Bytes{0, 1};
  // 65535 filler bytes make the wrapped body fit, with the comment right after it, so the skip
  // succeeds and the keyed comment is still found.
  b.resize(b.size() + 65535, 0xEE);
  b = b + com("KELMAR_INC 1\nPPI 9") + kSob;
  Read r;
  read_comment(b, r);
  ASSERT_EQ(r.rc, 0);
  expect_entries(r.fet, {{"KELMAR_INC", "1"}, {"PPI", "9"}});
}

TEST(SkipSegment, AdvancesPastTheBodyOrStaysAfterTheLength) {
  // A length of 5 (body abc) followed by one extra byte, X.
  const Bytes b = Bytes{0x00, 0x05, 'a', 'b', 'c', 'X'};
  Stream s(b);
  const unsigned char* pos = s.data;
  // With the whole buffer, the skip moves pos to the end of the body, offset 2 + 3 = 5, just
  // before X.
  EXPECT_EQ(getc_skip_marker_segment(0xFFA4, &pos, s.data + s.size), 0);
  EXPECT_EQ(pos, s.data + 5);

  pos = s.data;
  CaptureStderr();
  // With the end right after the body the skip fails, yet pos has already moved past the length
  // field to offset 2.
  EXPECT_EQ(getc_skip_marker_segment(0xFFA4, &pos, s.data + 5), -2);
  EXPECT_EQ(GetCapturedStderr(), kSkipLine + "65444 segment of length 3\n");
  EXPECT_EQ(pos, s.data + 2);

  pos = s.data;
  CaptureStderr();
  // With a single byte the length cannot be read, so the skip returns -40 and pos does not move.
  EXPECT_EQ(getc_skip_marker_segment(0xFFA4, &pos, s.data + 1), -40);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : getc_bytes : premature End Of Buffer\n");
  EXPECT_EQ(pos, s.data);
}

struct PpiCase {
  const char* label;
  std::string text;
  int32_t rc;
  int32_t ppi;
};

// Failure messages name the case, not its bytes.
void PrintTo(const PpiCase& c, std::ostream* os) { *os << c.label; }

class ReadPpi : public testing::TestWithParam<PpiCase> {};

TEST_P(ReadPpi, FromKeyedComment) {
  const PpiCase& c = GetParam();
  // The comment stands after the table segments and before the first block, where the reader looks
  // for it.
  const Ppi p = read_ppi(kSoi + kTables + com(c.text) + kSob);
  EXPECT_EQ(p.rc, c.rc);
  // On success ppi holds the parsed value and nothing is printed. On failure ppi is untouched, and
  // extractfet_ret's not-found line is the only output.
  if (c.rc == 0) {
    EXPECT_EQ(p.ppi, c.ppi);
    EXPECT_EQ(p.err, "");
  } else {
    EXPECT_EQ(p.ppi, -12345);
    EXPECT_EQ(p.err, "ERROR : extractfet_ret : feature PPI not found\n");
  }
}

// The PPI value is read as a leading signed integer: trailing text such as \r or dpi is ignored,
// no digits give 0, and out-of-range numbers saturate to the int32_t limits. An entry without a
// value gives -1. The name must be exactly PPI in upper case, so lower case, or a name running on
// past a newline, is not found (-2). A later PPI wins.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadPpi,
    testing::Values(
        PpiCase{"Plain", "KELMAR_INC 3\nPPI 500\nLOSSY 1\n", 0, 500},
        PpiCase{"CarriageReturn", "KELMAR_INC 3\r\nPPI 500\r\nLOSSY 1\r\n", 0, 500},
        PpiCase{"BlankThenNewline", "KELMAR_INC 2\nPPI \nLOSSY 1\n", 0, -1},
        PpiCase{"LastWord", "KELMAR_INC 2\nLOSSY 1\nPPI", 0, -1},
        PpiCase{"NameRunsOn", "KELMAR_INC 2\nPPI\nLOSSY 1\n", -2, 0},
        PpiCase{"Missing", "KELMAR_INC 1\n", -2, 0},
        PpiCase{"LowerCase", "KELMAR_INC 1\nppi 500\n", -2, 0},
        PpiCase{"LaterWins", "KELMAR_INC 2\nPPI 300\nPPI 1000\n", 0, 1000},
        PpiCase{"SignAndTrailing", "KELMAR_INC 1\nPPI -42dpi\n", 0, -42},
        PpiCase{"NoDigits", "KELMAR_INC 1\nPPI dpi\n", 0, 0},
        PpiCase{"SaturatesHigh", "KELMAR_INC 1\nPPI 99999999999999999999\n", 0, 2147483647},
        PpiCase{"SaturatesLow", "KELMAR_INC 1\nPPI -99999999999999999999\n", 0, -2147483647 - 1},
        PpiCase{"Limit", "KELMAR_INC 1\nPPI 2147483647\n", 0, 2147483647}),
    [](const testing::TestParamInfo<PpiCase>& i) { return std::string(i.param.label); });

// ---- attribute lists ------------------------------------------------------

const std::vector<Entry> kNine = {
    {"KELMAR_INC", "9"},    {"PIX_WIDTH", "500"},   {"PIX_HEIGHT", "600"},
    {"PIX_DEPTH", "8"},     {"PPI", "500"},         {"LOSSY", "1"},
    {"COLORSPACE", "GRAY"}, {"COMPRESSION", "WSQ"}, {"WSQ_BITRATE", "0.000000"}};

// On a null list nine attributes are created with capacity 16, the first entry holding the count
// 9.
TEST(Attributes, CombineOnANewListThenDrop) {
  FeatureList* fet = nullptr;
  ASSERT_EQ(combine_wsq_attributes(&fet, 500, 600, 8, 500, 1, 0.0f), 0);
  expect_entries(fet, kNine);
  EXPECT_EQ(fet->capacity, 16);

  // Dropping removes the last two attributes and rewrites the count entry to 7.
  ASSERT_EQ(drop_wsq_attributes(fet), 0);
  std::vector<Entry> seven(kNine.begin(), kNine.begin() + 7);
  seven[0].value = "7";
  expect_entries(fet, seven);

  CaptureStderr();
  // A second drop fails because COMPRESSION is gone, and it leaves the list, count entry included,
  // as it was.
  EXPECT_EQ(drop_wsq_attributes(fet), -2);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : deletefet_ret : feature COMPRESSION not found\n");
  expect_entries(fet, seven);
  release_fet(fet);
}

TEST(Attributes, KeyedcomOnANewListCountsItsEntries) {
  FeatureList* fet = nullptr;
  // On a null list only six entries are made, with capacity exactly 6, and the numbers are written
  // as given, negative and zero included.
  ASSERT_EQ(combine_keyedcom(&fet, -3, 0, 16, -1, 0), 0);
  expect_entries(fet, {{"KELMAR_INC", "6"},
                       {"PIX_WIDTH", "-3"},
                       {"PIX_HEIGHT", "0"},
                       {"PIX_DEPTH", "16"},
                       {"PPI", "-1"},
                       {"LOSSY", "0"}});
  EXPECT_EQ(fet->capacity, 6);
  release_fet(fet);
}

TEST(Attributes, BitRateWrittenWithSixDecimals) {
  FeatureList* fet = nullptr;
  ASSERT_EQ(combine_wsq_attributes(&fet, 1, 1, 8, 1, 1, 0.75f), 0);
  EXPECT_STREQ(fet->values[8], "0.750000");
  // The largest float prints with all its integer digits plus six decimals, so the value text has
  // to hold that length. Writing onto the same list replaces values rather than adding entries.
  ASSERT_EQ(combine_wsq_attributes(&fet, 1, 1, 8, 1, 1, 3.4028235e38f), 0);
  EXPECT_STREQ(fet->values[8], "340282346638528859811704183484516925440.000000");
  EXPECT_EQ(fet->count, 9);
  release_fet(fet);
}

TEST(Attributes, CombineOnACommentListKeepsItsEntriesFirst) {
  FeatureList* fet = nullptr;
  ASSERT_EQ(string2fet("KELMAR_INC 3\nPPI 1000\nNOTE x y\n", &fet), 0);
  FeatureList* const record = fet;
  // On a parsed list the same list object is kept. Existing entries are updated where they stand,
  // NOTE stays, and the missing attributes are appended after them, with the count entry set to
  // the new total of 10.
  ASSERT_EQ(combine_wsq_attributes(&fet, 10, 20, 8, 500, 1, 2.25f), 0);
  EXPECT_EQ(fet, record);
  expect_entries(fet, {{"KELMAR_INC", "10"},
                       {"PPI", "500"},
                       {"NOTE", "x y"},
                       {"PIX_WIDTH", "10"},
                       {"PIX_HEIGHT", "20"},
                       {"PIX_DEPTH", "8"},
                       {"LOSSY", "1"},
                       {"COLORSPACE", "GRAY"},
                       {"COMPRESSION", "WSQ"},
                       {"WSQ_BITRATE", "2.250000"}});
  release_fet(fet);
}

struct LossyCase {
  const char* label;
  const char* text;  // the list before; "LOSSY" entry as given
  int32_t lossy;
  const char* after;  // "LOSSY" value after
  bool warns;
};

// Failure messages name the case, not its bytes.
void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.label; }

class Lossy : public testing::TestWithParam<LossyCase> {};

// A set LOSSY flag is never cleared: asking for 0 keeps the old value and prints a warning. A 0
// flag becomes 1 on request, and an entry without a value, or a missing entry, is written from the
// request.
TEST_P(Lossy, SetFlagIsNeverUnset) {
  const LossyCase& c = GetParam();
  FeatureList* fet = nullptr;
  ASSERT_EQ(string2fet(c.text, &fet), 0);
  CaptureStderr();
  ASSERT_EQ(combine_keyedcom(&fet, 1, 2, 8, 500, c.lossy), 0);
  EXPECT_EQ(GetCapturedStderr(),
            c.warns ? "WARNING : combine_keyedcom : request to unset lossy flag ignored\n" : "");
  // Finds the LOSSY slot by name, keeping the last match if there were several.
  int32_t slot = -1;
  for (int32_t i = 0; i < fet->count; ++i)
    if (std::strcmp(fet->names[i], "LOSSY") == 0) slot = i;
  ASSERT_GE(slot, 0);
  ASSERT_NE(fet->values[slot], nullptr);
  EXPECT_STREQ(fet->values[slot], c.after);
  release_fet(fet);
}

// Both 1 and yes count as set, while 0 does not.
INSTANTIATE_TEST_SUITE_P(
    Flags, Lossy,
    testing::Values(LossyCase{"SetStaysSet", "KELMAR_INC 2\nLOSSY 1\n", 0, "1", true},
                    LossyCase{"AnyNonZeroCountsAsSet", "KELMAR_INC 2\nLOSSY yes\n", 0, "yes", true},
                    LossyCase{"ZeroBecomesSet", "KELMAR_INC 2\nLOSSY 0\n", 1, "1", false},
                    LossyCase{"ZeroStaysZero", "KELMAR_INC 2\nLOSSY 0\n", 0, "0", false},
                    LossyCase{"SetToSet", "KELMAR_INC 2\nLOSSY 1\n", 1, "1", false},
                    LossyCase{"NoValueIsOverwritten", "KELMAR_INC 2\nLOSSY\n", 0, "0", false},
                    LossyCase{"AbsentIsAdded", "KELMAR_INC 1\n", 0, "0", false}),
    [](const testing::TestParamInfo<LossyCase>& i) { return std::string(i.param.label); });

// ---- allocation failures: ownership ---------------------------------------

using failing_alloc::Attempt;
using failing_alloc::fail_each_allocation;

TEST(AttributesAllocFailure, NewListIsReleasedOnFailure) {
  FeatureList* fet = nullptr;
  int runs = 0;
  // Each attempt first releases any list from the previous one, then calls combine_wsq_attributes
  // on a null list, then checks the outcome.
  fail_each_allocation(
      [&] {
        if (fet != nullptr) release_fet(fet);
        fet = nullptr;
      },
      [&] { return combine_wsq_attributes(&fet, 500, 600, 8, 500, 1, 0.0f); },
      [&](const Attempt& a) {
        if (!a.failed) {
          EXPECT_EQ(a.rc, 0);
          return;
        }
        ++runs;
        EXPECT_LT(a.rc, 0);
        // When an allocation failed, what was built is released and fet is set back to null, with
        // no allocation left live.
        EXPECT_EQ(fet, nullptr);
        EXPECT_EQ(a.live, 0);  // everything made was released
      });
  // The call must reach more than twenty allocations, each given a failing run.
  EXPECT_GT(runs, 20);
  // After the loop, fet holds the list from a run whose allocations all succeeded, so the full
  // nine entries are expected.
  expect_entries(fet, kNine);
  release_fet(fet);
}

TEST(AttributesAllocFailure, PassedListStaysTheCallers) {
  FeatureList* fet = nullptr;
  FeatureList* record = nullptr;
  fail_each_allocation(
      [&] {
        if (fet != nullptr) release_fet(fet);
        fet = nullptr;
        // Each attempt starts from a freshly parsed list whose address is recorded.
        EXPECT_EQ(string2fet("KELMAR_INC 2\nLOSSY 1\n", &fet), 0);
        record = fet;
      },
      [&] { return combine_wsq_attributes(&fet, 500, 600, 8, 500, 0, 0.0f); },
      [&](const Attempt& a) {
        // A negative return comes exactly when an allocation was failed, and the list passed in
        // stays the caller's, neither released nor replaced.
        EXPECT_EQ(a.rc < 0, a.failed) << a.rc;
        EXPECT_EQ(fet, record);
        ASSERT_NE(fet, nullptr);
        // Consistent: names present, slots beyond count null.
        for (int32_t i = 0; i < fet->count; ++i) EXPECT_NE(fet->names[i], nullptr);
        for (int32_t i = fet->count; i < fet->capacity; ++i) EXPECT_EQ(fet->names[i], nullptr);
      });
  // The successful run updates the parsed entries in place, keeping LOSSY at 1 though 0 was asked
  // for, and appends the seven other attributes after them.
  expect_entries(fet, {{"KELMAR_INC", "9"},
                       {"LOSSY", "1"},
                       {"PIX_WIDTH", "500"},
                       {"PIX_HEIGHT", "600"},
                       {"PIX_DEPTH", "8"},
                       {"PPI", "500"},
                       {"COLORSPACE", "GRAY"},
                       {"COMPRESSION", "WSQ"},
                       {"WSQ_BITRATE", "0.000000"}});
  release_fet(fet);
}

TEST(AttributesAllocFailure, ReadersReleaseWhatTheyMade) {
  const Bytes b = kSoi + kTables + com("KELMAR_INC 3\nPPI 500\nLOSSY 1\n") + kSob;
  Stream s(b);
  int32_t ppi = -12345;
  // No reset is needed between attempts, since read_wsq_ppi makes and releases its own list each
  // time.
  fail_each_allocation([] {}, [&] { return read_wsq_ppi(&ppi, s.data, s.size); },
                       [&](const Attempt& a) {
                         if (!a.failed) {
                           EXPECT_EQ(a.rc, 0);
                           return;
                         }
                         EXPECT_LT(a.rc, 0);
                         // A failed allocation makes read_wsq_ppi return a negative code with ppi
                         // untouched and nothing left allocated.
                         EXPECT_EQ(ppi, -12345);
                         EXPECT_EQ(a.live, 0);
                       });
  EXPECT_EQ(ppi, 500);
}

}  // namespace
