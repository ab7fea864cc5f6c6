#include "console/terminal/TerminalStyle.h"

#include <cctype>
#include <string_view>

#include "console/terminal/MessageWidth.h"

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

TerminalStyle DetectTerminalStyle(const TerminalInfo& info, const char* colorterm,
                                  const char* noColor, const char* codeset) {
  TerminalStyle style;
  const Folded colours(colorterm);
  if (noColor != nullptr && *noColor != '\0') {
    style.colours = ColourDepth::kMonochrome;
  } else if (colours.View() == "truecolor" || colours.View() == "24bit" || info.directColour) {
    style.colours = ColourDepth::kTrueColour;
  } else if (info.known && info.colours < 0) {
    style.colours = ColourDepth::kMonochrome;
  } else if (info.colours >= 256) {
    style.colours = ColourDepth::kXterm256;
  }
  style.glyphs = Folded(codeset).View() == "utf8" ? GlyphSet::kUtf8 : GlyphSet::kAscii;
  return style;
}

std::string TerminalRefusal(const char* term, const TerminalInfo& info) {
  if (term == nullptr || *term == '\0') {
    return "percent: TERM is not set, so the terminal's cursor cannot be placed\n";
  }
  const bool dumb = std::string_view(term) == "dumb" || (info.known && !info.cursorAddressing);
  if (!dumb && !(info.known && !info.ansiCursor)) return {};
  constexpr std::string_view kStart = "percent: the terminal TERM=";
  const std::string_view end =
      dumb ? " cannot place the cursor\n" : " does not place the cursor the ANSI way\n";
  // The name as typed, but never a control byte that could drive the terminal, and fitted so
  // the line does not wrap.
  std::string name;
  for (const char* c = term; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    name += byte >= 0x20 && byte < 0x7F ? *c : '?';
  }
  const std::size_t room = kMessageWidth - kStart.size() - (end.size() - 1);
  return std::string(kStart) + FitWords(name, room) + std::string(end);
}
