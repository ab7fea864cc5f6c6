#pragma once

#include <string_view>

// How the 80x25 screen fits the terminal at hand. Pure.

// The rows of the screen a terminal of columns x rows can show: 25, 24 on a terminal
// exactly one row short (the common default size), or 0 when it is too small to show the
// screen at all. A size the terminal cannot report (0) counts as large enough.
int VisibleRowsFor(int columns, int rows);

// The one line shown, alone, while the terminal is too small.
inline constexpr std::string_view kEnlargeRequest =
    "Please enlarge the terminal to at least 80 columns and 24 rows.";
