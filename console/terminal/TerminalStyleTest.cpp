#include <gtest/gtest.h>

#include "console/terminal/TerminalStyle.h"

namespace {

// Entries as terminfo gives them.
TerminalInfo Entry(bool known, bool cursorAddressing, int colours, bool directColour) {
  TerminalInfo info;
  info.known = known;
  info.cursorAddressing = cursorAddressing;
  info.ansiCursor = cursorAddressing;
  info.colours = colours;
  info.directColour = directColour;
  return info;
}
const TerminalInfo kUnknown{};
const TerminalInfo kNoColours = Entry(true, true, -1, false);  // vt100, vt220
const TerminalInfo kEight = Entry(true, true, 8, false);       // xterm, linux
const TerminalInfo k256 = Entry(true, true, 256, false);       // xterm-256color
const TerminalInfo kDirect = Entry(true, true, 0x1000000, true);
const TerminalInfo kTc = Entry(true, true, 256, true);
const TerminalInfo kNoCup = Entry(true, false, 8, false);
TerminalInfo NotAnsi() {  // vt52: ESC Y and the row and column as characters
  TerminalInfo info = Entry(true, true, -1, false);
  info.ansiCursor = false;
  return info;
}
const TerminalInfo kVt52 = NotAnsi();

TEST(TerminalStyleTest, ColourDepthFromTerminfoColortermAndNoColor) {
  const struct {
    const char* what;
    TerminalInfo info;
    const char* colorterm;
    const char* noColor;
    ColourDepth depth;
  } cases[] = {
      {"256 with truecolor", k256, "truecolor", nullptr, ColourDepth::kTrueColour},
      {"8 with 24bit", kEight, "24bit", nullptr, ColourDepth::kTrueColour},
      {"TrueColor folded", k256, "TrueColor", nullptr, ColourDepth::kTrueColour},
      {"unknown with truecolor", kUnknown, "truecolor", nullptr, ColourDepth::kTrueColour},
      {"RGB flag", kDirect, nullptr, nullptr, ColourDepth::kTrueColour},
      {"Tc flag", kTc, nullptr, nullptr, ColourDepth::kTrueColour},
      {"256", k256, nullptr, nullptr, ColourDepth::kXterm256},
      {"256, other COLORTERM", k256, "rxvt-xpm", nullptr, ColourDepth::kXterm256},
      {"256, empty NO_COLOR", k256, "", "", ColourDepth::kXterm256},
      {"8", kEight, nullptr, nullptr, ColourDepth::kAnsi16},
      {"8, COLORTERM yes", kEight, "yes", nullptr, ColourDepth::kAnsi16},
      {"unknown", kUnknown, nullptr, nullptr, ColourDepth::kAnsi16},
      {"no colors", kNoColours, nullptr, nullptr, ColourDepth::kMonochrome},
      {"no colors, COLORTERM yes", kNoColours, "yes", nullptr, ColourDepth::kMonochrome},
      {"NO_COLOR over 256", k256, nullptr, "1", ColourDepth::kMonochrome},
      {"NO_COLOR over truecolor", kDirect, "truecolor", "yes", ColourDepth::kMonochrome},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectTerminalStyle(c.info, c.colorterm, c.noColor, "UTF-8").colours, c.depth)
        << c.what;
  }
}

TEST(TerminalStyleTest, GlyphsFromTheCodeset) {
  const struct {
    const char* codeset;
    GlyphSet glyphs;
  } cases[] = {{"UTF-8", GlyphSet::kUtf8},
               {"utf8", GlyphSet::kUtf8},
               {"ANSI_X3.4-1968", GlyphSet::kAscii},
               {"ISO-8859-1", GlyphSet::kAscii},
               {"", GlyphSet::kAscii},
               {nullptr, GlyphSet::kAscii}};
  for (const auto& c : cases) {
    EXPECT_EQ(DetectTerminalStyle(kEight, nullptr, nullptr, c.codeset).glyphs, c.glyphs)
        << (c.codeset ? c.codeset : "(unset)");
  }
}

TEST(TerminalStyleTest, RefusesTerminalsThatCannotPlaceTheCursorTheAnsiWay) {
  const struct {
    const char* term;
    TerminalInfo info;
    const char* refusal;  // empty: runs
  } cases[] = {
      {nullptr, kUnknown, "percent: TERM is not set, so the terminal's cursor cannot be placed\n"},
      {"", kUnknown, "percent: TERM is not set, so the terminal's cursor cannot be placed\n"},
      {"dumb", kUnknown, "percent: the terminal TERM=dumb cannot place the cursor\n"},
      {"dumb", kNoCup, "percent: the terminal TERM=dumb cannot place the cursor\n"},
      {"printer", kNoCup, "percent: the terminal TERM=printer cannot place the cursor\n"},
      {"odd\x1b[2J", kNoCup, "percent: the terminal TERM=odd?[2J cannot place the cursor\n"},
      {"vt52", kVt52, "percent: the terminal TERM=vt52 does not place the cursor the ANSI way\n"},
      // A name too long for the line to fit 79 columns is cut in its middle.
      {"vt52-with-a-name-as-long-as-some-entries-have", kVt52,
       "percent: the terminal TERM=vt52-...-have does not place the cursor the ANSI way\n"},
      {"printer-with-a-name-much-longer-than-any-entry-has", kNoCup,
       "percent: the terminal TERM=printer-with-...ny-entry-has cannot place the cursor\n"},
      {"xterm", kEight, ""},
      {"vt220", kNoColours, ""},
      {"never-heard-of-it", kUnknown, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalRefusal(c.term, c.info), c.refusal) << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
