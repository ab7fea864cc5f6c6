#include "console/terminal/ScreenRenderer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "console/terminal/Cp437.h"

// ---------------------------------------------------------------------------------------
// Every byte sequence the renderer sends, and what it does. CSI is ESC [.
//
// Only those the terminal's terminfo entry has (TerminalSequences): without the relative
// moves, BS or CR LF the cursor is placed absolutely, without a way to hide it it stays
// shown, and without an erase the full repaint's own cells are all that cover the screen.
//
//   CSI ?25l, CSI ?25h      hide the cursor for a frame that draws in several places; show it
//   CSI r                   (a full repaint first) no scroll region: the whole screen scrolls
//   CSI ?6l                 origin mode off: rows count from the screen's top, not a region's
//   CSI 4l                  insert mode off: a glyph replaces the cell's
//   ESC ( B, SI             ASCII in G0, and G0 shifted in, as the terminal's sgr0 does
//   CSI 0m                  reset every attribute, before a full repaint
//   CSI 2J                  erase the whole terminal, before a full repaint
//   CSI J                   the same from the top left, where the terminal has no CSI 2J
//   CSI H, CSI r H, CSI r;c H   put the cursor at row r, column c (1-based)
//   CSI n A / B / C / D     the cursor n rows up / down, n columns right / left (n 1 left out)
//   CR                      the cursor to column 1 of its row
//   CR LF                   the cursor to column 1 of the next row, never from the last one
//   BS                      the cursor one column left
//   CSI ... m               colours, with the parts that change, ';'-separated:
//       0                   reset first, when the terminal's colours are not known
//       5 / 25              blink on / off
//       30-37, 90-97        foreground, 16 colours (ANSI order; 90-97 the bright ones)
//       40-47               background: the 8 colours a PC background takes, so the bright
//                           backgrounds 100-107 are never needed
//       38;5;n, 48;5;n      foreground, background as an xterm-256 index, 16 to 255
//       38;2;r;g;b, 48;2;r;g;b   foreground, background as 24-bit colour
//       1 / 22              bold on / off: the bright foregrounds 8 to 15 in monochrome, which
//                           sends no colour codes at all
//   OSC 12 ; rgb:RR/GG/BB BEL   the cursor's colour, the VGA colour of the text at its cell
//                           (OSC is ESC ]; sent only when it changes, if followed at all)
//   glyphs                  each cell as the UTF-8 form of its code page 437 glyph, or a
//                           printable ASCII stand-in; never a byte of the model itself
//
// After a glyph in column 80 the terminal holds the cursor there until the next glyph would
// wrap; the renderer then moves only with CSI r;c H or CR, which end that state everywhere.

namespace {

// The VGA palette of the 16 PC colours, as 0xRRGGBB.
constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The nearest xterm-256 colour to each VGA colour, from the colour cube and the grey ramp
// only: entries 0 to 15 are the ones a user's theme redefines.
constexpr std::uint8_t kXterm256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                        240, 63, 83, 87, 203, 207, 227, 231};

// The ANSI colour number (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan,
// 7 white) of each PC colour 0 to 7: the PC counts blue first, ANSI red first.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A short byte sequence built in place.
struct Seq {
  char text[48];
  std::size_t size = 0;

  Seq& Add(const char* s) {
    const std::size_t n = std::strlen(s);
    std::memcpy(text + size, s, n);
    size += n;
    return *this;
  }
  Seq& Add(char c) {
    text[size++] = c;
    return *this;
  }
  Seq& Number(int value) {
    char digits[8];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (n > 0) text[size++] = digits[--n];
    return *this;
  }
};

// CSI n letter, with n left out when it is 1.
Seq Relative(int n, char letter) {
  Seq s;
  s.Add("\x1b[");
  if (n != 1) s.Number(n);
  return s.Add(letter);
}

// CSI r;c H, as short as it goes.
Seq Absolute(int column, int row) {
  Seq s;
  s.Add("\x1b[");
  if (row != 1 || column != 1) s.Number(row);
  if (column != 1) s.Add(';').Number(column);
  return s.Add('H');
}

