#include "console/terminal/TerminalGeometry.h"

#include "console/Screen.h"

int VisibleRowsFor(int columns, int rows) {
  if (columns == 0 || rows == 0) return kScreenRows;
  if (columns < kScreenColumns || rows < kScreenRows - 1) return 0;
  return rows >= kScreenRows ? kScreenRows : kScreenRows - 1;
}
