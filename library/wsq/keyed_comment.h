// The keyed attribute comment of a WSQ stream, and the attribute list of a
// decoded image.
//
// The keyed comment is the first COM segment before the first SOB whose text
// begins with "KELMAR_INC"; each of its lines holds an attribute's name and
// value. The attribute list's "KELMAR_INC" entry states how many entries the
// list holds.
//
// Operations return 0 on success and a negative code on failure (the line is
// printed by the operation that failed).
#pragma once
#include <cstdint>

#include "wsq/feature_list.h"

// Finds the keyed comment of a stream and parses it into a new list that the
// caller releases with release_fet; `*fet` is null when there is none.
// Writes `fet` only on success. Reads marker codes, segment lengths and the
// key bytes only, never past the end of the stream.
int32_t read_wsq_comment(const unsigned char* wsq, int32_t wsq_size, FeatureList** fet);

// Skips the segment of `marker` (already read; named in the message). It
// must end before the end of the stream: -2 otherwise, -40 when its length
// field is cut off.
int32_t getc_skip_marker_segment(uint16_t marker, const unsigned char** position,
                                 const unsigned char* end);

// Parses lines of "name value" into a new list (writes `fet` only on
// success). A name runs to the first blank or tab (a newline does not end
// it); a value runs to the next newline; an empty value gives an entry
// without one; a later duplicate name replaces the earlier value.
// -5 / -6 for a name / value longer than 511 characters.
int32_t string2fet(const char* text, FeatureList** fet);

// Decimal value of a density text as strtol reads it (leading white space,
// an optional sign, the digits), saturated at the 32-bit limits instead of
// overflowing; 0 without digits.
int32_t parse_decimal(const char* s);

// Pixel density from the keyed comment's "PPI": -1 when the stream has no
// keyed comment or the entry has no value. Writes `ppi` only on success;
// fails with -2 when a keyed comment has no "PPI" entry.
int32_t read_wsq_ppi(int32_t* ppi, const unsigned char* wsq, int32_t wsq_size);

// Sets the image attributes (size, depth, density, lossy flag) and the
// header entry. A null `*fet` gets a new list, released again on failure
// (`*fet` left null); a list passed in stays the caller's either way. A set
// lossy flag is never unset.
int32_t combine_keyedcom(FeatureList** fet, int32_t width, int32_t height, int32_t depth,
                         int32_t ppi, int32_t lossy);

// combine_keyedcom, then the WSQ entries (colour space, compression, bit
// rate) and the header entry; same ownership rule.
int32_t combine_wsq_attributes(FeatureList** fet, int32_t width, int32_t height, int32_t depth,
                               int32_t ppi, int32_t lossy, float bitrate);

// Removes "COMPRESSION" and "WSQ_BITRATE" and updates the header entry.
int32_t drop_wsq_attributes(FeatureList* fet);
