#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

  Cell& At(int column1, int row1) {
    return cells[static_cast<std::size_t>(row1 - 1)][static_cast<std::size_t>(column1 - 1)];
  }
  const Cell& At(int column1, int row1) const {
    return cells[static_cast<std::size_t>(row1 - 1)][static_cast<std::size_t>(column1 - 1)];
  }
};

// ---- Operations on the model -------------------------------------------------------------
// Pure code over one Screen; the console services call them and a device shows the result.

// Writes one byte at the cursor: 8 moves one column left (not past column 1), 13 goes to
// column 1, 10 goes one row down, any other byte is stored in the current colours and the
// cursor moves right, wrapping after column 80 and scrolling below row 25. The bell (7) leaves
// the screen alone and gives true, so the caller can sound it in order with the text.
bool PutCharacter(Screen& screen, std::uint8_t byte);

// Writes bytes one after another as PutCharacter does, up to and including the first bell;
// gives how many it took (all of them when there is no bell), so the caller can sound the bell
// and go on. Text between the control bytes goes into its row a run at a time.
std::size_t PutCharacters(Screen& screen, std::string_view bytes);

// Every cell becomes a blank in the current colours; the cursor goes to (1,1).
void ClearScreen(Screen& screen);

// Moves the cursor to (column, row); outside 1-80 or 1-25 nothing changes.
void PlaceCursor(Screen& screen, int column, int row);

// Foreground := colour mod 16, blink := colour >= 16, background kept (137 is blinking 9).
void SetForeground(Screen& screen, std::uint8_t colour);

// Background := colour mod 8; foreground and blink kept.
void SetBackground(Screen& screen, std::uint8_t colour);
