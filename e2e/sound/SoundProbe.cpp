// The calculator as the program runs it, with the sound option from the environment: set
// PERCENT_PROBE_NO_SOUND to turn sound off, as --no-sound does.
#include <cstdlib>

#include "calculator/Calculator.h"
#include "console/Console.h"
#include "console/terminal/TerminalDevice.h"

int main() {
  TerminalOptions options;
  options.sound = std::getenv("PERCENT_PROBE_NO_SOUND") == nullptr;
  StartConsole(OpenTerminalDevice(options));
  RunCalculator();
}
