#include "console/terminal/TerminalStyle.h"

#include <cctype>
#include <string_view>

namespace {

// The text folded to lower case with '-' and '_' left out, so that "UTF-8", "utf8" and
// "Utf_8" compare alike. Texts longer than the buffer are cut, which no name here reaches.
struct Folded {
  char text[32] = {};
  std::size_t size = 0;

  explicit Folded(const char* raw) {
    for (; raw != nullptr && *raw != '\0' && size < sizeof text; ++raw) {
      if (*raw == '-' || *raw == '_') continue;
      text[size++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*raw)));
    }
  }
  std::string_view View() const { return {text, size}; }
};

}  // namespace

TerminalStyle DetectTerminalStyle(const char* term, const char* colorterm, const char* codeset) {
  TerminalStyle style;
  const Folded colours(colorterm);
  const std::string_view termName = term != nullptr ? std::string_view(term) : std::string_view();
  if (colours.View() == "truecolor" || colours.View() == "24bit") {
    style.colours = ColourDepth::kTrueColour;
  } else if (termName.find("256col") != std::string_view::npos) {
    style.colours = ColourDepth::kXterm256;
  }
  style.glyphs = Folded(codeset).View() == "utf8" ? GlyphSet::kUtf8 : GlyphSet::kAscii;
  return style;
}
