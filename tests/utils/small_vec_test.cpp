#include "utils/small_vec.h"

#include <gtest/gtest.h>

namespace orvel::utils {
namespace {

// An element whose copies are user-written, as engine values' are: the list
// may not copy it as raw bytes.
struct Copied {
  Copied() = default;
  explicit Copied(int v) : value(v) {}
  Copied(const Copied& other) : value(other.value), copies(other.copies + 1) {}
  Copied& operator=(const Copied& other) {
    value = other.value;
    copies = other.copies + 1;
    return *this;
  }
  int value = -1;
  int copies = 0;
};

TEST(SmallVec, CopiesElementsThroughTheirCopyWhenInlineAndOnTheHeap) {
  SmallVec<Copied, 2> list;
  for (int i = 0; i < 5; ++i)
    list.push_back(Copied(i));
  ASSERT_EQ(list.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i].value, i);
    EXPECT_GT(list[i].copies, 0) << i;
  }
}

TEST(SmallVec, LeadingElementsAreDefaultInitialised) {
  SmallVec<Copied, 4> list(2);
  list.push_back(Copied(7));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].value, -1);
  EXPECT_EQ(list[1].value, -1);
  EXPECT_EQ(list[2].value, 7);
}

} // namespace
} // namespace orvel::utils
