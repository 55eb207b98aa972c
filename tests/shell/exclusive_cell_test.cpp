/*
 * Checks that a second hold on an ExclusiveCell is fatal while the first is live, but fine once
 * the first is released.
 */
#include "shell/exclusive_cell.hpp"

#include <gtest/gtest.h>

namespace quillora::shell {
namespace {

TEST(ExclusiveCellDeathTest, ANestedAccessIsFatal) {
  // The threadsafe style re-runs the test in a fresh child process before checking the death.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ExclusiveCell<int> cell("the test cell", 1);
  {
    auto held = cell.hold();
    *held = 2;
    held.release();
    auto again = cell.hold();  // let go before: fine
    EXPECT_EQ(*again, 2);
  }
  EXPECT_DEATH(
      {
        auto outer = cell.hold();
        auto inner = cell.hold();
      },
      "nested access to the test cell");
}

}  // namespace
}  // namespace quillora::shell
