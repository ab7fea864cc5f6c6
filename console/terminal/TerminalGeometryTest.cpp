#include <gtest/gtest.h>

#include "console/terminal/TerminalGeometry.h"

namespace {

struct SizeCase {
  int columns;
  int rows;
  int visible;
};

TEST(TerminalGeometryTest, RowsShownForEachSize) {
  const SizeCase cases[] = {
      {80, 25, 25}, {200, 60, 25}, {80, 24, 24}, {132, 24, 24}, {79, 25, 0},
      {80, 23, 0},  {40, 12, 0},   {1, 1, 0},    {0, 0, 25},    {80, 0, 25},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(VisibleRowsFor(c.columns, c.rows), c.visible) << c.columns << "x" << c.rows;
  }
}

}  // namespace
