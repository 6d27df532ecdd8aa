// Checks the entries of a feature list.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wsq/feature_list.h"

struct Entry {
  std::string name;
  const char* value;  // null: no value
};

// Entries in use match `want`, and every slot beyond them is null.
inline void expect_entries(const FeatureList* fet, const std::vector<Entry>& want) {
  ASSERT_NE(fet, nullptr);
  ASSERT_EQ(fet->count, static_cast<int32_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_NE(fet->names[i], nullptr) << i;
    EXPECT_EQ(fet->names[i], want[i].name) << i;
    if (want[i].value == nullptr) {
      EXPECT_EQ(fet->values[i], nullptr) << i << " " << want[i].name;
    } else {
      ASSERT_NE(fet->values[i], nullptr) << i << " " << want[i].name;
      EXPECT_STREQ(fet->values[i], want[i].value) << i;
    }
  }
  for (int32_t i = fet->count; i < fet->capacity; ++i) {
    EXPECT_EQ(fet->names[i], nullptr) << i;
    EXPECT_EQ(fet->values[i], nullptr) << i;
  }
}
