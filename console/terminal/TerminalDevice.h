#pragma once

#include "console/Device.h"

// The program's terminal, brought up once. When standard input or output is not a terminal,
// writes one line to standard error and ends the process with status 1.
ConsoleDevice& OpenTerminalDevice();
