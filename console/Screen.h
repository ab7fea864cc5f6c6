#pragma once

#include <array>
#include <cstdint>

// The PC text screen as the program sees it: 25 rows of 80 cells, a cursor and the colours
// in force. Pure data; the operations that change it live beside it, and a device shows it.

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// A cell's colours packed as on the PC: blink in bit 7, background in bits 4 to 6,
// foreground in bits 0 to 3.
struct Attribute {
  std::uint8_t bits = 0x07;

  constexpr std::uint8_t Foreground() const { return bits & 0x0F; }
  constexpr std::uint8_t Background() const { return (bits >> 4) & 0x07; }
  constexpr bool Blink() const { return (bits & 0x80) != 0; }
  friend constexpr bool operator==(Attribute, Attribute) = default;
};

struct Cell {
  std::uint8_t glyph = ' ';  // code page 437
  Attribute attribute;
  friend constexpr bool operator==(Cell, Cell) = default;
};

struct Screen {
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells{};  // [row - 1][column - 1]
  int column = 1;                                                     // cursor, 1 to 80
  int row = 1;                                                        // cursor, 1 to 25
  Attribute colours;                                                  // used for new text

  Cell& At(int column1, int row1) { return cells[row1 - 1][column1 - 1]; }
  const Cell& At(int column1, int row1) const { return cells[row1 - 1][column1 - 1]; }
};
