#include "console/Screen.h"

namespace {

// Moves every row up by one and fills the bottom row with blanks in the current colours.
void ScrollUp(Screen& screen) {
  for (int row = 1; row < kScreenRows; ++row) {
    screen.cells[static_cast<std::size_t>(row - 1)] = screen.cells[static_cast<std::size_t>(row)];
  }
  for (Cell& cell : screen.cells[kScreenRows - 1]) {
    cell = Cell{' ', screen.colours};
  }
}

// One row down in the same column, scrolling when the cursor already stands on row 25.
void LineFeed(Screen& screen) {
  if (screen.row < kScreenRows) {
    ++screen.row;
  } else {
    ScrollUp(screen);
  }
}

// The bytes PutCharacter acts on instead of storing them: bell, backspace, line feed and
// carriage return.
constexpr bool IsControl(std::uint8_t byte) {
  return byte == 7 || byte == 8 || byte == 10 || byte == 13;
}

}  // namespace

bool PutCharacter(Screen& screen, std::uint8_t byte) {
  if (!IsControl(byte)) {
    screen.At(screen.column, screen.row) = Cell{byte, screen.colours};
    if (screen.column < kScreenColumns) {
      ++screen.column;
    } else {
      screen.column = 1;
      LineFeed(screen);
    }
    return false;
  }
  switch (byte) {
    case 7:
      return true;
    case 8:
      if (screen.column > 1) --screen.column;
      return false;
    case 10:
      LineFeed(screen);
      return false;
    default:  // 13
      screen.column = 1;
      return false;
  }
}

std::size_t PutCharacters(Screen& screen, std::string_view bytes) {
  const auto control = [](char byte) { return IsControl(static_cast<std::uint8_t>(byte)); };
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    if (control(bytes[taken])) {
      if (PutCharacter(screen, static_cast<std::uint8_t>(bytes[taken++]))) return taken;
      continue;
    }
    // Stored glyphs up to the end of the row at most; the last cell of the row wraps, as
    // PutCharacter does.
    auto& row = screen.cells[static_cast<std::size_t>(screen.row - 1)];
    const auto room = static_cast<std::size_t>(kScreenColumns - screen.column + 1);
    auto cell = row.begin() + (screen.column - 1);
    std::size_t stored = 0;
    while (stored < room && taken < bytes.size() && !control(bytes[taken])) {
      *cell++ = Cell{static_cast<std::uint8_t>(bytes[taken++]), screen.colours};
      ++stored;
    }
    if (stored == room) {
      screen.column = 1;
      LineFeed(screen);
    } else {
      screen.column += static_cast<int>(stored);
    }
  }
  return taken;
}

void ClearScreen(Screen& screen) {
  for (auto& row : screen.cells) {
    for (Cell& cell : row) cell = Cell{' ', screen.colours};
  }
  screen.column = 1;
  screen.row = 1;
}

void PlaceCursor(Screen& screen, int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  screen.column = column;
  screen.row = row;
}

void SetForeground(Screen& screen, std::uint8_t colour) {
  const auto keptBackground = static_cast<std::uint8_t>(screen.colours.bits & 0x70);
  const auto blink = static_cast<std::uint8_t>(colour >= 16 ? 0x80 : 0x00);
  screen.colours.bits = static_cast<std::uint8_t>(blink | keptBackground | (colour & 0x0F));
}

void SetBackground(Screen& screen, std::uint8_t colour) {
  const auto kept = static_cast<std::uint8_t>(screen.colours.bits & 0x8F);
  screen.colours.bits = static_cast<std::uint8_t>(kept | ((colour & 0x07) << 4));
}
