#pragma once

// What the terminal at hand can show: how many colours it takes and whether it reads UTF-8.
// Pure: the caller reads the environment and the locale and passes the texts in.

// kMonochrome sends no colour at all: the bright colours 8 to 15 show as bold, blink as blink,
// everything else in the terminal's own colours.
enum class ColourDepth { kMonochrome, kAnsi16, kXterm256, kTrueColour };
enum class GlyphSet { kUtf8, kAscii };

struct TerminalStyle {
  ColourDepth colours = ColourDepth::kAnsi16;
  GlyphSet glyphs = GlyphSet::kUtf8;
  friend constexpr bool operator==(TerminalStyle, TerminalStyle) = default;
};

// Picks the style from the values of TERM and COLORTERM and the locale's character set name
// (nl_langinfo(CODESET) after setlocale). Any of them may be null, meaning unset. 24-bit
// colour when COLORTERM is "truecolor" or "24bit", 256 colours when TERM names 256 colours,
// else the 16 ANSI colours; UTF-8 glyphs only when the character set is UTF-8.
TerminalStyle DetectTerminalStyle(const char* term, const char* colorterm, const char* codeset);
