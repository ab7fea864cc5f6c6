#pragma once

#include <string>
#include <string_view>

#include "console/terminal/TerminalDevice.h"

// The program's command line:
//   percent [--no-sound] [--colors=auto|mono|16|256|24bit]
//   percent -h | --help
//   percent -V | --version

enum class CommandAction { kRun, kHelp, kVersion, kUsageError };

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  TerminalOptions options;  // what to run with, for kRun
  std::string message;      // for kUsageError: one line naming the fault, with its line end
};

// Reads the arguments with getopt_long, which it resets first, so it can be called more than
// once; it prints nothing and leaves argv in its order. The first of --help and --version
// wins over what follows it; an unknown option, a missing or wrong value, or any argument
// that is not an option gives kUsageError with its message.
CommandLine ParseCommandLine(int argc, char* const argv[]);

// What --help prints on standard output.
std::string_view HelpText();

// What --version prints on standard output: "percent " and the version on the first line.
std::string_view VersionText();
