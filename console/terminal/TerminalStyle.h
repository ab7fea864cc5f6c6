#pragma once

#include <string>

#include "console/terminal/TerminalInfo.h"

// What the terminal at hand can show: how many colours it takes and whether it reads UTF-8.
// Pure: the caller reads terminfo, the environment and the locale and passes them in.

// kMonochrome sends no colour at all: the bright colours 8 to 15 show as bold, blink as blink,
// everything else in the terminal's own colours.
enum class ColourDepth { kMonochrome, kAnsi16, kXterm256, kTrueColour };
enum class GlyphSet { kUtf8, kAscii };

struct TerminalStyle {
  ColourDepth colours = ColourDepth::kAnsi16;
  GlyphSet glyphs = GlyphSet::kUtf8;
  friend constexpr bool operator==(TerminalStyle, TerminalStyle) = default;
};

// The multiplexer between the program and the terminal around it, if any.
enum class Multiplexer { kNone, kTmux, kScreen };

// What the terminal is, told by what TERM names. TMUX, STY and COLORTERM are passed down to
// programs that run elsewhere (screen started from a tmux pane, a window opened from inside
// screen), so a multiplexer counts only where TERM agrees with its variable.
struct TerminalKind {
  // Of xterm's family (xterm and the terminals that take its private modes and colour
  // commands: rxvt, st, kitty, alacritty...): never Emacs's eterm, the Linux console, or
  // the entries of screen and tmux, which read those sequences as others or show them.
  bool xterm = false;
  bool screenEntry = false;  // TERM is one of screen's entries (screen, screen-256color...)
  // Reads CSI ? as DEC's private modes (CSI ? 25 l, CSI ? 6 l): all but Emacs's eterm, which
  // drops the "?" and takes the rest as another sequence.
  bool privateModes = true;
  // Known to answer OSC 12 ; ? with its cursor colour (st, kitty), which can then be set
  // back by value: their entries have no Cr, and OSC 112 does nothing in st.
  bool answersCursorColour = false;
  Multiplexer multiplexer = Multiplexer::kNone;
  friend constexpr bool operator==(TerminalKind, TerminalKind) = default;
};

// Tells the kind from TERM and the values of TMUX and STY (null or empty: unset). Inside
// tmux takes TMUX and a TERM of tmux's or screen's entries (tmux sets one of them); inside
// screen takes STY and a screen TERM. Where both variables are set and TERM is screen's,
// either could be the inner one (tmux inside screen, screen inside tmux), so neither is
// taken.
TerminalKind DetectTerminalKind(const char* term, const char* tmux, const char* sty);

// Picks the style from the terminal's terminfo entry and kind, the values of COLORTERM and
// NO_COLOR and the locale's character set name (nl_langinfo(CODESET) after setlocale); the
// texts may be null, meaning unset. In order: NO_COLOR set and not empty gives monochrome;
// the RGB or Tc capability, or COLORTERM "truecolor" or "24bit" outside GNU screen (a
// screen entry, not inside tmux), 24-bit colour; an entry without colors (vt100, vt220)
// monochrome; colors of 256 or more 256 colours; anything else, including a name terminfo
// does not know, the 16 ANSI colours. UTF-8 glyphs only when the character set is UTF-8.
TerminalStyle DetectTerminalStyle(const TerminalInfo& info, TerminalKind kind,
                                  const char* colorterm, const char* noColor, const char* codeset);

// Why the program cannot run on the terminal that TERM names, as one line for standard error
// ending in a newline; empty when it can. TERM unset or empty, "dumb", an entry without
// cursor addressing and one whose cursor addressing is not the ANSI form (vt52) are refused;
// a name terminfo does not know is taken as xterm-like.
std::string TerminalRefusal(const char* term, const TerminalInfo& info);
