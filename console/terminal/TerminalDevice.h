#pragma once

#include <optional>

#include "console/Device.h"
#include "console/terminal/TerminalStyle.h"

// What the command line may choose about the terminal device.
struct TerminalOptions {
  bool sound = true;                   // false: no sound library is opened, tones are silent
  std::optional<ColourDepth> colours;  // a forced colour tier; none: the terminal's own
};

// The program's terminal, brought up once. When standard input or output is not the
// session's controlling terminal, TERM names no terminal that places the cursor the ANSI
// way, the log cannot be used, or a step of the set-up fails (descriptors, the wake pipe,
// signal handlers, the modes), writes one line to standard error saying what failed and ends
// the process with status 1, the terminal unchanged. In the terminal's background it first
// waits for the foreground, stopped as job control expects where SIGTTOU stops it.
ConsoleDevice& OpenTerminalDevice(const TerminalOptions& options = {});
