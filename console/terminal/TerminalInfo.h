#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "console/Device.h"

// Which of the renderer's sequences a terminal's entry has, and which modes a repaint resets
// to start from a known slate. A name the database does not know is taken as xterm-like.
struct TerminalSequences {
  bool relativeMoves = true;  // cuu, cud, cuf, cub: CSI n A, B, C, D
  bool backspace = true;      // cub1: BS, one column left
  bool returnFeed = true;     // cr and cud1: CR, and CR LF one row down
  bool hideCursor = true;     // civis and cnorm hold CSI ? 25 l and CSI ? 25 h
  bool eraseAll = true;       // clear: CSI H CSI 2 J
  bool eraseBelow = true;     // ed: CSI J, from the cursor on
  // The slate: a previous program may have left a scroll region and origin mode (which
  // move every CSI r ; c H), insert mode, or another character set in G0 or shifted in.
  bool scrollRegion = true;  // csr: CSI r ; r r, so CSI r gives the whole screen back
  bool originMode = true;    // with a scroll region, DEC's origin mode: CSI ? 6 l
  bool insertMode = true;    // rmir: CSI 4 l
  bool charsetG0 = true;     // sgr0 selects ASCII in G0: ESC ( B
  bool shiftIn = false;      // sgr0 shifts G0 in: SI
  friend constexpr bool operator==(const TerminalSequences&, const TerminalSequences&) = default;
};

// What the terminfo database says about a terminal, read once at start with libtinfo. Only
// the facts the program uses are kept; deciding what to do with them is left to pure code.
struct TerminalInfo {
  bool known = false;             // the database has an entry for the name
  bool cursorAddressing = false;  // cup: the cursor can be placed anywhere
  bool ansiCursor = false;        // and cup is the ANSI CSI row ; column H the renderer sends
  int colours = -1;               // colors, -1 when the entry gives none
  bool directColour = false;      // RGB or Tc: 24-bit colour codes are understood
  TerminalSequences sequences;    // the renderer's sequences the entry has
  // Cs and Cr: the cursor colour is set as OSC 12 ; rgb:rr/gg/bb BEL and given back by
  // cursorColourAsFound (Cr as tputs makes it); only where the entry has both.
  bool cursorColour = false;
  std::string cursorColourAsFound;
  std::string keypadTransmit;  // smkx: keys send their keypad-transmit forms
  std::string keypadLocal;     // rmkx: back to the terminal's own forms (both or neither)
  // The sequences the entry gives for keys (kdch1, kich1, khome, kend, kpp, knp, kcuu1,
  // kcud1, kcub1, kcuf1, kf1 to kf10), each with the PC key it stands for: the first
  // keyCount of keys. A fixed list, so that reading them allocates nothing.
  struct Key {
    std::string bytes;
    PcKey key;
  };
  static constexpr std::size_t kMaxKeys = 22;  // the twenty capabilities and st's two
  std::array<Key, kMaxKeys> keys{};
  std::size_t keyCount = 0;
  std::span<const Key> Keys() const { return std::span(keys).first(keyCount); }
};

// Reads the entry for the terminal name (the value of TERM) from the database that TERMINFO,
// TERMINFO_DIRS and the system give. A name the database does not know, or a missing
// database, gives known false; nothing is written anywhere. The keypad strings are made by
// terminfo's own tparm and tputs, with their padding as tputs sends it and damaged padding
// (an unclosed "$<5") left out; an entry with only one of the two gives neither, so keypad
// transmit is never turned on where it could not be turned off. The keys' sequences come
// without padding. A sequence counts only where the entry gives it in the renderer's form,
// padding aside. st's Delete and Insert outside keypad transmit (CSI P, CSI 4 h), which
// its entry does not name, are added to the keys of st and its variants.
TerminalInfo ReadTerminalInfo(const char* name);
