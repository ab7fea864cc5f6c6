#pragma once

#include <cstdint>
#include <string_view>

// Line output shared by the entry field and the calculator: plain console writes.

// Writes the text at the cursor, then a line end (carriage return and line feed).
void WriteLine(std::string_view text);

// Writes n line ends; nothing for n of 0 or less.
void SkipLines(int n);

// Writes one character at the cursor: a typed key's echo, a box glyph.
void PutByte(std::uint8_t byte);
