// The calculator's entry point in a web page: bring up the console on the page, then run the
// passes.
#include "calculator/Calculator.h"
#include "console/Console.h"
#include "console/web/WebDevice.h"

int main() {
  StartConsole(OpenWebDevice());
  RunCalculator();
}
