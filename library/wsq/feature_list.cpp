// Feature list: allocation, growth, update-or-append, deletion, lookups.
#include "wsq/feature_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Slot of the first entry named `name`, or -1.
int32_t find_entry(const FeatureList* fet, const char* name) {
  for (int32_t i = 0; i < fet->count; ++i) {
    if (std::strcmp(fet->names[i], name) == 0) return i;
  }
  return -1;
}

size_t slot_bytes(int32_t slots) {
  // calloc(0) may answer null; one slot keeps an empty list's arrays real.
  return static_cast<size_t>(slots > 0 ? slots : 1) * sizeof(char*);
}

}  // namespace

// Frees whatever was already allocated, in reverse order, before each error return, so a failure
// leaks nothing and leaves `*fet` unwritten.
int32_t allocfet_ret(FeatureList** fet, int32_t capacity) {
  auto* list = static_cast<FeatureList*>(std::malloc(sizeof(FeatureList)));
  if (list == nullptr) {
    std::fprintf(stderr, "ERROR : allocfet_ret : malloc : fet\n");
    return -2;
  }
  // calloc zero-fills, so every slot starts null as the list's invariant requires. A capacity of 0
  // still gets one slot.
  list->names = static_cast<char**>(std::calloc(slot_bytes(capacity), 1));
  if (list->names == nullptr) {
    std::free(list);
    std::fprintf(stderr, "ERROR : allocfet_ret : calloc : fet->names\n");
    return -3;
  }
  list->values = static_cast<char**>(std::calloc(slot_bytes(capacity), 1));
  if (list->values == nullptr) {
    std::free(list->names);
    std::free(list);
    std::fprintf(stderr, "ERROR : allocfet_ret : calloc : fet->values\n");
    return -4;
  }
  list->capacity = capacity;
  list->count = 0;
  *fet = list;
  return 0;
}

int32_t reallocfet_ret(FeatureList** fet, int32_t capacity) {
  // A list that exists is grown in place even at capacity 0: updatefet_ret's
  // caller holds the record, so it must never be replaced.
  if (*fet == nullptr) return allocfet_ret(fet, capacity);
  FeatureList* list = *fet;
  // A negative capacity counts as 0 here, so the null-filling loops below start at a valid slot.
  // For example, growing from 10 to 20 nulls slots 10 to 19.
  const int32_t old = list->capacity > 0 ? list->capacity : 0;

  // Each array is taken over as soon as it is resized, so a later failure
  // leaves usable arrays (one of them larger than needed) and nothing leaks;
  // the capacity only changes once both are resized.
  auto* names = static_cast<char**>(std::realloc(list->names, slot_bytes(capacity)));
  if (names == nullptr) {
    std::fprintf(stderr, "ERROR : reallocfet_ret : realloc : fet->names\n");
    return -2;
  }
  // realloc does not clear the added memory, so the new slots are nulled by hand to keep the rule
  // that unused slots hold null.
  for (int32_t i = old; i < capacity; ++i) names[i] = nullptr;
  list->names = names;

  auto* values = static_cast<char**>(std::realloc(list->values, slot_bytes(capacity)));
  if (values == nullptr) {
    std::fprintf(stderr, "ERROR : reallocfet_ret : realloc : fet->values");
    return -3;
  }
  for (int32_t i = old; i < capacity; ++i) values[i] = nullptr;
  list->values = values;

  list->capacity = capacity;
  return 0;
}

int32_t updatefet_ret(const char* name, const char* value, FeatureList* fet) {
  const int32_t slot = find_entry(fet, name);
  if (slot >= 0) {
    // The old value is freed first. A failed copy therefore leaves the entry without a value
    // rather than with its old one.
    std::free(fet->values[slot]);
    fet->values[slot] = nullptr;
    if (value == nullptr) return 0;
    fet->values[slot] = strdup(value);
    if (fet->values[slot] == nullptr) {
      std::fprintf(stderr, "ERROR : updatefet_ret : strdup : fet->values[]\n");
      return -2;
    }
    return 0;
  }

  if (fet->count >= fet->capacity) {
    // The growth step is the larger of 10 and a tenth of the capacity. Capacity 50 grows by 10 to
    // 60; capacity 300 grows by 30 to 330.
    const int32_t step = fet->capacity / 10 > 10 ? fet->capacity / 10 : 10;
    // Only the local copy of the pointer is passed. That works because reallocfet_ret keeps the
    // record where it is, so the caller's pointer stays valid.
    const int32_t rc = reallocfet_ret(&fet, fet->capacity + step);
    if (rc != 0) return rc;
  }
  const int32_t at = fet->count;
  fet->names[at] = strdup(name);
  if (fet->names[at] == nullptr) {
    std::fprintf(stderr, "ERROR : updatefet_ret : strdup : fet->names[]\n");
    return -3;
  }
  if (value != nullptr) {
    fet->values[at] = strdup(value);
    if (fet->values[at] == nullptr) {
      std::free(fet->names[at]);
      fet->names[at] = nullptr;
      std::fprintf(stderr, "ERROR : updatefet_ret : strdup : fet->values[]\n");
      return -4;
    }
  }
  // `count` rises only after the name and value copies both succeed, so a failed copy leaves the
  // new slot null and outside the list.
  fet->count = at + 1;
  return 0;
}

int32_t deletefet_ret(const char* name, FeatureList* fet) {
  const int32_t slot = find_entry(fet, name);
  if (slot < 0) {
    std::fprintf(stderr, "ERROR : deletefet_ret : feature %s not found\n", name);
    return -2;
  }
  std::free(fet->names[slot]);
  std::free(fet->values[slot]);
  // Moving each later entry down one slot keeps the order. The vacated last slot is then nulled to
  // keep the invariant.
  for (int32_t i = slot + 1; i < fet->count; ++i) {
    fet->names[i - 1] = fet->names[i];
    fet->values[i - 1] = fet->values[i];
  }
  fet->names[fet->count - 1] = nullptr;
  fet->values[fet->count - 1] = nullptr;
  fet->count -= 1;
  return 0;
}

int32_t lookupfet(char** value, FeatureList* fet) {
  const int32_t slot = find_entry(fet, "LOSSY");
  // Unlike extractfet_ret, an absent feature is not an error here: 0 means absent and 1 means
  // found.
  if (slot < 0) return 0;
  if (fet->values[slot] == nullptr) {
    *value = nullptr;
    return 1;
  }
  char* copy = strdup(fet->values[slot]);
  if (copy == nullptr) {
    std::fprintf(stderr, "ERROR : lookupfet : strdup : value\n");
    return -2;
  }
  *value = copy;
  return 1;
}

int32_t extractfet_ret(char** value, FeatureList* fet) {
  const int32_t slot = find_entry(fet, "PPI");
  if (slot < 0) {
    std::fprintf(stderr, "ERROR : extractfet_ret : feature %s not found\n", "PPI");
    return -2;
  }
  if (fet->values[slot] == nullptr) {
    *value = nullptr;
    return 0;
  }
  char* copy = strdup(fet->values[slot]);
  if (copy == nullptr) {
    std::fprintf(stdout, "ERROR : extractfet_ret : strdup : value\n");
    return -3;
  }
  *value = copy;
  return 0;
}

void release_fet(FeatureList* fet) {
  // Only slots below `count` can hold texts. The rest are null.
  for (int32_t i = 0; i < fet->count; ++i) {
    std::free(fet->names[i]);
    std::free(fet->values[i]);
  }
  std::free(fet->names);
  std::free(fet->values);
  std::free(fet);
}
