#include <gtest/gtest.h>
#include <vterm.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/Cp437.h"
#include "console/terminal/ScreenRenderer.h"

namespace {

// ---------------------------------------------------------------------------------------
// A real terminal emulator to read frames back from.

class Emulator {
 public:
  explicit Emulator(int rows) : rows_(rows), vt_(vterm_new(rows, kScreenColumns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Write(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VTermScreenCell CellAt(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  int Rows() const { return rows_; }

 private:
  int rows_;
  VTerm* vt_;
  VTermScreen* screen_;
};

constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The xterm-256 entry nearest to an RGB colour, searched over the colour cube and the grey
// ramp (16 to 255) by squared distance.
int Nearest256(std::uint32_t rgb) {
  const auto level = [](int i) { return i == 0 ? 0 : 55 + 40 * i; };
  int best = 16;
  long bestDistance = -1;
  for (int index = 16; index < 256; ++index) {
    int r, g, b;
    if (index < 232) {
      r = level((index - 16) / 36), g = level((index - 16) / 6 % 6), b = level((index - 16) % 6);
    } else {
      r = g = b = 8 + 10 * (index - 232);
    }
    const long dr = r - static_cast<int>(rgb >> 16), dg = g - static_cast<int>((rgb >> 8) & 0xFF),
               db = b - static_cast<int>(rgb & 0xFF);
    const long distance = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || distance < bestDistance) best = index, bestDistance = distance;
  }
  return best;
}

// The ANSI number of the PC colours 0 to 7 by name: black, blue, green, cyan, red, magenta,
// brown (ANSI yellow), light grey (ANSI white).
constexpr int kAnsiOf[8] = {/*black*/ 0, /*blue*/ 4,    /*green*/ 2, /*cyan*/ 6,
                            /*red*/ 1,   /*magenta*/ 5, /*brown*/ 3, /*grey*/ 7};

// Whether the emulator's colour is the PC colour in the given depth; tells what it saw.
testing::AssertionResult SameColour(const VTermColor& seen, int pc, bool background,
                                    ColourDepth depth) {
  const bool isDefault =
      background ? VTERM_COLOR_IS_DEFAULT_BG(&seen) : VTERM_COLOR_IS_DEFAULT_FG(&seen);
  if (depth == ColourDepth::kMonochrome) {
    if (isDefault) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "a colour in monochrome for PC colour " << pc;
  }
  if (isDefault) {
    return testing::AssertionFailure() << "the terminal's default colour for PC colour " << pc;
  }
  if (depth == ColourDepth::kTrueColour) {
    if (!VTERM_COLOR_IS_RGB(&seen)) return testing::AssertionFailure() << "not RGB";
    const std::uint32_t rgb =
        (std::uint32_t{seen.rgb.red} << 16) | (std::uint32_t{seen.rgb.green} << 8) | seen.rgb.blue;
    if (rgb == kVga[pc]) return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::hex << rgb << " for PC colour " << std::dec << pc;
  }
  if (!VTERM_COLOR_IS_INDEXED(&seen)) return testing::AssertionFailure() << "not indexed";
  const int expected =
      depth == ColourDepth::kXterm256 ? Nearest256(kVga[pc]) : (pc >= 8 ? 8 : 0) + kAnsiOf[pc & 7];
  if (seen.indexed.idx == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "index " << int{seen.indexed.idx} << " for PC colour " << pc << ", not " << expected;
}

// Compares every visible cell and the cursor of the emulator with the model.
void ExpectShows(const Emulator& emulator, const Screen& screen, TerminalStyle style) {
  int faults = 0;
  for (int row = 1; row <= emulator.Rows() && faults < 10; ++row) {
    for (int column = 1; column <= kScreenColumns && faults < 10; ++column) {
      const Cell& cell = screen.At(column, row);
      const VTermScreenCell seen = emulator.CellAt(column, row);
      const char32_t glyph = style.glyphs == GlyphSet::kUtf8
                                 ? Cp437ToUnicode(cell.glyph)
                                 : static_cast<char32_t>(Cp437ToAscii(cell.glyph));
      const bool ok = seen.chars[0] == glyph && seen.width == 1 &&
                      SameColour(seen.fg, cell.attribute.Foreground(), false, style.colours) &&
                      SameColour(seen.bg, cell.attribute.Background(), true, style.colours) &&
                      (seen.attrs.blink != 0) == cell.attribute.Blink() &&
                      (style.colours != ColourDepth::kMonochrome ||
                       (seen.attrs.bold != 0) == (cell.attribute.Foreground() >= 8));
      if (!ok) {
        ++faults;
        ADD_FAILURE()
            << "cell (" << column << "," << row << ") code " << int{cell.glyph} << " attribute "
            << std::hex << int{cell.attribute.bits} << std::dec << ": seen U+" << std::hex
            << seen.chars[0] << std::dec << ", "
            << SameColour(seen.fg, cell.attribute.Foreground(), false, style.colours).message()
            << " / "
            << SameColour(seen.bg, cell.attribute.Background(), true, style.colours).message()
            << ", blink " << unsigned{seen.attrs.blink} << ", bold " << unsigned{seen.attrs.bold};
      }
    }
  }
  const VTermPos cursor = emulator.Cursor();
  EXPECT_EQ(cursor.col + 1, screen.column);
  EXPECT_EQ(cursor.row + 1, std::min(screen.row, emulator.Rows()));
}

// Whether every byte is a printable character, part of a UTF-8 glyph, CR, LF, BS, or part of
// one of the renderer's escape sequences (CSI, optional '?', digits and ';', a final letter;
// ESC ( B; SI), and each of those one the terminal has.
testing::AssertionResult OnlySafeBytes(std::string_view bytes, const TerminalSequences& has = {}) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const auto missing = [&](const char* what) {
      return testing::AssertionFailure() << what << " at " << i << ", which the terminal lacks";
    };
    if (b == 0x1B && bytes.substr(i).starts_with("\x1b(B")) {
      if (!has.charsetG0) return missing("ESC ( B");
      i += 2;
    } else if (b == 0x1B) {
      std::size_t j = i + 1;
      if (j >= bytes.size() || bytes[j] != '[')
        return testing::AssertionFailure() << "ESC at " << i;
      ++j;
      const bool mark = j < bytes.size() && bytes[j] == '?';
      if (mark) ++j;
      const std::size_t from = j;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
      if (j >= bytes.size() ||
          std::string_view("ABCDHJmhlr").find(bytes[j]) == std::string_view::npos) {
        return testing::AssertionFailure() << "unexpected sequence at " << i;
      }
      const std::string_view params = bytes.substr(from, j - from);
      const char final = bytes[j];
      if (std::string_view("ABCD").find(final) != std::string_view::npos && !has.relativeMoves) {
        return missing("a relative move");
      }
      if (final == 'J' && !(params == "2" ? has.eraseAll : params.empty() && has.eraseBelow)) {
        return missing("an erase");
      }
      if (mark && params == "25" && !has.hideCursor) return missing("CSI ? 25");
      if (mark && params == "6" && !has.originMode) return missing("CSI ? 6");
      if (!mark && params == "4" && final == 'l' && !has.insertMode) return missing("CSI 4 l");
      if (final == 'r' && !has.scrollRegion) return missing("CSI r");
      i = j;
    } else if (b == 0x0F) {
      if (!has.shiftIn) return missing("SI");
    } else if ((b == '\r' || b == '\n') && !has.returnFeed) {
      return missing("CR or LF");
    } else if (b == '\b' && !has.backspace) {
      return missing("BS");
    } else if ((b < 0x20 && b != '\r' && b != '\n' && b != '\b') || b == 0x7F) {
      return testing::AssertionFailure() << "raw control byte " << int{b} << " at " << i;
    }
  }
  return testing::AssertionSuccess();
}

// Whether every colour sequence in the bytes sets only reset, bold and blink: what a
// monochrome frame may send.
testing::AssertionResult OnlyMonochromeAttributes(std::string_view bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';'))
      ++end;
    if (end >= bytes.size() || bytes[end] != 'm') continue;
    std::string_view parameters = bytes.substr(at + 2, end - at - 2);
    while (!parameters.empty()) {
      const std::size_t semicolon = std::min(parameters.find(';'), parameters.size());
      const std::string_view p = parameters.substr(0, semicolon);
      if (p != "0" && p != "1" && p != "22" && p != "5" && p != "25") {
        return testing::AssertionFailure() << "SGR " << p << " at " << at;
      }
      parameters.remove_prefix(std::min(semicolon + 1, parameters.size()));
    }
  }
  return testing::AssertionSuccess();
}

