// Fuzzes the screen renderer with any sequence of screen models: every frame it makes, for
// every terminal style, must hold only the bytes of the terminal grammar (no byte of the
// model sent raw), fit its buffer, and, read by a real terminal emulator, show every visible
// cell's glyph with the cursor where the model has it.
#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/Screen.h"
#include "console/terminal/Cp437.h"
#include "console/terminal/ScreenRenderer.h"
#include "fuzz/FuzzCheck.h"
#include "testing/OutputGrammar.h"

namespace {

struct Emulator {
  explicit Emulator(int rows) : vt(vterm_new(rows, kScreenColumns)) {
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
  VTerm* vt;
  VTermScreen* screen;
};

void CheckFrame(const Screen& model, std::string_view bytes, Emulator& emulator, int rows,
                GlyphSet glyphs) {
  if (auto raw = FindRawOutput(bytes)) Require(false, "renderer sent " + *raw);
  vterm_input_write(emulator.vt, bytes.data(), bytes.size());
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(emulator.screen, VTermPos{row - 1, column - 1}, &cell);
      const std::uint8_t glyph = model.At(column, row).glyph;
      const std::uint32_t want = glyphs == GlyphSet::kUtf8
                                     ? static_cast<std::uint32_t>(Cp437ToUnicode(glyph))
                                     : static_cast<std::uint32_t>(Cp437ToAscii(glyph));
      const std::uint32_t got = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      Require(got == want || (want == U' ' && got == 0),
              "cell (" + std::to_string(column) + "," + std::to_string(row) + ") of code " +
                  std::to_string(glyph) + " shows U+" + std::to_string(got) + ", not U+" +
                  std::to_string(want));
    }
  }
  if (model.row <= rows) {
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(emulator.vt), &cursor);
    Require(cursor.row == model.row - 1 && cursor.col == model.column - 1,
            "cursor at (" + std::to_string(cursor.col + 1) + "," + std::to_string(cursor.row + 1) +
                "), model at (" + std::to_string(model.column) + "," + std::to_string(model.row) +
                ")");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const ColourDepth kDepths[] = {ColourDepth::kMonochrome, ColourDepth::kAnsi16,
                                        ColourDepth::kXterm256, ColourDepth::kTrueColour};
  TerminalStyle style;
  style.colours = kDepths[data[0] & 3];
  style.glyphs = (data[0] & 4) != 0 ? GlyphSet::kAscii : GlyphSet::kUtf8;
  const int rows = (data[0] & 8) != 0 ? 24 : 25;

  static std::vector<char> out(ScreenRenderer::kMaxFrameBytes);
  ScreenRenderer renderer;
  renderer.SetStyle(style);
  renderer.SetVisibleRows(rows);
  Emulator emulator(rows);
  Screen model;

  // Edits of four bytes: a cell index (two bytes), a glyph and an attribute; an index past
  // the screen moves the cursor instead, and one of 0xFFFF ends a frame.
  std::size_t i = 1;
  auto frame = [&] {
    const std::size_t count = renderer.Frame(model, out);
    Require(count <= out.size(), "frame overran its buffer");
    CheckFrame(model, std::string_view(out.data(), count), emulator, rows, style.glyphs);
  };
  while (i + 4 <= size) {
    const unsigned index = data[i] | (static_cast<unsigned>(data[i + 1]) << 8);
    const std::uint8_t glyph = data[i + 2];
    const std::uint8_t attribute = data[i + 3];
    i += 4;
    if (index == 0xFFFF) {
      frame();
    } else if (index < kScreenColumns * kScreenRows) {
      model.cells[index / kScreenColumns][index % kScreenColumns] =
          Cell{glyph, Attribute{attribute}};
    } else {
      model.column = 1 + glyph % kScreenColumns;
      model.row = 1 + attribute % kScreenRows;
    }
  }
  frame();
  return 0;
}
