// Keyed attribute comment: finding it, parsing it, and the attribute list.
#include "wsq/keyed_comment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wsq/bytes.h"
#include "wsq/markers.h"

namespace {

constexpr char kKey[] = "KELMAR_INC";
constexpr int32_t kKeyLength = 10;

// One name or one value of a comment text, with its terminating zero.
constexpr int32_t kScratchBytes = 512;

// Whether the COM segment at `position` (just after its marker) holds a text
// that begins with the key. Looks at no byte past the end of the stream.
bool is_keyed(const unsigned char* position, const unsigned char* end) {
  if (end - position < 2 + kKeyLength) return false;
  const int32_t length = (position[0] << 8) | position[1];
  if (length - 2 < kKeyLength) return false;
  return std::memcmp(position + 2, kKey, kKeyLength) == 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Copies characters from `*p` into `out` until `stop` says so or the text
// ends; false when they do not fit with the terminating zero.
template <typename Stop>
bool take_word(const char** p, char* out, Stop stop) {
  int32_t n = 0;
  while (**p != '\0' && !stop(**p)) {
    if (n == kScratchBytes - 1) return false;
    out[n++] = **p;
    ++*p;
  }
  out[n] = '\0';
  return true;
}

int32_t set_number(const char* name, int32_t value, FeatureList* fet) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return updatefet_ret(name, text, fet);
}

int32_t set_count(FeatureList* fet) { return set_number(kKey, fet->count, fet); }

// The part of combine_keyedcom after the list exists; on failure the caller
// decides whether the list goes.
int32_t set_image_attributes(FeatureList* fet, int32_t width, int32_t height, int32_t depth,
                             int32_t ppi, int32_t lossy) {
  int32_t ret;
  if ((ret = set_number("PIX_WIDTH", width, fet)) != 0) return ret;
  if ((ret = set_number("PIX_HEIGHT", height, fet)) != 0) return ret;
  if ((ret = set_number("PIX_DEPTH", depth, fet)) != 0) return ret;
  if ((ret = set_number("PPI", ppi, fet)) != 0) return ret;

  char* current = nullptr;
  ret = lookupfet(&current, fet);
  if (ret < 0) return ret;
  // An entry without a value holds no flag, so it is simply overwritten.
  if (ret == 1 && current != nullptr && std::strcmp(current, "0") != 0 && lossy == 0) {
    std::fprintf(stderr, "WARNING : combine_keyedcom : request to unset lossy flag ignored\n");
    ret = 0;
  } else {
    ret = set_number("LOSSY", lossy, fet);
  }
  std::free(current);
  if (ret != 0) return ret;

  return set_count(fet);
}

}  // namespace