// Appends the SGR parameters of a PC colour as foreground or background, in the terminal's
// colour depth.
void AddColour(Seq& s, ColourDepth depth, std::uint8_t colour, bool background) {
  switch (depth) {
    case ColourDepth::kTrueColour: {
      const std::uint32_t rgb = kVga[colour];
      s.Add(background ? "48;2;" : "38;2;");
      s.Number(static_cast<int>(rgb >> 16)).Add(';');
      s.Number(static_cast<int>((rgb >> 8) & 0xFF)).Add(';');
      s.Number(static_cast<int>(rgb & 0xFF));
      break;
    }
    case ColourDepth::kXterm256:
      s.Add(background ? "48;5;" : "38;5;").Number(kXterm256[colour]);
      break;
    case ColourDepth::kAnsi16:
      if (background) {
        s.Number(40 + kAnsi[colour & 7]);
      } else {
        s.Number((colour < 8 ? 30 : 90) + kAnsi[colour & 7]);
      }
      break;
    case ColourDepth::kMonochrome:
      break;  // SetColours sends bold instead
  }
}

// Whether a foreground is one of the bright PC colours, which monochrome shows as bold.
constexpr bool Bright(std::uint8_t foreground) {
  return foreground >= 8;
}

// Writes into bytes (room for 3) the glyph of a code page 437 code in the terminal's
// character set; gives the count.
std::size_t GlyphBytes(GlyphSet set, std::uint8_t glyph, char* bytes) {
  if (set == GlyphSet::kAscii) {
    bytes[0] = Cp437ToAscii(glyph);
    return 1;
  }
  return static_cast<std::size_t>(Cp437ToUtf8(glyph, bytes));
}

}  // namespace

// Gathers a frame's bytes into the caller's buffer; past its end it drops the rest and
// remembers that the frame was cut.
class ScreenRenderer::Writer {
 public:
  explicit Writer(std::span<char> out) : out_(out) {}

  void Put(const char* bytes, std::size_t n) {
    if (cut_ || out_.size() - size_ < n) {
      cut_ = true;
      return;
    }
    std::memcpy(out_.data() + size_, bytes, n);
    size_ += n;
  }
  // A glyph, written straight into the frame: one for every cell, so it is not copied
  // through a buffer of its own. The room it takes is that of the longest glyph, three bytes.
  void PutGlyph(GlyphSet set, std::uint8_t glyph) {
    if (cut_ || out_.size() - size_ < 3) {
      cut_ = true;
      return;
    }
    size_ += GlyphBytes(set, glyph, out_.data() + size_);
  }
  // A run of glyphs: most of a frame's bytes, so with room for four bytes a glyph the run's
  // UTF-8 forms are copied whole from the table, the room checked once; else one by one.
  void PutGlyphs(GlyphSet set, std::span<const Cell> cells) {
    if (set != GlyphSet::kUtf8 || cut_ || out_.size() - size_ < 4 * cells.size()) {
      for (const Cell& cell : cells) PutGlyph(set, cell.glyph);
      return;
    }
    const std::array<Utf8Glyph, 256>& glyphs = Cp437Utf8Glyphs();
    char* next = out_.data() + size_;
    for (const Cell& cell : cells) {
      const Utf8Glyph& glyph = glyphs[cell.glyph];
      std::memcpy(next, glyph.bytes, sizeof glyph.bytes);
      next += glyph.size;
    }
    size_ = static_cast<std::size_t>(next - out_.data());
  }
  void Put(const Seq& s) { Put(s.text, s.size); }
  void Put(const char* s) { Put(s, std::strlen(s)); }

  std::size_t Size() const { return size_; }
  bool Cut() const { return cut_; }

 private:
  std::span<char> out_;
  std::size_t size_ = 0;
  bool cut_ = false;
};

// ---------------------------------------------------------------------------------------
// Settings

void ScreenRenderer::SetStyle(TerminalStyle style) {
  if (style != style_) valid_ = false;
  style_ = style;
}

void ScreenRenderer::SetSequences(const TerminalSequences& sequences) {
  if (sequences != sequences_) valid_ = false;
  sequences_ = sequences;
}

void ScreenRenderer::SetVisibleRows(int rows) {
  rows = std::clamp(rows, 1, kScreenRows);
  if (rows != visibleRows_) valid_ = false;
  visibleRows_ = rows;
}

void ScreenRenderer::Invalidate() {
  valid_ = false;
}

void ScreenRenderer::FollowCursorColour(bool on) {
  followCursorColour_ = on;
  cursorColour_.reset();
}

// ---------------------------------------------------------------------------------------
// Frames

// Whether row r (0-based) stands on the terminal as the model has it. Most frames change one
// row or two, so whole rows are compared first, as plain bytes.
bool ScreenRenderer::SameRow(const Screen& screen, int r) const {
  static_assert(sizeof(Cell) == 2 && std::has_unique_object_representations_v<Cell>);
  const auto index = static_cast<std::size_t>(r);
  return std::memcmp(screen.cells[index].data(), shown_[index].data(), sizeof shown_[index]) == 0;
}

