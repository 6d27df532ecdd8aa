// Ordered list of named text values (features).
//
// The list owns the record, both arrays and every text in them: texts enter
// only as copies and leave only as copies. Slots from `count` to
// `capacity` - 1 hold null in both arrays. A value may be absent (null).
// Names match byte for byte, case included; the first match from slot 0 wins.
//
// Operations return 0 on success and a negative code after one line on
// standard error, except where noted.
#pragma once
#include <cstdint>

struct FeatureList {
  int32_t capacity;
  int32_t count;
  char** names;
  char** values;
};

// New empty list of `capacity` slots, handed out through `fet` (written only
// on success). -2, -3, -4 when the record or an array cannot be allocated.
int32_t allocfet_ret(FeatureList** fet, int32_t capacity);

// Grows the arrays of `*fet` to `capacity` slots, the record staying where it
// is; a null `*fet` gets a new list from allocfet_ret. On failure (-2 names,
// -3 values) the list keeps its entries, arrays and capacity.
int32_t reallocfet_ret(FeatureList** fet, int32_t capacity);

// Replaces the value of the entry `name` (keeping its slot), or appends a new
// entry, growing the list by the larger of 10 and a tenth of its capacity.
// A null `value` leaves the entry without one. -2 copy of a replacement value
// failed (the entry is left without a value); -3, -4 copy of a new entry's
// name or value failed (the list is unchanged); or reallocfet_ret's codes.
int32_t updatefet_ret(const char* name, const char* value, FeatureList* fet);

// Removes the entry `name`, moving later entries down. -2 when absent.
int32_t deletefet_ret(const char* name, FeatureList* fet);

// Looks up "LOSSY": 1 found (`*value` gets a copy of its value, or null),
// 0 absent (`*value` not written), -2 copy failed.
int32_t lookupfet(char** value, FeatureList* fet);

// Looks up "PPI": 0 found (`*value` gets a copy of its value, or null),
// -2 absent, -3 copy failed (reported on standard output).
int32_t extractfet_ret(char** value, FeatureList* fet);

// Releases every text, both arrays and the record. `fet` must not be null.
void release_fet(FeatureList* fet);