// A screen holding every code page 437 code and every attribute (every foreground and
// background pair, with and without blink) at least once, shuffled, the rest random.
Screen RandomScreen(std::mt19937& random) {
  std::vector<int> glyphs, attributes;
  for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
    glyphs.push_back(i < 256 ? i : static_cast<int>(random() % 256));
    attributes.push_back(i < 256 ? i : static_cast<int>(random() % 256));
  }
  std::shuffle(glyphs.begin(), glyphs.end(), random);
  std::shuffle(attributes.begin(), attributes.end(), random);
  Screen screen;
  for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
    Cell& cell = screen.At(i % kScreenColumns + 1, i / kScreenColumns + 1);
    cell.glyph = static_cast<std::uint8_t>(glyphs[static_cast<std::size_t>(i)]);
    cell.attribute.bits = static_cast<std::uint8_t>(attributes[static_cast<std::size_t>(i)]);
  }
  screen.column = static_cast<int>(random() % kScreenColumns) + 1;
  screen.row = static_cast<int>(random() % kScreenRows) + 1;
  screen.colours.bits = static_cast<std::uint8_t>(random());
  return screen;
}

std::string Render(ScreenRenderer& renderer, const Screen& screen) {
  std::string out(ScreenRenderer::kMaxFrameBytes, '\0');
  out.resize(renderer.Frame(screen, out));
  return out;
}

