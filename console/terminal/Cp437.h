#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Code page 437, the PC's character set, against Unicode and a plain ASCII stand-in.

// The Unicode character drawn for a code page 437 code: the PC's glyphs for 1 to 31 and 127
// included, a blank for 0.
char32_t Cp437ToUnicode(std::uint8_t code);

// Writes the UTF-8 form of the glyph for code into out (room for 3 bytes); gives the count.
int Cp437ToUtf8(std::uint8_t code, char* out);

// The UTF-8 forms of all 256 glyphs, for a writer of many at a time: each padded with zeros
// to four bytes, so that it can be copied whole and the writer moves on by its size.
struct Utf8Glyph {
  char bytes[4] = {};
  std::uint8_t size = 0;
};
const std::array<Utf8Glyph, 256>& Cp437Utf8Glyphs();

// A printable ASCII character (32 to 126) that looks most like the glyph for code: box lines
// become '+', '-', '=' and '|', accented letters their plain letters. For terminals that do
// not read UTF-8.
char Cp437ToAscii(std::uint8_t code);

// The code page 437 code whose glyph is the Unicode character, if it has one (never 0).
std::optional<std::uint8_t> UnicodeToCp437(char32_t character);

// The code that stands in for a character code page 437 has no glyph for: '?', as the
// conversions into a code page put for what the page lacks.
constexpr std::uint8_t kCp437StandIn = '?';
