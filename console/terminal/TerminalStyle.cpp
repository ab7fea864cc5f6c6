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

// Whether the terminal name is one of the family's entries: the family's name alone, or
// followed by '-' or '.' and a variant (xterm-256color, screen.xterm-256color).
bool OfFamily(std::string_view name, std::string_view family) {
  return name.starts_with(family) &&
         (name.size() == family.size() || name[family.size()] == '-' || name[family.size()] == '.');
}

// The families that take xterm's private modes and colour commands.
constexpr std::string_view kXtermFamilies[] = {
    "xterm",  "rxvt", "urxvt", "st",      "stterm",  "alacritty", "foot",  "kitty",
    "mlterm", "vte",  "gnome", "konsole", "wezterm", "contour",   "putty", "mintty",
};

bool Set(const char* value) {
  return value != nullptr && *value != '\0';
}

}  // namespace

TerminalKind DetectTerminalKind(const char* term, const char* tmux, const char* sty) {
  TerminalKind kind;
  const std::string_view name = term != nullptr ? term : "";
  for (const std::string_view family : kXtermFamilies)
    kind.xterm = kind.xterm || OfFamily(name, family);
  kind.screenEntry = OfFamily(name, "screen");
  kind.privateModes = !OfFamily(name, "eterm");
  kind.answersCursorColour = OfFamily(name, "st") || OfFamily(name, "stterm") ||
                             name == "xterm-kitty" || OfFamily(name, "kitty");
  const bool tmuxEntry = OfFamily(name, "tmux");
  if (Set(tmux) && (tmuxEntry || (kind.screenEntry && !Set(sty)))) {
    kind.multiplexer = Multiplexer::kTmux;
  } else if (Set(sty) && kind.screenEntry && !Set(tmux)) {
    kind.multiplexer = Multiplexer::kScreen;
  }
  return kind;
}

TerminalStyle DetectTerminalStyle(const TerminalInfo& info, TerminalKind kind,
                                  const char* colorterm, const char* noColor, const char* codeset) {
  TerminalStyle style;
  const Folded colours(colorterm);
  // GNU screen passes COLORTERM down from the terminal around it, but not 24-bit colour.
  const bool insideScreen = kind.screenEntry && kind.multiplexer != Multiplexer::kTmux;
  const bool claimed =
      !insideScreen && (colours.View() == "truecolor" || colours.View() == "24bit");
  if (noColor != nullptr && *noColor != '\0') {
    style.colours = ColourDepth::kMonochrome;
  } else if (claimed || info.directColour) {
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
