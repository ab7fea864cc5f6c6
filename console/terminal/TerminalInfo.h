#pragma once

#include <string>

// What the terminfo database says about a terminal, read once at start with libtinfo. Only
// the facts the program uses are kept; deciding what to do with them is left to pure code.
struct TerminalInfo {
  bool known = false;             // the database has an entry for the name
  bool cursorAddressing = false;  // cup: the cursor can be placed anywhere
  int colours = -1;               // colors, -1 when the entry gives none
  bool directColour = false;      // RGB or Tc: 24-bit colour codes are understood
};

// Reads the entry for the terminal name (the value of TERM) from the database that TERMINFO,
// TERMINFO_DIRS and the system give. A name the database does not know, or a missing
// database, gives known false; nothing is written anywhere.
TerminalInfo ReadTerminalInfo(const char* name);
