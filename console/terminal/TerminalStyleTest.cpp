/*
 * Runs DetectTerminalKind, DetectTerminalStyle and TerminalRefusal over tables of cases. These
 * functions read no environment and no terminfo of their own, so each row passes in the values it
 * needs and the tests give the same result on any machine. The terminfo entries built first are
 * shared by the tests; the kind is either the fixed kXterm or comes from DetectTerminalKind
 * itself. The checks are EXPECT_EQ with a label for the row, so one failing row is named and the
 * rest still run.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/terminal/TerminalStyle.h"

namespace {

// Entries as terminfo gives them.
TerminalInfo Entry(bool known, bool cursorAddressing, int colours, bool directColour) {
  TerminalInfo info;
  info.known = known;
  info.cursorAddressing = cursorAddressing;
  // Tied to cursorAddressing, so an entry made here either places the cursor the ANSI way or not
  // at all; the case between the two needs NotAnsi.
  info.ansiCursor = cursorAddressing;
  info.colours = colours;
  info.directColour = directColour;
  return info;
}
// Stands for a name terminfo does not know. The cases below count on the defaults leaving known
// false: with known set, a negative colour count would mean monochrome and missing cursor
// addressing a refusal.
const TerminalInfo kUnknown{};
// The -1 means the entry has no colour count. Together with known it gives monochrome, where an
// unknown name would get the 16 colours.
const TerminalInfo kNoColours = Entry(true, true, -1, false);  // vt100, vt220
const TerminalInfo kEight = Entry(true, true, 8, false);       // xterm, linux
const TerminalInfo k256 = Entry(true, true, 256, false);       // xterm-256color
// 0x1000000 is 2 to the 24th, but the depth comes from the flag: the count alone would only pass
// the test for 256 or more and give kXterm256.
const TerminalInfo kDirect = Entry(true, true, 0x1000000, true);
// The flag is looked at before the count, so this entry gives 24-bit colour although it counts
// 256.
const TerminalInfo kTc = Entry(true, true, 256, true);
const TerminalInfo kNoCup = Entry(true, false, 8, false);
TerminalInfo NotAnsi() {  // vt52: ESC Y and the row and column as characters
  TerminalInfo info = Entry(true, true, -1, false);
  // Cursor addressing stays true, so TerminalRefusal gets past its "cannot place the cursor" case
  // and picks the message about the ANSI way.
  info.ansiCursor = false;
  return info;
}
const TerminalInfo kVt52 = NotAnsi();
// Filled by position: xterm, screenEntry, privateModes, answersCursorColour, multiplexer. A field
// added or moved in TerminalKind shifts these values. With screenEntry false, a COLORTERM claim is
// taken.
const TerminalKind kXterm{true, false, true, false, Multiplexer::kNone};

TEST(TerminalStyleTest, ColourDepthFromTerminfoColortermAndNoColor) {
  const struct {
    const char* what;
    TerminalInfo info;
    const char* colorterm;
    const char* noColor;
    ColourDepth depth;
  } cases[] = {
      {"256 with truecolor", k256, "truecolor", nullptr, ColourDepth::kTrueColour},
      {"8 with 24bit", kEight, "24bit", nullptr, ColourDepth::kTrueColour},
      {"TrueColor folded", k256, "TrueColor", nullptr, ColourDepth::kTrueColour},
      {"unknown with truecolor", kUnknown, "truecolor", nullptr, ColourDepth::kTrueColour},
      {"RGB flag", kDirect, nullptr, nullptr, ColourDepth::kTrueColour},
      {"Tc flag", kTc, nullptr, nullptr, ColourDepth::kTrueColour},
      {"256", k256, nullptr, nullptr, ColourDepth::kXterm256},
      {"256, other COLORTERM", k256, "rxvt-xpm", nullptr, ColourDepth::kXterm256},
      {"256, empty NO_COLOR", k256, "", "", ColourDepth::kXterm256},
      {"8", kEight, nullptr, nullptr, ColourDepth::kAnsi16},
      {"8, COLORTERM yes", kEight, "yes", nullptr, ColourDepth::kAnsi16},
      {"unknown", kUnknown, nullptr, nullptr, ColourDepth::kAnsi16},
      {"no colors", kNoColours, nullptr, nullptr, ColourDepth::kMonochrome},
      {"no colors, COLORTERM yes", kNoColours, "yes", nullptr, ColourDepth::kMonochrome},
      {"NO_COLOR over 256", k256, nullptr, "1", ColourDepth::kMonochrome},
      {"NO_COLOR over truecolor", kDirect, "truecolor", "yes", ColourDepth::kMonochrome},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectTerminalStyle(c.info, kXterm, c.colorterm, c.noColor, "UTF-8").colours, c.depth)
        << c.what;
  }
}

// TMUX and STY are inherited by programs in other terminals: a multiplexer counts only where
// TERM is one of its entries, and xterm's family is told by TERM alone.
TEST(TerminalStyleTest, KindFromTermAndTheMultiplexersVariables) {
  // Only whether the values are empty matters to the detection; their form is never parsed.
  constexpr const char* kTmux = "sockets/default,4242,0";
  constexpr const char* kSty = "4243.pts-3.host";
  constexpr auto kNone = Multiplexer::kNone;
  // A family matches only when the name ends there or goes on with '-' or '.': "xtermish" has 'i'
  // after "xterm" and is no xterm, and "stterm" has 't' after "st", so it needs a family entry of
  // its own.
  const struct {
    const char* term;
    const char* tmux;
    const char* sty;
    bool xterm;
    Multiplexer multiplexer;
  } cases[] = {
      {"xterm-256color", nullptr, nullptr, true, kNone},
      {"xterm-kitty", nullptr, nullptr, true, kNone},
      {"rxvt-unicode-256color", nullptr, nullptr, true, kNone},
      {"st-256color", nullptr, nullptr, true, kNone},
      {"stterm", nullptr, nullptr, true, kNone},
      {"eterm-color", nullptr, nullptr, false, kNone},
      {"linux", nullptr, nullptr, false, kNone},
      {"vt220", nullptr, nullptr, false, kNone},
      {"xtermish", nullptr, nullptr, false, kNone},
      {nullptr, nullptr, nullptr, false, kNone},
      // In tmux: its own entries, or screen's as older set-ups have it.
      {"tmux-256color", kTmux, nullptr, false, Multiplexer::kTmux},
      {"screen-256color", kTmux, nullptr, false, Multiplexer::kTmux},
      {"screen", kTmux, "", false, Multiplexer::kTmux},
      {"tmux-256color", kTmux, kSty, false, Multiplexer::kTmux},  // screen never sets tmux's
      // In screen.
      {"screen", nullptr, kSty, false, Multiplexer::kScreen},
      {"screen.xterm-256color", "", kSty, false, Multiplexer::kScreen},
      // Inherited into a terminal that is neither.
      {"xterm-256color", kTmux, nullptr, true, kNone},
      {"xterm-256color", nullptr, kSty, true, kNone},
      {"eterm-color", kTmux, kSty, false, kNone},
      {"tmux-256color", nullptr, kSty, false, kNone},
      {"screen-256color", "", "", false, kNone},
      // Both set under a screen entry: either could be the inner one.
      {"screen", kTmux, kSty, false, kNone},
  };
  for (const auto& c : cases) {
    const TerminalKind kind = DetectTerminalKind(c.term, c.tmux, c.sty);
    // A variable that is empty but not null is named in the label too.
    const std::string what =
        std::string(c.term ? c.term : "(unset)") + (c.tmux ? " TMUX" : "") + (c.sty ? " STY" : "");
    EXPECT_EQ(kind.xterm, c.xterm) << what;
    EXPECT_EQ(kind.multiplexer, c.multiplexer) << what;
  }
}

// Only the terminals known to answer a question for their cursor colour are asked it, and
// only Emacs's term reads CSI ? as another sequence.
TEST(TerminalStyleTest, KindSaysWhoAnswersForItsCursorColourAndWhoReadsCsiQuestion) {
  // "xterm-kitty" starts with "xterm", not "kitty", so it answers through the comparison with the
  // whole name, while "xterm-256color" of the same family does not.
  const struct {
    const char* term;
    bool answers;
    bool privateModes;
  } cases[] = {
      {"st-256color", true, true},
      {"stterm-256color", true, true},
      {"xterm-kitty", true, true},
      {"xterm-256color", false, true},
      {"rxvt-unicode-256color", false, true},
      {"mlterm", false, true},
      {"eterm-color", false, false},
      {"eterm", false, false},
      {"linux", false, true},
      {"screen", false, true},
  };
  for (const auto& c : cases) {
    // Both variables are left unset because these two fields follow from TERM alone.
    const TerminalKind kind = DetectTerminalKind(c.term, nullptr, nullptr);
    EXPECT_EQ(kind.answersCursorColour, c.answers) << c.term;
    EXPECT_EQ(kind.privateModes, c.privateModes) << c.term;
  }
}

// GNU screen passes COLORTERM down but shows no 24-bit colour: there the claim is not taken,
// and the entry's own colours are used; tmux turns 24-bit colour into what it can show.
TEST(TerminalStyleTest, TrueColourClaimIsNotTakenInsideScreen) {
  const TerminalKind screen = DetectTerminalKind("screen-256color", nullptr, "1.pts-0.host");
  // No multiplexer is found, yet screenEntry is true and the multiplexer is not tmux, so the style
  // still counts as inside screen and the claim is dropped.
  const TerminalKind noMultiplexer = DetectTerminalKind("screen", nullptr, nullptr);
  const TerminalKind tmux = DetectTerminalKind("screen-256color", "sockets/default,1,0", nullptr);
  const TerminalInfo kScreen8 = kEight;
  // The Tc row shows that only the COLORTERM claim is dropped inside screen: the entry's own flag
  // still gives 24-bit colour.
  const struct {
    const char* what;
    TerminalInfo info;
    TerminalKind kind;
    ColourDepth depth;
  } cases[] = {
      {"screen-256color in screen", k256, screen, ColourDepth::kXterm256},
      {"screen in screen", kScreen8, screen, ColourDepth::kAnsi16},
      {"screen entry, no multiplexer", kScreen8, noMultiplexer, ColourDepth::kAnsi16},
      {"screen entry with Tc", kTc, screen, ColourDepth::kTrueColour},
      {"screen entry in tmux", k256, tmux, ColourDepth::kTrueColour},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectTerminalStyle(c.info, c.kind, "truecolor", nullptr, "UTF-8").colours, c.depth)
        << c.what;
  }
}

TEST(TerminalStyleTest, GlyphsFromTheCodeset) {
  // The name is compared after folding: "UTF-8" loses its '-' and becomes "utf8". A null name
  // folds to an empty text and so gives ASCII.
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
    EXPECT_EQ(DetectTerminalStyle(kEight, kXterm, nullptr, nullptr, c.codeset).glyphs, c.glyphs)
        << (c.codeset ? c.codeset : "(unset)");
  }
}

TEST(TerminalStyleTest, RefusesTerminalsThatCannotPlaceTheCursorTheAnsiWay) {
  // "dumb" is refused by name even when terminfo does not know it. The escape byte 0x1B is below
  // 0x20 and becomes '?', while the "[2J" after it is printable and stays.
  const struct {
    const char* term;
    TerminalInfo info;
    // The fitted names follow from the 79 columns: the start takes 27 and " cannot place the
    // cursor" 24, which leaves 28 for the name; the ANSI wording takes 39 and leaves 13, as in
    // "vt52-...-have". Rewording either message changes these expected texts.
    const char* refusal;  // empty: runs
  } cases[] = {
      {nullptr, kUnknown, "percent: TERM is not set, so the terminal's cursor cannot be placed\n"},
      {"", kUnknown, "percent: TERM is not set, so the terminal's cursor cannot be placed\n"},
      {"dumb", kUnknown, "percent: the terminal TERM=dumb cannot place the cursor\n"},
      {"dumb", kNoCup, "percent: the terminal TERM=dumb cannot place the cursor\n"},
      {"printer", kNoCup, "percent: the terminal TERM=printer cannot place the cursor\n"},
      {"odd\x1b[2J", kNoCup, "percent: the terminal TERM=odd?[2J cannot place the cursor\n"},
      {"vt52", kVt52, "percent: the terminal TERM=vt52 does not place the cursor the ANSI way\n"},
      // A name too long for the line to fit 79 columns is cut in its middle.
      {"vt52-with-a-name-as-long-as-some-entries-have", kVt52,
       "percent: the terminal TERM=vt52-...-have does not place the cursor the ANSI way\n"},
      {"printer-with-a-name-much-longer-than-any-entry-has", kNoCup,
       "percent: the terminal TERM=printer-with-...ny-entry-has cannot place the cursor\n"},
      {"xterm", kEight, ""},
      {"vt220", kNoColours, ""},
      {"never-heard-of-it", kUnknown, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalRefusal(c.term, c.info), c.refusal) << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
