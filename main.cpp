// The calculator's entry point: read the command line, bring up the console on the terminal,
// then run the passes. Help, the version and usage errors need no terminal.
#include <cstdio>

#include "calculator/Calculator.h"
#include "console/Console.h"
#include "console/terminal/CommandLine.h"
#include "console/terminal/TerminalDevice.h"

int main(int argc, char* argv[]) {
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandAction::kHelp:
      std::fputs(HelpText().data(), stdout);
      return 0;
    case CommandAction::kVersion:
      std::fputs(VersionText().data(), stdout);
      return 0;
    case CommandAction::kUsageError:
      std::fputs(command.message.c_str(), stderr);
      return 2;
    case CommandAction::kRun:
      break;
  }
  StartConsole(OpenTerminalDevice(command.options));
  RunCalculator();
}
