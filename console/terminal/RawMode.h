#pragma once

#include <termios.h>

#include <string_view>

// The terminal's modes as the program found them, and the raw mode it runs in. Restoring is
// safe inside a signal handler, so every way out can give the terminal back.

// The raw mode made from the modes found: bytes pass as typed, without echo, line editing
// or output processing; Ctrl-C, Ctrl-Z and Ctrl-\ still raise their signals.
termios MakeRawMode(const termios& found);

// Reads and keeps the modes of the terminal read through inFd; the way out writes its
// sequences to outFd. Returns false when inFd is not a terminal.
bool SaveTerminalModes(int inFd, int outFd);

// The modes kept by SaveTerminalModes.
const termios& SavedTerminalModes();

// Puts the kept terminal in raw mode. Returns false when the terminal refuses. Safe in a
// signal handler.
bool EnterRawMode();

// Whether raw mode is on. Safe in a signal handler.
bool RawModeOn();

// The bytes that give the terminal's cursor and colours back on the way out:
//   CAN (0x18)        abandons an escape sequence a cut-short frame may have left open
//   ESC [ 0 m         resets colours and blink to the terminal's own
//   ESC [ ? 25 h      shows the cursor
inline constexpr std::string_view kLeaveSequence = "\x18\x1b[0m\x1b[?25h";

// Writes kLeaveSequence (unless the caller has just sent it with its last frame), then gives
// the terminal its kept modes back. Safe in a signal handler; does nothing unless raw mode
// is on.
void RestoreTerminalModes(bool leaveSequenceSent = false);
