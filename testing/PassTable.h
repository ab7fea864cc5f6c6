#pragma once

#include <string>
#include <string_view>
#include <vector>

// The table of whole passes in testing/passes.txt: the keys typed into each field and the
// screen that must then stand, cell for cell. The terminal's end-to-end tests and the web
// page's browser tests read the same file.

struct PassField {
  int column = 0;  // where the cursor waits for the field, from 1
  int row = 0;
  std::string keys;  // typed one by one, then Enter
};

struct PassRow {
  std::string text;     // UTF-8, trailing blanks cut
  std::string colours;  // a hex foreground per cell; '.' or nothing where it does not matter
};

struct Pass {
  std::string name;
  std::vector<PassField> fields;
  int cursorColumn = 0;
  int cursorRow = 0;
  int blinkColumn = 0;  // the blinking cells: blinkCount from blinkColumn on blinkRow
  int blinkRow = 0;
  int blinkCount = 0;
  std::vector<PassRow> screen;  // rows 1 to 25

  bool Blinks(int column, int row) const {
    return row == blinkRow && column >= blinkColumn && column < blinkColumn + blinkCount;
  }
  // The foreground the table asks for at (column, row), or -1 where it does not matter.
  int Foreground(int column, int row) const;
};

// Reads the table; throws std::runtime_error naming the line when it is malformed.
std::vector<Pass> ReadPassTable(const std::string& path);

// The pass of that name; throws std::runtime_error when there is none.
const Pass& FindPass(const std::vector<Pass>& passes, std::string_view name);
