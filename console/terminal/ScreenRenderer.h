#pragma once

#include <cstddef>
#include <span>

#include "console/Screen.h"

enum class ColourDepth { kAnsi16, kXterm256, kTrueColour };
enum class GlyphSet { kUtf8, kAscii };

struct TerminalStyle {
  ColourDepth colours = ColourDepth::kAnsi16;
  GlyphSet glyphs = GlyphSet::kUtf8;
};

// Turns screen models into the bytes that make a terminal show them. Pure: it remembers the
// last frame it produced and emits only what changed since.
class ScreenRenderer {
 public:
  void SetStyle(TerminalStyle style);
  void SetVisibleRows(int rows);  // 25, or 24 on a terminal one row short
  void Invalidate();              // terminal contents unknown: the next frame repaints all

  // Writes into out the bytes that turn the last frame into screen, cursor included.
  // Returns the count written; out must hold kMaxFrameBytes.
  std::size_t Frame(const Screen& screen, std::span<char> out);
};
