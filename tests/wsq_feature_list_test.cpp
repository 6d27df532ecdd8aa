/*
 * Tests a list of name/value text pairs. The tests cover allocation, growth when an append does
 * not fit, replacing a value in place, appending new names, deleting entries so that later ones
 * move down, and fetching the LOSSY and PPI values as copies the caller owns. A List helper owns
 * one list per test and frees it at the end. The allocation-failure tests arm failing_alloc to
 * fail the nth allocation, make one call, disarm it, and then check the return code, the exact
 * message and that the list is unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/failing_alloc.h"
#include "support/feature_list_check.h"
#include "wsq/feature_list.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Owns a list for one test.
struct List {
  FeatureList* fet = nullptr;
  // EXPECT rather than ASSERT because fatal assertions cannot be used in a constructor; if the
  // allocation fails, fet can stay null, which is why the destructor tests it before releasing.
  explicit List(int32_t capacity) { EXPECT_EQ(allocfet_ret(&fet, capacity), 0); }
  ~List() {
    if (fet != nullptr) release_fet(fet);
  }
  // A failed ASSERT here returns only from add, so the calling test keeps running.
  void add(const char* name, const char* value) { ASSERT_EQ(updatefet_ret(name, value, fet), 0); }
};

TEST(FeatureList, NewListIsEmptyWithNullSlots) {
  List l(6);
  ASSERT_NE(l.fet, nullptr);
  EXPECT_EQ(l.fet->capacity, 6);
  expect_entries(l.fet, {});
}

struct GrowthCase {
  int32_t start;
  std::vector<int32_t> capacities;  // after each growth, in order
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << "from " << c.start; }

class Growth : public testing::TestWithParam<GrowthCase> {};

TEST_P(Growth, ByLargerOfTenAndATenth) {
  const GrowthCase& c = GetParam();
  List l(c.start);
  std::vector<int32_t> seen;
  int32_t last = c.start;
  // i counts appended entries, and the loop stops once as many growths have been seen as the case
  // lists.
  for (int i = 0; static_cast<int32_t>(seen.size()) < static_cast<int32_t>(c.capacities.size());
       ++i) {
    const std::string name = "N" + std::to_string(i);
    // With distinct names, i entries are already stored when entry i is added, so a growth at i ==
    // before means the list was exactly full.
    const int32_t before = l.fet->capacity;
    l.add(name.c_str(), "v");
    if (l.fet->capacity != last) {
      // Grows only when an entry does not fit.
      EXPECT_EQ(i, before) << "grew at entry " << i;
      seen.push_back(l.fet->capacity);
      last = l.fet->capacity;
    }
  }
  EXPECT_EQ(seen, c.capacities);
  // Entries survive growth in order; the new slots are null.
  std::vector<Entry> want;
  // Reads count rather than a fixed number, so every appended entry is checked after the last
  // growth.
  for (int32_t i = 0; i < l.fet->count; ++i) want.push_back({"N" + std::to_string(i), "v"});
  expect_entries(l.fet, want);
}

// The expected capacities follow the larger of 10 and a tenth of the old capacity, with the tenth
// truncated: 6 grows to 16, 106 to 116 (10.6 gives 10), 116 to 127 (11.6 gives 11) and 127 to 139;
// a list of capacity 0 grows to 10, then 20.
INSTANTIATE_TEST_SUITE_P(
    Capacities, Growth,
    testing::Values(GrowthCase{6, {16, 26, 36, 46, 56, 66, 76, 86, 96, 106, 116, 127, 139}},
                    GrowthCase{100, {110, 121, 133}}, GrowthCase{0, {10, 20}}),
    [](const testing::TestParamInfo<GrowthCase>& i) { return "From" + std::to_string(i.param.start); });

TEST(FeatureList, UpdateReplacesInPlaceAndAppendsNewNames) {
  List l(6);
  l.add("A", "1");
  l.add("B", "2");
  l.add("C", "3");
  char* slot_b = l.fet->names[1];

  l.add("B", nullptr);  // existing entry loses its value, keeps its slot
  expect_entries(l.fet, {{"A", "1"}, {"B", nullptr}, {"C", "3"}});
  l.add("B", "22");
  expect_entries(l.fet, {{"A", "1"}, {"B", "22"}, {"C", "3"}});
  EXPECT_EQ(l.fet->names[1], slot_b);

  // The lowercase name does not match B, so it is appended as a fifth entry.
  l.add("b", "lower");  // names are case-sensitive
  l.add("D", nullptr);
  expect_entries(l.fet, {{"A", "1"}, {"B", "22"}, {"C", "3"}, {"b", "lower"}, {"D", nullptr}});
}

TEST(FeatureList, TextsAreCopies) {
  List l(6);
  char name[] = "NAME";
  char value[] = "VALUE";
  l.add(name, value);
  // Changing the caller's buffers after add must not change the stored texts, which shows they
  // were duplicated.
  name[0] = 'X';
  value[0] = 'X';
  expect_entries(l.fet, {{"NAME", "VALUE"}});
  EXPECT_NE(l.fet->names[0], name);
  EXPECT_NE(l.fet->values[0], value);
}

TEST(FeatureList, DeleteMovesLaterEntriesDown) {
  List l(6);
  l.add("A", "1");
  l.add("B", nullptr);
  l.add("C", "3");
  l.add("D", "4");
  // Removing the second entry shifts C and D down one slot, and their order is kept.
  ASSERT_EQ(deletefet_ret("B", l.fet), 0);
  expect_entries(l.fet, {{"A", "1"}, {"C", "3"}, {"D", "4"}});
  ASSERT_EQ(deletefet_ret("A", l.fet), 0);
  ASSERT_EQ(deletefet_ret("D", l.fet), 0);
  expect_entries(l.fet, {{"C", "3"}});
  ASSERT_EQ(deletefet_ret("C", l.fet), 0);
  expect_entries(l.fet, {});
}

TEST(FeatureList, DeleteOfAbsentNameFails) {
  List l(6);
  l.add("A", "1");
  CaptureStderr();
  // Lowercase a does not match A, so nothing is removed and -2 is returned with a message on
  // stderr.
  EXPECT_EQ(deletefet_ret("a", l.fet), -2);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : deletefet_ret : feature a not found\n");
  expect_entries(l.fet, {{"A", "1"}});
}

TEST(FeatureList, LookupOfLossy) {
  List l(6);
  l.add("lossy", "1");
  // Any non-null pointer that lookupfet would never produce works here; it shows that a missing
  // LOSSY leaves out unwritten.
  char* out = reinterpret_cast<char*>(&l);  // a marker: absent leaves it alone
  char* const marker = out;
  CaptureStderr();
  EXPECT_EQ(lookupfet(&out, l.fet), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(out, marker);

  l.add("LOSSY", nullptr);
  // LOSSY present with no value returns 1 and sets out to null.
  EXPECT_EQ(lookupfet(&out, l.fet), 1);
  EXPECT_EQ(out, nullptr);

  l.add("LOSSY", "1");
  ASSERT_EQ(lookupfet(&out, l.fet), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "1");
  // The returned text is a separate copy, so the caller frees it.
  EXPECT_NE(out, l.fet->values[1]);  // the caller's own copy
  std::free(out);
}

// Unlike lookupfet, a missing PPI is an error (-2 with a message), while a present PPI returns 0
// even when its value is null.
TEST(FeatureList, ExtractOfPpi) {
  List l(6);
  l.add("ppi", "500");
  char* out = nullptr;
  CaptureStderr();
  EXPECT_EQ(extractfet_ret(&out, l.fet), -2);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : extractfet_ret : feature PPI not found\n");
  EXPECT_EQ(out, nullptr);

  l.add("PPI", nullptr);
  out = reinterpret_cast<char*>(&l);
  EXPECT_EQ(extractfet_ret(&out, l.fet), 0);
  EXPECT_EQ(out, nullptr);

  l.add("PPI", "500");
  ASSERT_EQ(extractfet_ret(&out, l.fet), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "500");
  EXPECT_NE(out, l.fet->values[1]);
  std::free(out);
}

// ---- allocation failures ------------------------------------------------

TEST(FeatureListAllocFailure, AllocReportsEachStepAndWritesNothing) {
  // Allocation n fails on the nth step of allocfet_ret, and each step has its own code and
  // message.
  const struct {
    long nth;
    int32_t code;
    const char* line;
  } cases[] = {
      {1, -2, "ERROR : allocfet_ret : malloc : fet\n"},
      {2, -3, "ERROR : allocfet_ret : calloc : fet->names\n"},
      {3, -4, "ERROR : allocfet_ret : calloc : fet->values\n"},
  };
  for (const auto& c : cases) {
    FeatureList* fet = nullptr;
    CaptureStderr();
    failing_alloc::fail_nth(c.nth);
    const int32_t rc = allocfet_ret(&fet, 6);
    EXPECT_TRUE(failing_alloc::disarm());
    EXPECT_EQ(GetCapturedStderr(), c.line);
    EXPECT_EQ(rc, c.code);
    // Whichever step fails, the caller's pointer is still null.
    EXPECT_EQ(fet, nullptr);
  }
}

// A full list of capacity 6 whose next append must grow it.
void fill_six(List& l) {
  // Leaves count equal to capacity, so the next new name forces a growth.
  for (const char* n : {"A", "B", "C", "D", "E", "F"}) l.add(n, n);
}

const std::vector<Entry> kSix = {{"A", "A"}, {"B", "B"}, {"C", "C"},
                                 {"D", "D"}, {"E", "E"}, {"F", "F"}};

TEST(FeatureListAllocFailure, FailedGrowthKeepsTheListUsable) {
  const struct {
    long nth;
    int32_t code;
    const char* line;
  } cases[] = {
      {1, -2, "ERROR : reallocfet_ret : realloc : fet->names\n"},
      {2, -3, "ERROR : reallocfet_ret : realloc : fet->values"},  // no line end
  };
  for (const auto& c : cases) {
    List l(6);
    fill_six(l);
    // The list record itself must survive a failed growth; only its arrays are reallocated.
    FeatureList* const record = l.fet;
    CaptureStderr();
    failing_alloc::fail_nth(c.nth);
    const int32_t rc = updatefet_ret("G", "G", l.fet);
    EXPECT_TRUE(failing_alloc::disarm());
    EXPECT_EQ(GetCapturedStderr(), c.line);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(l.fet, record);
    EXPECT_EQ(l.fet->capacity, 6);
    expect_entries(l.fet, kSix);
    // Still usable: the next append grows it.
    l.add("G", "G");
    // The failure left the capacity at 6, so the normal growth rule gives 16.
    EXPECT_EQ(l.fet->capacity, 16);
    EXPECT_EQ(l.fet->count, 7);
  }
}

TEST(FeatureListAllocFailure, FailedCopiesLeaveTheEntries) {
  List l(6);
  l.add("A", "1");

  // Replacement value: the entry is left without a value.
  CaptureStderr();
  failing_alloc::fail_nth(1);
  int32_t rc = updatefet_ret("A", "2", l.fet);
  EXPECT_TRUE(failing_alloc::disarm());
  EXPECT_EQ(GetCapturedStderr(), "ERROR : updatefet_ret : strdup : fet->values[]\n");
  EXPECT_EQ(rc, -2);
  // When copying the replacement value fails, the entry keeps its name but has a null value, and
  // rc is -2.
  expect_entries(l.fet, {{"A", nullptr}});

  // New entry's name, then its value: no entry is added.
  CaptureStderr();
  // The first allocation is the name copy, so the new entry fails with -3.
  failing_alloc::fail_nth(1);
  rc = updatefet_ret("B", "2", l.fet);
  EXPECT_TRUE(failing_alloc::disarm());
  EXPECT_EQ(GetCapturedStderr(), "ERROR : updatefet_ret : strdup : fet->names[]\n");
  EXPECT_EQ(rc, -3);
  expect_entries(l.fet, {{"A", nullptr}});

  CaptureStderr();
  // The name copy succeeds and the value copy fails (-4), and B is still not added.
  failing_alloc::fail_nth(2);
  rc = updatefet_ret("B", "2", l.fet);
  EXPECT_TRUE(failing_alloc::disarm());
  EXPECT_EQ(GetCapturedStderr(), "ERROR : updatefet_ret : strdup : fet->values[]\n");
  EXPECT_EQ(rc, -4);
  expect_entries(l.fet, {{"A", nullptr}});
}

TEST(FeatureListAllocFailure, FailedLookupCopies) {
  List l(6);
  l.add("LOSSY", "1");
  l.add("PPI", "500");
  char* out = nullptr;

  CaptureStderr();
  failing_alloc::fail_nth(1);
  int32_t rc = lookupfet(&out, l.fet);
  EXPECT_TRUE(failing_alloc::disarm());
  EXPECT_EQ(GetCapturedStderr(), "ERROR : lookupfet : strdup : value\n");
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(out, nullptr);

  // This one reports on standard output.
  std::fflush(stdout);
  // The flush just before this keeps earlier buffered output out of the capture; the flush after
  // the call pushes extractfet_ret's message into it before it is read.
  CaptureStdout();
  CaptureStderr();
  failing_alloc::fail_nth(1);
  rc = extractfet_ret(&out, l.fet);
  EXPECT_TRUE(failing_alloc::disarm());
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(GetCapturedStdout(), "ERROR : extractfet_ret : strdup : value\n");
  EXPECT_EQ(rc, -3);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
