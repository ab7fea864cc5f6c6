#include <gtest/gtest.h>

#include "console/terminal/TerminalStyle.h"

namespace {

TEST(TerminalStyleTest, ColourDepthFromTermAndColorterm) {
  const struct {
    const char* term;
    const char* colorterm;
    ColourDepth depth;
  } cases[] = {
      {"xterm-256color", "truecolor", ColourDepth::kTrueColour},
      {"xterm", "24bit", ColourDepth::kTrueColour},
      {"tmux-256color", "TrueColor", ColourDepth::kTrueColour},
      {"xterm-256color", nullptr, ColourDepth::kXterm256},
      {"screen-256color", "", ColourDepth::kXterm256},
      {"rxvt-unicode-256color", "rxvt-xpm", ColourDepth::kXterm256},
      {"xterm", nullptr, ColourDepth::kAnsi16},
      {"linux", nullptr, ColourDepth::kAnsi16},
      {"vt220", "yes", ColourDepth::kAnsi16},
      {nullptr, nullptr, ColourDepth::kAnsi16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectTerminalStyle(c.term, c.colorterm, "UTF-8").colours, c.depth)
        << (c.term ? c.term : "(unset)") << " / " << (c.colorterm ? c.colorterm : "(unset)");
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
    EXPECT_EQ(DetectTerminalStyle("xterm", nullptr, c.codeset).glyphs, c.glyphs)
        << (c.codeset ? c.codeset : "(unset)");
  }
}

}  // namespace
