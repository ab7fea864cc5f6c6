#pragma once

#include <termios.h>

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

// Writes "reset attributes" and "show cursor", then gives the terminal its kept modes
// back. Safe in a signal handler; does nothing unless raw mode is on.
void RestoreTerminalModes();