std::size_t ScreenRenderer::Clear(std::span<char> out) const {
  Writer w(out);
  if (sequences_.scrollRegion) w.Put("\x1b[r");
  if (sequences_.originMode) w.Put("\x1b[?6l");
  if (sequences_.insertMode) w.Put("\x1b[4l");
  if (sequences_.charsetG0) w.Put("\x1b(B");
  if (sequences_.shiftIn) w.Put("\x0f");
  if (sequences_.eraseAll) {
    w.Put("\x1b[0m\x1b[2J\x1b[H");
  } else if (sequences_.eraseBelow) {
    w.Put("\x1b[0m\x1b[H\x1b[J");
  } else {
    w.Put("\x1b[0m\x1b[H");
  }
  return w.Cut() ? 0 : w.Size();
}

std::size_t ScreenRenderer::Frame(const Screen& screen, std::span<char> out) {
  Writer w(out);
  const bool full = !valid_;

  // Count the runs of changed cells: a frame that draws in more than one place hides the
  // cursor meanwhile, while a typed glyph echoed at the cursor goes out alone.
  int runs = 0;
  for (int r = 0; r < visibleRows_ && !full; ++r) {
    if (SameRow(screen, r)) continue;
    bool inRun = false;
    for (int c = 0; c < kScreenColumns; ++c) {
      const bool changed = screen.cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] !=
                           shown_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      if (changed && !inRun) ++runs;
      inRun = changed;
    }
  }
  const bool hide = (full || runs >= 2) && sequences_.hideCursor;
  if (hide) w.Put("\x1b[?25l");
  if (full) {
    char clear[kMaxClearBytes];
    w.Put(clear, Clear(clear));
    column_ = 1;
    row_ = 1;
    colours_.reset();
    cursorColour_.reset();  // the terminal may have been given its own back meanwhile
  }

  for (int row = 1; row <= visibleRows_; ++row) {
    if (!full && SameRow(screen, row - 1)) continue;
    const auto& cells = screen.cells[static_cast<std::size_t>(row - 1)];
    auto& shown = shown_[static_cast<std::size_t>(row - 1)];
    const auto changed = [&](std::size_t c) { return full || cells[c] != shown[c]; };
    for (std::size_t c = 0; c < cells.size();) {
      if (!changed(c)) {
        ++c;
        continue;
      }
      // Most cells of a frame follow the one before in its colours: a run of them takes at
      // most one move and one colour change, then only its glyphs.
      const Attribute attribute = cells[c].attribute;
      std::size_t end = c + 1;
      while (end < cells.size() && cells[end].attribute == attribute && changed(end)) ++end;
      const int column = static_cast<int>(c) + 1;
      if (column != column_ || row != row_) MoveTo(w, column, row);
      if (!colours_ || *colours_ != attribute) SetColours(w, attribute);
      const std::span<const Cell> run = std::span(cells).subspan(c, end - c);
      w.PutGlyphs(style_.glyphs, run);
      std::copy(run.begin(), run.end(), shown.begin() + static_cast<std::ptrdiff_t>(c));
      column_ += static_cast<int>(run.size());
      c = end;
    }
  }

  // Leave the terminal in the colours new text takes, so that the next echoed glyph costs
  // only its own bytes, and the cursor where the model has it.
  SetColours(w, screen.colours);
  const int cursorColumn = std::clamp(screen.column, 1, kScreenColumns);
  const int cursorRow = std::clamp(screen.row, 1, visibleRows_);
  MoveTo(w, cursorColumn, cursorRow);
  if (followCursorColour_ && style_.colours != ColourDepth::kMonochrome) {
    SetCursorColour(w, screen.At(cursorColumn, cursorRow).attribute.Foreground());
  }
  if (hide) w.Put("\x1b[?25h");

  valid_ = !w.Cut();
  return w.Size();
}

