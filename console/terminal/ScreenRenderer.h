#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "console/Screen.h"
#include "console/terminal/TerminalStyle.h"

// Turns screen models into the bytes that make a terminal show them. Pure: it remembers the
// last frame it produced and what it left the terminal's cursor and colours at, and emits
// only what changed since. Never allocates.
class ScreenRenderer {
 public:
  // The longest frame: every cell with a cursor move and a full colour change, plus the
  // frame's start and end.
  static constexpr std::size_t kMaxCellBytes = 8 + 40 + 3;
  static constexpr std::size_t kMaxFrameBytes =
      static_cast<std::size_t>(kScreenColumns * kScreenRows) * kMaxCellBytes + 128;

  // The most bytes Clear writes.
  static constexpr std::size_t kMaxClearBytes = 48;

  void SetStyle(TerminalStyle style);  // a change repaints all at the next frame
  // The sequences the terminal has; the renderer does without the others (absolute moves,
  // the cursor left shown, every cell written). A change repaints all at the next frame.
  void SetSequences(const TerminalSequences& sequences);
  void SetVisibleRows(int rows);  // 25, or 24 or 23 on a terminal a row or two short
  void Invalidate();              // terminal contents unknown: the next frame repaints all
  // Whether the terminal's cursor takes the colour of the text at its cell, as a PC's does
  // (for terminals that take a cursor colour; never in monochrome).
  void FollowCursorColour(bool on);

  // Writes into out (room for kMaxClearBytes) the bytes that start a repaint from a known
  // slate: the modes a previous program may have left reset, colours reset, the terminal
  // erased where it can be and the cursor at the top left. Gives the count written.
  std::size_t Clear(std::span<char> out) const;

  // Writes into out the bytes that turn the last frame into screen, cursor included.
  // Returns the count written; out must hold kMaxFrameBytes (a shorter out gets a cut frame
  // and the next frame repaints all).
  std::size_t Frame(const Screen& screen, std::span<char> out);

 private:
  class Writer;
  bool SameRow(const Screen& screen, int r) const;
  void MoveTo(Writer& w, int column, int row);
  void SetColours(Writer& w, Attribute attribute);
  void SetMonochrome(Writer& w, Attribute attribute);
  void SetCursorColour(Writer& w, std::uint8_t colour);

  TerminalStyle style_;
  TerminalSequences sequences_;
  int visibleRows_ = kScreenRows;
  bool valid_ = false;
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> shown_{};
  // Where the terminal's cursor stands; column 81 after a glyph in column 80, where the
  // terminal waits to wrap and only an absolute move or CR is safe.
  int column_ = 1;
  int row_ = 1;
  std::optional<Attribute> colours_;  // the terminal's colours; none after SGR 0
  bool followCursorColour_ = false;
  std::optional<std::uint8_t> cursorColour_;  // the cursor colour sent; none: the terminal's
};
