// The calculator's entry point: read the command line, bring up the console on the terminal,
// then run the passes. Help, the version and usage errors need no terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "calculator/Calculator.h"
#include "console/Console.h"
#include "console/terminal/CommandLine.h"
#include "console/terminal/TerminalDevice.h"

namespace {

// Writes a whole text to a standard stream and flushes it. Gives false when the stream
// took less (a full disk, a closed pipe), so help and version never claim a success they
// did not have.
bool Print(std::string_view text, std::FILE* stream) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

// Help or version on standard output: status 0, or 1 with one line on standard error when
// the text could not be written.
int PrintToOutput(std::string_view text) {
  if (Print(text, stdout)) return 0;
  const int error = errno;
  std::fprintf(stderr, "percent: cannot write to standard output: %s\n", std::strerror(error));
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandAction::kHelp:
      return PrintToOutput(HelpText());
    case CommandAction::kVersion:
      return PrintToOutput(VersionText());
    case CommandAction::kUsageError:
      Print(command.message, stderr);
      return 2;
    case CommandAction::kRun:
      break;
  }
  StartConsole(OpenTerminalDevice(command.options));
  RunCalculator();
}
