// The calculator's entry point: read the command line, bring up the console on the terminal,
// then run the passes. Help, the version and usage errors need no terminal.
#include <cstdio>
#include <string_view>

#include "calculator/Calculator.h"
#include "console/Console.h"
#include "console/terminal/CommandLine.h"
#include "console/terminal/TerminalDevice.h"

namespace {

// Writes a whole text to a standard stream.
void Print(std::string_view text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char* argv[]) {
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandAction::kHelp:
      Print(HelpText(), stdout);
      return 0;
    case CommandAction::kVersion:
      Print(VersionText(), stdout);
      return 0;
    case CommandAction::kUsageError:
      Print(command.message, stderr);
      return 2;
    case CommandAction::kRun:
      break;
  }
  StartConsole(OpenTerminalDevice(command.options));
  RunCalculator();
}
