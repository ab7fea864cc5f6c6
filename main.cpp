// The calculator's entry point: bring up the console on the terminal, then run the passes.
#include "calculator/Calculator.h"
#include "console/Console.h"
#include "console/terminal/TerminalDevice.h"

int main() {
  StartConsole(OpenTerminalDevice());
  RunCalculator();
}