const TerminalStyle kStyles[] = {
    {ColourDepth::kTrueColour, GlyphSet::kUtf8}, {ColourDepth::kXterm256, GlyphSet::kUtf8},
    {ColourDepth::kAnsi16, GlyphSet::kUtf8},     {ColourDepth::kTrueColour, GlyphSet::kAscii},
    {ColourDepth::kAnsi16, GlyphSet::kAscii},    {ColourDepth::kMonochrome, GlyphSet::kUtf8},
};

std::string Describe(TerminalStyle style) {
  const char* depth = style.colours == ColourDepth::kTrueColour ? "24-bit"
                      : style.colours == ColourDepth::kXterm256 ? "256"
                      : style.colours == ColourDepth::kAnsi16   ? "16"
                                                                : "mono";
  return std::string(depth) + (style.glyphs == GlyphSet::kUtf8 ? " UTF-8" : " ASCII");
}

// ---------------------------------------------------------------------------------------
// Whole screens and diffs, read back cell for cell.

// The sequences of three kinds of terminal, each with the modes a previous program may have
// left in it that the terminal has (a scroll region, origin mode, insert mode, the line
// drawing set in G0): the renderer uses only what the terminal has and starts from a clean
// slate.
struct SequenceCase {
  const char* name;
  TerminalSequences sequences;
  const char* leftBehind;
};

TerminalSequences EtermSequences() {  // Emacs's term: no CSI ? at all, no CSI 2 J
  TerminalSequences s;
  s.hideCursor = false;
  s.eraseAll = false;
  s.originMode = false;
  s.charsetG0 = false;
  return s;
}

TerminalSequences BareSequences() {  // cursor addressing and nothing else
  return {false, false, false, false, false, false, false, false, false, false, false};
}

