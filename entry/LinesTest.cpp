/*
 * Runs the line helpers on a scripted device and checks glyphs and cursor through ConsoleScreen,
 * so each test starts its own console first.
 */
#include <gtest/gtest.h>

#include "console/Console.h"
#include "testing/ScriptedDevice.h"
#include "entry/Lines.h"

namespace {

TEST(LinesTest, WriteLineEndsTheLineAfterTheText) {
  ScriptedDevice device;
  StartConsole(device);
  PlaceCursor(5, 2);
  WriteLine("text");
  EXPECT_EQ(ConsoleScreen().At(5, 2).glyph, 't');
  EXPECT_EQ(ConsoleScreen().column, 1);
  EXPECT_EQ(ConsoleScreen().row, 3);
}

TEST(LinesTest, SkipLinesMovesDownNRowsAndNothingForZeroOrLess) {
  ScriptedDevice device;
  StartConsole(device);
  PlaceCursor(5, 2);
  // Both calls must leave the cursor untouched, column included, since a line end would reset it.
  SkipLines(0);
  SkipLines(-3);
  EXPECT_EQ(ConsoleScreen().column, 5);
  EXPECT_EQ(ConsoleScreen().row, 2);
  SkipLines(3);
  EXPECT_EQ(ConsoleScreen().column, 1);
  EXPECT_EQ(ConsoleScreen().row, 5);
}

}  // namespace
