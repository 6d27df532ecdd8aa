// read_wsq_comment and read_wsq_ppi on arbitrary bytes as a stream, and
// string2fet on the same bytes as a text; each list made is edited as an
// attribute list and released.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "wsq/keyed_comment.h"

namespace {

// Writes the marker and then the length, both big-endian; the length counts its own two bytes, so
// the 13-byte "other comment" body gets length 15, written as 0x00 0x0F.
void append_segment(FuzzInput& out, uint16_t marker, const std::string& body) {
  const size_t length = body.size() + 2;
  const uint8_t head[] = {static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker),
                          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  out.insert(out.end(), head, head + 4);
  out.insert(out.end(), body.begin(), body.end());
}

// Runs each step that takes a list, then releases the list; the extracted value is freed only when
// extraction succeeds, and the fixed attributes (500 by 600, depth 8, 500 ppi) are dropped again
// only when combining succeeds.
void edit(FeatureList* fet) {
  char* value = nullptr;
  if (extractfet_ret(&value, fet) == 0) std::free(value);
  if (combine_wsq_attributes(&fet, 500, 600, 8, 500, 0, 0.0f) == 0) drop_wsq_attributes(fet);
  release_fet(fet);
}

}  // namespace

std::vector<FuzzInput> fuzz_seeds() {
  std::vector<FuzzInput> seeds;
  for (const char* text : {"KELMAR_INC 3\nPPI 500\nLOSSY 1\n", "KELMAR_INC 2\r\nPPI \r\nX\n",
                           "KELMAR_INC\tPPI\nLOSSY 0"}) {
    FuzzInput s = {0xFF, 0xA0};
    append_segment(s, 0xFFA4, std::string(12, 'd'));
    // Each seed has two 0xFFA8 segments with the plain one first, so the reader must pass over a
    // comment that lacks the key.
    append_segment(s, 0xFFA8, "other comment");
    append_segment(s, 0xFFA8, text);
    append_segment(s, 0xFFA3, std::string(1, '\0'));
    s.push_back(0xFF);
    s.push_back(0xA1);
    seeds.push_back(s);
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 1 MiB cap keeps the size within the int32_t handed to the readers.
  if (size > 1 << 20) return 0;
  const int32_t n = static_cast<int32_t>(size);

  FeatureList* fet = nullptr;
  if (read_wsq_comment(data, n, &fet) == 0 && fet != nullptr) edit(fet);
  int32_t ppi = 0;
  read_wsq_ppi(&ppi, data, n);

  // The copy adds the terminator that c_str needs; a zero byte in the input ends the text that
  // string2fet sees.
  std::string text(reinterpret_cast<const char*>(data), size);
  fet = nullptr;
  if (string2fet(text.c_str(), &fet) == 0) edit(fet);
  return 0;
}