TerminalSequences ScreenSequences() {  // screen's entries shift G0 in
  TerminalSequences s;
  s.charsetG0 = false;
  s.shiftIn = true;
  return s;
}

const SequenceCase kSequenceCases[] = {
    {"xterm", {}, "\x1b[3;8r\x1b[?6h\x1b[4h\x1b(0"},
    {"eterm", EtermSequences(), "\x1b[3;8r\x1b[4h"},
    {"screen", ScreenSequences(), "\x1b[3;8r\x1b[?6h\x1b[4h"},
    {"bare", BareSequences(), ""},
};

TEST(ScreenRendererTest, RandomScreensAndDiffsReadBackCellForCell) {
  for (const SequenceCase& terminal : kSequenceCases) {
    for (const int rows : {25, 24, 23}) {
      for (const TerminalStyle style : kStyles) {
        SCOPED_TRACE(Describe(style) + ", " + std::to_string(rows) + " rows, " + terminal.name);
        std::mt19937 random(static_cast<unsigned>(rows * 10 + static_cast<int>(style.colours)));
        Emulator emulator(rows);
        emulator.Write(terminal.leftBehind);
        ScreenRenderer renderer;
        renderer.SetStyle(style);
        renderer.SetSequences(terminal.sequences);
        renderer.SetVisibleRows(rows);

        Screen screen = RandomScreen(random);
        std::string bytes = Render(renderer, screen);
        EXPECT_TRUE(OnlySafeBytes(bytes, terminal.sequences));
        emulator.Write(bytes);
        ExpectShows(emulator, screen, style);

        // One random screen to another.
        screen = RandomScreen(random);
        bytes = Render(renderer, screen);
        EXPECT_TRUE(OnlySafeBytes(bytes, terminal.sequences));
        emulator.Write(bytes);
        ExpectShows(emulator, screen, style);

        // Small diffs: a few cells anywhere (the row ends and the bottom right included),
        // cursor moves, colour changes.
        for (int step = 0; step < 300; ++step) {
          const int changes = static_cast<int>(random() % 4);
          for (int i = 0; i < changes; ++i) {
            const int column = step % 7 == 0 ? kScreenColumns : static_cast<int>(random() % 80) + 1;
            const int row = static_cast<int>(random() % kScreenRows) + 1;
            screen.At(column, row) = {static_cast<std::uint8_t>(random()),
                                      {static_cast<std::uint8_t>(random())}};
          }
          screen.column = static_cast<int>(random() % kScreenColumns) + 1;
          screen.row = static_cast<int>(random() % kScreenRows) + 1;
          if (step % 5 == 0) screen.colours.bits = static_cast<std::uint8_t>(random());
          bytes = Render(renderer, screen);
          ASSERT_TRUE(OnlySafeBytes(bytes, terminal.sequences)) << "step " << step;
          if (style.colours == ColourDepth::kMonochrome) {
            ASSERT_TRUE(OnlyMonochromeAttributes(bytes)) << "step " << step;
          }
          emulator.Write(bytes);
          ExpectShows(emulator, screen, style);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(ScreenRendererTest, NoModelByteReachesTheTerminalRaw) {
  // Control codes, ESC, DEL, CSI (155) and the C1 range in every cell.
  for (const TerminalStyle style : kStyles) {
    ScreenRenderer renderer;
    renderer.SetStyle(style);
    Screen screen;
    for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
      const int code = i % 40 < 32 ? i % 40 : (i % 2 ? 127 : 128 + i % 32);
      screen.At(i % kScreenColumns + 1, i / kScreenColumns + 1).glyph =
          static_cast<std::uint8_t>(code);
    }
    const std::string bytes = Render(renderer, screen);
    EXPECT_TRUE(OnlySafeBytes(bytes)) << Describe(style);
    if (style.glyphs == GlyphSet::kAscii) {
      for (const char b : bytes) EXPECT_LT(static_cast<unsigned char>(b), 0x80);
    }
  }
}

// ---------------------------------------------------------------------------------------
// What frames cost.

// Writes text into the model from (column, row) in an attribute, as the program would.
void Put(Screen& screen, int column, int row, std::string_view text, std::uint8_t attribute) {
  for (const char c : text) {
    screen.At(column++, row) = {static_cast<std::uint8_t>(c), {attribute}};
  }
}

// Writes a line as the program's WriteLine does: the text from column 1 in its colours.
void Line(Screen& screen, int row, std::string_view text, std::uint8_t attribute) {
  Put(screen, 1, row, text, attribute);
}

// The calculator's screen after its frame: title, menu, double box, prompt and notice, on
// a screen cleared in light grey on black.
Screen CalculatorScreen() {
  Screen screen;
  const std::string pad17(17, ' '), pad18(18, ' ');
  Line(screen, 2, pad17 + "-=*=- ZORVELKAMBRITHOSDEVANQUILET V.6.0 -=*=-" + pad17, 0x0B);
  Line(screen, 4, pad18 + "1: Percent wanted is less than the whole.   ", 0x0C);
  Line(screen, 5, pad18 + "2: Number less than the whole equals what %?", 0x0A);
  Line(screen, 6, pad18 + "3: Percent (delta) of the increase.         ", 0x0D);
  Line(screen, 7, pad18 + "4: Proportioning with \"IZTO\".               ", 0x0E);
  for (int column = 16; column <= 64; ++column) {
    screen.At(column, 3) = {205, {0x09}};
    screen.At(column, 8) = {205, {0x09}};
  }
  for (int row = 4; row <= 7; ++row) {
    screen.At(16, row) = {186, {0x09}};
    screen.At(64, row) = {186, {0x09}};
  }
  screen.At(16, 3).glyph = 201;
  screen.At(64, 3).glyph = 187;
  screen.At(16, 8).glyph = 200;
  screen.At(64, 8).glyph = 188;
  Put(screen, 1, 10, "Percent wanted: ", 0x0C);
  Put(screen, 33, 23, " MORE? (Y/N):? ", 0x89);
  Line(screen, 24,
       std::string(9, ' ') + "Percent calculator for the PC text screen, in any terminal." +
           std::string(11, ' '),
       0x06);
  screen.column = 17;
  screen.row = 10;
  screen.colours.bits = 0x0C;
  return screen;
}

std::size_t GlyphBytes(const Screen& screen, GlyphSet set, int rows) {
  std::size_t total = 0;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      char bytes[3];
      total += set == GlyphSet::kUtf8
                   ? static_cast<std::size_t>(Cp437ToUtf8(screen.At(column, row).glyph, bytes))
                   : 1;
    }
  }
  return total;
}

TEST(ScreenRendererTest, TypingADigitSendsOnlyItsGlyph) {
  for (const TerminalStyle style : kStyles) {
    SCOPED_TRACE(Describe(style));
    Emulator emulator(kScreenRows);
    ScreenRenderer renderer;
    renderer.SetStyle(style);
    Screen screen = CalculatorScreen();
    emulator.Write(Render(renderer, screen));

    for (const char digit : std::string_view("15.25")) {
      screen.At(screen.column, screen.row) = {static_cast<std::uint8_t>(digit), screen.colours};
      ++screen.column;
      const std::string bytes = Render(renderer, screen);
      EXPECT_EQ(bytes, std::string(1, digit));
      emulator.Write(bytes);
    }
    // Backspace erasing the last digit: left, a blank, left again.
    --screen.column;
    screen.At(screen.column, screen.row).glyph = ' ';
    const std::string erase = Render(renderer, screen);
    EXPECT_LE(erase.size(), 3u) << testing::PrintToString(erase);
    emulator.Write(erase);
    // The field's colour changes and the cursor jumps to another field.
    screen.colours.bits = 0x0A;
    screen.column = 27;
    screen.row = 12;
    emulator.Write(Render(renderer, screen));
    ExpectShows(emulator, screen, style);
    // Nothing changed: nothing sent.
    EXPECT_EQ(Render(renderer, screen), "");
  }
}

// The cursor takes the VGA colour of the text at its cell, as a PC's does, sent only when it
// changes (and again after a repaint, since the terminal may have reset it meanwhile).
TEST(ScreenRendererTest, TheCursorTakesTheColourOfTheTextAtItsCell) {
  ScreenRenderer renderer;
  renderer.SetStyle({ColourDepth::kXterm256, GlyphSet::kUtf8});
  renderer.FollowCursorColour(true);
  Screen screen = CalculatorScreen();
  screen.column = 17;
  screen.row = 10;
  for (int column = 17; column <= 20; ++column) {
    screen.At(column, 10).attribute.bits = column == 19 ? 0x0E : 0x0C;
  }
  struct Step {
    int column;
    bool invalidate;
    std::string_view colour;  // the OSC 12 the frame must end with, or empty for none
  };
  const Step steps[] = {
      {17, false, "\x1b]12;rgb:ff/55/55\a"},  // light red, the first frame
      {17, false, ""},                        // nothing changed
      {18, false, ""},                        // the same colour at the next cell
      {19, false, "\x1b]12;rgb:ff/ff/55\a"},  // yellow
      {20, false, "\x1b]12;rgb:ff/55/55\a"},
      {20, true, "\x1b]12;rgb:ff/55/55\a"},  // a repaint sends it again
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.column);
    screen.column = step.column;
    if (step.invalidate) renderer.Invalidate();
    const std::string bytes = Render(renderer, screen);
    const std::size_t osc = bytes.find("\x1b]12;");
    if (step.colour.empty()) {
      EXPECT_EQ(osc, std::string::npos) << testing::PrintToString(bytes);
    } else {
      ASSERT_NE(osc, std::string::npos) << testing::PrintToString(bytes);
      EXPECT_EQ(bytes.substr(osc, step.colour.size()), step.colour);
      EXPECT_EQ(bytes.find("\x1b]12;", osc + 1), std::string::npos) << "sent twice";
    }
  }
  for (const bool monochrome : {false, true}) {
    ScreenRenderer other;
    other.SetStyle({monochrome ? ColourDepth::kMonochrome : ColourDepth::kAnsi16, GlyphSet::kUtf8});
    other.FollowCursorColour(monochrome);
    EXPECT_EQ(Render(other, screen).find("\x1b]"), std::string::npos)
        << (monochrome ? "monochrome has no colours" : "not followed");
  }
}

TEST(ScreenRendererTest, AFullFrameCostsLittleMoreThanItsGlyphs) {
  for (const TerminalStyle style : kStyles) {
    ScreenRenderer renderer;
    renderer.SetStyle(style);
    const Screen screen = CalculatorScreen();
    const std::size_t bytes = Render(renderer, screen).size();
    const std::size_t glyphs = GlyphBytes(screen, style.glyphs, kScreenRows);
    // 24-bit colour codes run to 19 bytes each, so that depth gets a little more room.
    const double allowed = style.colours == ColourDepth::kTrueColour ? 1.4 : 1.25;
    EXPECT_LE(static_cast<double>(bytes), allowed * static_cast<double>(glyphs))
        << Describe(style) << ": " << bytes << " bytes for " << glyphs << " glyph bytes";
    std::printf("%s: a full frame of %zu bytes for %zu glyph bytes\n", Describe(style).c_str(),
                bytes, glyphs);
  }
}

// ---------------------------------------------------------------------------------------
// Repaints, geometry and the wrap at column 80.

TEST(ScreenRendererTest, RepaintsAllAfterInvalidateOrAStyleChange) {
  ScreenRenderer renderer;
  Screen screen = CalculatorScreen();
  const std::string first = Render(renderer, screen);
  EXPECT_EQ(first.rfind("\x1b[?25l\x1b[r\x1b[?6l\x1b[4l\x1b(B\x1b[0m\x1b[2J\x1b[H", 0), 0u);
  renderer.Invalidate();
  EXPECT_EQ(Render(renderer, screen), first);
  renderer.SetStyle({ColourDepth::kAnsi16, GlyphSet::kUtf8});
  EXPECT_EQ(Render(renderer, screen), "");
  renderer.SetStyle({ColourDepth::kXterm256, GlyphSet::kUtf8});
  EXPECT_GT(Render(renderer, screen).size(), 2000u);

  // The emulator shows the same after a repaint over a scrambled terminal.
  Emulator emulator(kScreenRows);
  emulator.Write("\x1b[7;31mgarbage\x1b[12;40Hmore\r\n\x1b[5m");
  renderer.Invalidate();
  emulator.Write(Render(renderer, screen));
  ExpectShows(emulator, screen, {ColourDepth::kXterm256, GlyphSet::kUtf8});
}

TEST(ScreenRendererTest, ShortTerminalsShowTheTopRowsWithoutScrolling) {
  for (const int rows : {24, 23}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    Emulator emulator(rows);
    ScreenRenderer renderer;
    renderer.SetVisibleRows(rows);
    Screen screen = CalculatorScreen();
    Put(screen, 1, 25, "bottom row", 0x0F);
    Put(screen, 1, 24, "notice row", 0x06);
    screen.At(80, rows) = {'x', {0x1E}};
    screen.row = 25;
    screen.column = 5;
    const std::string bytes = Render(renderer, screen);
    EXPECT_EQ(bytes.find("bottom"), std::string::npos);
    EXPECT_EQ(bytes.find("notice") == std::string::npos, rows == 23);
    emulator.Write(bytes);
    ExpectShows(emulator, screen, {});  // no scroll: row 1 is still the model's row 1
  }
}

TEST(ScreenRendererTest, GlyphsInColumnEightyNeverWrap) {
  Emulator emulator(kScreenRows);
  ScreenRenderer renderer;
  Screen screen;
  emulator.Write(Render(renderer, screen));
  // Column 80 of one row and column 1 of the next, then the bottom right corner.
  screen.At(80, 5) = {'A', {0x1F}};
  screen.At(1, 6) = {'B', {0x1F}};
  screen.At(2, 6) = {'C', {0x1F}};
  screen.At(80, 25) = {'D', {0x4E}};
  screen.column = 80;
  screen.row = 25;
  emulator.Write(Render(renderer, screen));
  ExpectShows(emulator, screen, {});
  screen.At(79, 25) = {'E', {0x4E}};
  emulator.Write(Render(renderer, screen));
  ExpectShows(emulator, screen, {});
}

TEST(ScreenRendererTest, TheDoubleBoxStaysLegibleInAscii) {
  Emulator emulator(kScreenRows);
  ScreenRenderer renderer;
  renderer.SetStyle({ColourDepth::kAnsi16, GlyphSet::kAscii});
  const Screen screen = CalculatorScreen();
  emulator.Write(Render(renderer, screen));
  std::string top, side;
  for (int column = 16; column <= 20; ++column) {
    top += static_cast<char>(emulator.CellAt(column, 3).chars[0]);
  }
  side += static_cast<char>(emulator.CellAt(16, 5).chars[0]);
  side += static_cast<char>(emulator.CellAt(64, 5).chars[0]);
  side += static_cast<char>(emulator.CellAt(64, 8).chars[0]);
  EXPECT_EQ(top, "+====");
  EXPECT_EQ(side, "||+");
}

TEST(ScreenRendererTest, ACutFrameLeadsToARepaint) {
  ScreenRenderer renderer;
  Screen screen = CalculatorScreen();
  std::string small(100, '\0');
  EXPECT_LE(renderer.Frame(screen, small), 100u);
  const std::string next = Render(renderer, screen);
  EXPECT_EQ(next.rfind("\x1b[?25l\x1b[r\x1b[?6l\x1b[4l\x1b(B\x1b[0m\x1b[2J", 0), 0u);
}

}  // namespace
