// Counts that stay in range.
#include <gtest/gtest.h>

#include <climits>

#include "text/count_up.h"

namespace {

TEST(CountUpTest, StopsAtTheLargestInt) {
    int count = INT_MAX - 1;
    CountUp(count);
    EXPECT_EQ(count, INT_MAX);
    CountUp(count);
    EXPECT_EQ(count, INT_MAX);
}

}  // namespace