int32_t parse_decimal(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    magnitude = magnitude * 10 + (*s - '0');
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t getc_skip_marker_segment(uint16_t marker, const unsigned char** position,
                                 const unsigned char* end) {
  uint16_t length;
  const int32_t ret = getc_uint16(&length, position, end);
  if (ret != 0) return ret;
  // A length field below 2 wraps to a body of 65534 or 65535 bytes.
  const int32_t n = static_cast<uint16_t>(length - 2);
  // The segment must leave at least one byte for the next marker.
  if (n < end - *position) {
    *position += n;
    return 0;
  }
  std::fprintf(stderr,
               "ERROR : getc_skip_marker_segment : unexpected end of buffer when parsing "
               "marker %d segment of length %d\n",
               static_cast<int>(marker), n);
  return -2;
}

int32_t read_wsq_comment(const unsigned char* wsq, int32_t wsq_size, FeatureList** fet) {
  const unsigned char* position = wsq;
  const unsigned char* const end = wsq + (wsq_size > 0 ? wsq_size : 0);

  uint16_t marker;
  int32_t ret = getc_marker_wsq(&marker, SOI_ONLY, &position, end);
  if (ret != 0) return ret;

  for (;;) {
    if ((ret = getc_marker_wsq(&marker, ANY_MARKER, &position, end)) != 0) return ret;
    if (marker == SOB_WSQ) {
      *fet = nullptr;
      return 0;
    }
    if (marker == COM_WSQ && is_keyed(position, end)) {
      char* text = nullptr;
      if ((ret = getc_comment(&text, &position, end)) != 0) return ret;
      FeatureList* list = nullptr;
      ret = string2fet(text, &list);
      std::free(text);
      if (ret != 0) return ret;
      *fet = list;
      return 0;
    }
    // Every other marker, SOI and EOI included, is taken to begin a segment.
    if ((ret = getc_skip_marker_segment(marker, &position, end)) != 0) return ret;
  }
}

int32_t string2fet(const char* text, FeatureList** fet) {
  FeatureList* list = nullptr;
  int32_t ret = allocfet_ret(&list, 100);
  if (ret != 0) return ret;

  char name[kScratchBytes];
  char value[kScratchBytes];
  const char* p = text;
  // Leading blanks and tabs would make an empty first name, so they are
  // skipped; a leading newline belongs to the first name, as a newline does
  // to every name.
  while (is_blank(*p)) ++p;
  while (*p != '\0') {
    if (!take_word(&p, name, is_blank)) {
      std::fprintf(stderr, "ERROR : string2fet : name longer than %d characters\n",
                   kScratchBytes - 1);
      release_fet(list);
      return -5;
    }
    while (is_blank(*p)) ++p;
    if (!take_word(&p, value, [](char c) { return c == '\n'; })) {
      std::fprintf(stderr, "ERROR : string2fet : value longer than %d characters\n",
                   kScratchBytes - 1);
      release_fet(list);
      return -6;
    }
    while (is_blank(*p) || *p == '\n') ++p;

    ret = updatefet_ret(name, value[0] != '\0' ? value : nullptr, list);
    if (ret != 0) {
      release_fet(list);
      return ret;
    }
  }
  *fet = list;
  return 0;
}

int32_t read_wsq_ppi(int32_t* ppi, const unsigned char* wsq, int32_t wsq_size) {
  FeatureList* list = nullptr;
  int32_t ret = read_wsq_comment(wsq, wsq_size, &list);
  if (ret != 0) return ret;
  if (list == nullptr) {
    *ppi = -1;
    return 0;
  }
  char* value = nullptr;
  ret = extractfet_ret(&value, list);
  if (ret != 0) {
    release_fet(list);
    return ret;
  }
  *ppi = value != nullptr ? parse_decimal(value) : -1;
  std::free(value);
  release_fet(list);
  return 0;
}

int32_t combine_keyedcom(FeatureList** fet, int32_t width, int32_t height, int32_t depth,
                         int32_t ppi, int32_t lossy) {
  FeatureList* list = *fet;
  const bool made_here = list == nullptr;
  int32_t ret;
  if (made_here) {
    if ((ret = allocfet_ret(&list, 6)) != 0) return ret;
    if ((ret = updatefet_ret(kKey, "6", list)) != 0) {
      release_fet(list);
      *fet = nullptr;
      return ret;
    }
  }
  ret = set_image_attributes(list, width, height, depth, ppi, lossy);
  if (ret != 0) {
    // A list passed in keeps the entries set so far and stays the caller's.
    if (made_here) {
      release_fet(list);
      *fet = nullptr;
    }
    return ret;
  }
  *fet = list;
  return 0;
}

int32_t combine_wsq_attributes(FeatureList** fet, int32_t width, int32_t height, int32_t depth,
                               int32_t ppi, int32_t lossy, float bitrate) {
  const bool made_here = *fet == nullptr;
  int32_t ret = combine_keyedcom(fet, width, height, depth, ppi, lossy);
  if (ret != 0) return ret;

  FeatureList* list = *fet;
  // "%f" of the largest float takes 47 characters.
  char rate[64];
  std::snprintf(rate, sizeof rate, "%f", static_cast<double>(bitrate));
  if ((ret = updatefet_ret("COLORSPACE", "GRAY", list)) == 0 &&
      (ret = updatefet_ret("COMPRESSION", "WSQ", list)) == 0 &&
      (ret = updatefet_ret("WSQ_BITRATE", rate, list)) == 0 && (ret = set_count(list)) == 0) {
    return 0;
  }
  if (made_here) {
    release_fet(list);
    *fet = nullptr;
  }
  return ret;
}

int32_t drop_wsq_attributes(FeatureList* fet) {
  int32_t ret;
  if ((ret = deletefet_ret("COMPRESSION", fet)) != 0) return ret;
  if ((ret = deletefet_ret("WSQ_BITRATE", fet)) != 0) return ret;
  return set_count(fet);
}