// Moves the terminal's cursor to (column, row) by the shortest of an absolute move, the
// relative moves, CR, CR LF, BS, or rewriting the unchanged cells in between.
void ScreenRenderer::MoveTo(Writer& w, int column, int row) {
  if (row == row_ && column == column_) return;
  const bool waiting = column_ > kScreenColumns;  // after column 80: absolute moves and CR only
  Seq best = Absolute(column, row);
  const auto consider = [&best](const Seq& s) {
    if (s.size < best.size) best = s;
  };

  const bool relative = sequences_.relativeMoves;
  if ((row == row_ || row == row_ + 1) && sequences_.returnFeed && (column == 1 || relative)) {
    Seq s;
    s.Add(row == row_ ? "\r" : "\r\n");
    if (column > 1) {
      const Seq right = Relative(column - 1, 'C');
      std::memcpy(s.text + s.size, right.text, right.size);
      s.size += right.size;
    }
    consider(s);
  }
  if (!waiting && row == row_ && (relative || (sequences_.backspace && column == column_ - 1))) {
    if (column == column_ - 1 && sequences_.backspace) {
      Seq s;
      consider(s.Add('\b'));
    } else if (column < column_) {
      consider(Relative(column_ - column, 'D'));
    } else {
      consider(Relative(column - column_, 'C'));
    }
  }
  if (!waiting && relative && column == column_ && row != row_) {
    consider(row < row_ ? Relative(row_ - row, 'A') : Relative(row - row_, 'B'));
  }

  // Rewriting the cells between, when they are in the colours in force, may be shorter still.
  if (!waiting && row == row_ && column > column_ && colours_) {
    char glyphs[sizeof best.text];
    std::size_t size = 0;
    bool fits = true;
    for (int c = column_; c < column && fits; ++c) {
      const Cell& between =
          shown_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(c - 1)];
      char bytes[3];
      const std::size_t n = GlyphBytes(style_.glyphs, between.glyph, bytes);
      fits = between.attribute == *colours_ && size + n < best.size;
      if (fits) {
        std::memcpy(glyphs + size, bytes, n);
        size += n;
      }
    }
    if (fits) {
      w.Put(glyphs, size);
      column_ = column;
      return;
    }
  }

  w.Put(best);
  column_ = column;
  row_ = row;
}

// Gives the terminal's cursor a PC colour, as its VGA RGB value, unless it has it already.
void ScreenRenderer::SetCursorColour(Writer& w, std::uint8_t colour) {
  if (cursorColour_ == colour) return;
  constexpr char kHex[] = "0123456789abcdef";
  const std::uint32_t rgb = kVga[colour & 15];
  Seq s;
  s.Add("\x1b]12;rgb:");
  for (int shift = 16; shift >= 0; shift -= 8) {
    const std::uint32_t part = (rgb >> shift) & 0xFF;
    s.Add(kHex[part >> 4]).Add(kHex[part & 15]);
    if (shift > 0) s.Add('/');
  }
  s.Add('\a');
  w.Put(s);
  cursorColour_ = colour;
}

// Sets the terminal's colours to the attribute, sending only the parts that differ from the
// colours in force (all of them, after a reset, when those are not known). In monochrome
// only blink and the brightness as bold count, and a change of colour alone sends nothing.
void ScreenRenderer::SetColours(Writer& w, Attribute attribute) {
  if (colours_ && *colours_ == attribute) return;
  if (style_.colours == ColourDepth::kMonochrome) {
    SetMonochrome(w, attribute);
    return;
  }
  Seq s;
  s.Add("\x1b[");
  const bool known = colours_.has_value();
  bool first = true;
  const auto part = [&s, &first]() -> Seq& {
    if (!first) s.Add(';');
    first = false;
    return s;
  };
  if (!known) part().Add('0');
  if (known ? colours_->Blink() != attribute.Blink() : attribute.Blink()) {
    part().Add(attribute.Blink() ? "5" : "25");
  }
  if (!known || colours_->Foreground() != attribute.Foreground()) {
    AddColour(part(), style_.colours, attribute.Foreground(), false);
  }
  if (!known || colours_->Background() != attribute.Background()) {
    AddColour(part(), style_.colours, attribute.Background(), true);
  }
  s.Add('m');
  w.Put(s);
  colours_ = attribute;
}

// The monochrome half of SetColours: bold for a bright foreground, blink for blink.
void ScreenRenderer::SetMonochrome(Writer& w, Attribute attribute) {
  const bool known = colours_.has_value();
  const bool bold = Bright(attribute.Foreground());
  const bool boldChanges = known ? Bright(colours_->Foreground()) != bold : bold;
  const bool blinkChanges = known ? colours_->Blink() != attribute.Blink() : attribute.Blink();
  colours_ = attribute;
  if (known && !boldChanges && !blinkChanges) return;
  Seq s;
  s.Add("\x1b[");
  bool first = true;
  const auto part = [&s, &first](const char* p) {
    if (!first) s.Add(';');
    first = false;
    s.Add(p);
  };
  if (!known) part("0");
  if (boldChanges) part(bold ? "1" : "22");
  if (blinkChanges) part(attribute.Blink() ? "5" : "25");
  s.Add('m');
  w.Put(s);
}
