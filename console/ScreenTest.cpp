#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "console/Screen.h"

namespace {

// Writes each byte of the text into the screen, as the console's PutText does.
void Put(Screen& screen, std::string_view bytes) {
  for (const char byte : bytes) PutCharacter(screen, static_cast<std::uint8_t>(byte));
}

struct CursorCase {
  const char* name;
  int startColumn;
  int startRow;
  std::string_view bytes;
  int column;
  int row;
};

TEST(ScreenTest, ControlBytesMoveTheCursorAsThePcDoes) {
  const CursorCase cases[] = {
      {"bell leaves the cursor", 5, 3, "\a", 5, 3},
      {"backspace one column left", 5, 3, "\b", 4, 3},
      {"backspace stops at column 1", 1, 3, "\b\b", 1, 3},
      {"carriage return to column 1", 40, 3, "\r", 1, 3},
      {"line feed keeps the column", 40, 3, "\n", 40, 4},
      {"a glyph moves right", 5, 3, "x", 6, 3},
      {"a glyph at column 80 wraps", 80, 3, "x", 1, 4},
      {"line feed on row 25 stays on row 25", 7, 25, "\n", 7, 25},
      {"zero is drawn and moves right", 5, 3, std::string_view("\0", 1), 6, 3},
      {"escape is drawn and moves right", 5, 3, "\x1b", 6, 3},
  };
  for (const CursorCase& c : cases) {
    Screen screen;
    PlaceCursor(screen, c.startColumn, c.startRow);
    Put(screen, c.bytes);
    EXPECT_EQ(screen.column, c.column) << c.name;
    EXPECT_EQ(screen.row, c.row) << c.name;
  }
}

TEST(ScreenTest, ControlBytesDrawNothingButOtherBytesAreStored) {
  Screen screen;
  PlaceCursor(screen, 10, 2);
  Put(screen, "ab\b\a\r\n");
  EXPECT_EQ(screen.At(10, 2).glyph, 'a');
  EXPECT_EQ(screen.At(11, 2).glyph, 'b');  // backspace erases nothing
  EXPECT_EQ(screen.At(12, 2).glyph, ' ');
  Put(screen, std::string_view("\0\x1b\xcd", 3));
  EXPECT_EQ(screen.At(1, 3).glyph, 0);
  EXPECT_EQ(screen.At(2, 3).glyph, 27);
  EXPECT_EQ(screen.At(3, 3).glyph, 205);
}

TEST(ScreenTest, BellIsReportedAndOnlyBell) {
  Screen screen;
  EXPECT_TRUE(PutCharacter(screen, 7));
  for (const int byte : {0, 8, 10, 13, 32, 65, 255}) {
    EXPECT_FALSE(PutCharacter(screen, static_cast<std::uint8_t>(byte))) << byte;
  }
}

// Text written a run at a time leaves the screen and cursor exactly as byte by byte, through
// wraps, scrolls, control bytes and colour changes, and stops just after each bell.
TEST(ScreenTest, TextWrittenAtOnceMatchesTextWrittenByteByByte) {
  std::minstd_rand random(437);
  Screen atOnce;
  Screen byByte;
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, ' ');
    for (char& byte : text) {
      const auto pick = random() % 40;
      byte = pick < 5 ? "\a\b\n\r\0"[pick] : static_cast<char>(32 + random() % 224);
    }
    const int column = 1 + static_cast<int>(random() % 80);
    const int row = 1 + static_cast<int>(random() % 25);
    const auto colour = static_cast<std::uint8_t>(random() % 32);
    for (Screen* screen : {&atOnce, &byByte}) {
      PlaceCursor(*screen, column, row);
      SetForeground(*screen, colour);
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t taken = PutCharacters(atOnce, rest);
      const std::size_t bell = rest.find('\a');
      ASSERT_EQ(taken, bell == std::string_view::npos ? rest.size() : bell + 1);
      rest.remove_prefix(taken);
    }
    Put(byByte, text);
    ASSERT_EQ(atOnce.cells, byByte.cells) << "round " << round;
    ASSERT_EQ(std::pair(atOnce.column, atOnce.row), std::pair(byByte.column, byByte.row));
  }
}

TEST(ScreenTest, PlaceCursorOutsideTheScreenDoesNothing) {
  Screen screen;
  PlaceCursor(screen, 12, 7);
  for (const auto& [column, row] : {std::pair{0, 24}, {81, 1}, {1, 0}, {1, 26}, {-3, 5}}) {
    PlaceCursor(screen, column, row);
    EXPECT_EQ(screen.column, 12) << column << "," << row;
    EXPECT_EQ(screen.row, 7) << column << "," << row;
  }
  PlaceCursor(screen, 80, 25);
  EXPECT_EQ(screen.column, 80);
  EXPECT_EQ(screen.row, 25);
}

TEST(ScreenTest, AByteAtTheLastCellScrollsAndTheNewRowTakesTheCurrentColours) {
  Screen screen;
  PlaceCursor(screen, 1, 1);
  Put(screen, "top");
  PlaceCursor(screen, 1, 2);
  Put(screen, "second");
  SetBackground(screen, 1);
  SetForeground(screen, 14);
  PlaceCursor(screen, 80, 25);
  Put(screen, "z");
  EXPECT_EQ(screen.column, 1);
  EXPECT_EQ(screen.row, 25);
  EXPECT_EQ(screen.At(1, 1).glyph, 's');  // "top" scrolled away
  EXPECT_EQ(screen.At(80, 24).glyph, 'z');
  for (int column = 1; column <= kScreenColumns; ++column) {
    EXPECT_EQ(screen.At(column, 25), (Cell{' ', Attribute{0x1E}})) << column;
  }
}

TEST(ScreenTest, ColoursFollowThePcRules) {
  struct ColourCase {
    std::uint8_t foreground;
    std::uint8_t background;
    std::uint8_t bits;
  };
  const ColourCase cases[] = {
      {7, 0, 0x07}, {137, 0, 0x89}, {16, 0, 0x80}, {15, 7, 0x7F}, {6, 8, 0x06}, {31, 13, 0xDF},
  };
  for (const ColourCase& c : cases) {
    Screen screen;
    SetBackground(screen, c.background);
    SetForeground(screen, c.foreground);
    EXPECT_EQ(screen.colours.bits, c.bits) << int{c.foreground} << " on " << int{c.background};
  }
  Screen screen;
  SetForeground(screen, 137);
  SetBackground(screen, 3);
  EXPECT_EQ(screen.colours.bits, 0xB9) << "background keeps foreground and blink";
}

TEST(ScreenTest, ClearScreenBlanksInTheCurrentColoursAndHomesTheCursor) {
  Screen screen;
  Put(screen, "hello");
  SetForeground(screen, 12);
  SetBackground(screen, 4);
  PlaceCursor(screen, 30, 20);
  ClearScreen(screen);
  EXPECT_EQ(screen.column, 1);
  EXPECT_EQ(screen.row, 1);
  for (const auto& row : screen.cells) {
    for (const Cell& cell : row) ASSERT_EQ(cell, (Cell{' ', Attribute{0x4C}}));
  }
}

}  // namespace
