#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// How the 80x25 screen fits the terminal at hand. Pure.

// The rows of the screen a terminal of columns x rows can show: 25, or all it has of 23 or
// 24 (the common 80x24 terminal, and a tmux pane in it, which lose the bottom rows: the
// notice line and the blank below it), or 0 when it is too small to show the screen at all.
// A size the terminal cannot report (0) counts as large enough.
int VisibleRowsFor(int columns, int rows);

// The text shown, alone, while the terminal is too small.
inline constexpr std::string_view kEnlargeRequest =
    "Please enlarge the terminal to at least 80 columns and 23 rows.";

// Room enough for the request laid out at any width: every character may end a line.
inline constexpr std::size_t kMaxEnlargeRequestBytes = kEnlargeRequest.size() * 3;

// Lays out the request for a terminal of columns x rows: whole words in lines of at most
// columns - 1 characters, so no line wraps by itself, joined by CR LF, and no more lines
// than the rows (0: any number). Only a word longer than a line is cut, which no width of
// 20 columns or more needs. Writes into out and gives the count; out holds
// kMaxEnlargeRequestBytes.
std::size_t LayOutEnlargeRequest(int columns, int rows, std::span<char> out);
