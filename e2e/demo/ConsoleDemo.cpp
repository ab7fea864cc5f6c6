// A small program that draws through the console services and shows the codes of the keys
// it reads, so the terminal device can be tried end to end without the calculator.
//   q  ends with status 0 through the console       r  returns from main
//   b  rings the bell      t  sounds a short tone    s  crashes (SIGSEGV)
//   f  fills the whole screen with changing text
//   p  pauses for a minute, with "paused" shown meanwhile
// DEMO_NO_SOUND set in the environment turns the sound off, as --no-sound does.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/Console.h"
#include "console/terminal/TerminalDevice.h"

namespace {

// Draws the fixed picture: a box, texts in several colours, a blinking word, the bottom row.
void DrawPicture() {
  SetBackground(1);
  ClearScreen();
  SetForeground(14);
  PlaceCursor(1, 1);
  PutText("\xC9\xCD\xCD\xCD\xBB");
  PlaceCursor(1, 2);
  PutText("\xBA");
  PlaceCursor(5, 2);
  PutText("\xBA");
  PlaceCursor(1, 3);
  PutText("\xC8\xCD\xCD\xCD\xBC");
  PlaceCursor(10, 2);
  SetForeground(12);
  PutText("light red on blue");
  PlaceCursor(10, 3);
  SetForeground(137);
  PutText("blinking");
  PlaceCursor(10, 4);
  SetForeground(6);
  SetBackground(7);
  PutText("brown on grey");
  SetBackground(1);
  PlaceCursor(1, 24);
  SetForeground(10);
  PutText("row 24");
  PlaceCursor(1, 25);
  SetForeground(11);
  PutText("row 25");
}

// Fills every cell, with a text that depends on round, so each round changes every cell.
void FillScreen(int round) {
  SetBackground(static_cast<std::uint8_t>(round % 8));
  SetForeground(static_cast<std::uint8_t>(15 - round % 8));
  PlaceCursor(1, 1);
  for (int row = 1; row <= 25; ++row) {
    PlaceCursor(1, static_cast<std::uint8_t>(row));
    std::string line(80, static_cast<char>('A' + (round + row) % 26));
    PutText(line.substr(0, row == 25 ? 79 : 80));
  }
}

}  // namespace

int main() {
  TerminalOptions options;
  options.sound = std::getenv("DEMO_NO_SOUND") == nullptr;
  StartConsole(OpenTerminalDevice(options));
  DrawPicture();
  std::string codes;
  int round = 0;
  for (;;) {
    SetForeground(15);
    PlaceCursor(10, 10);
    PutText("keys:" + codes);
    PlaceCursor(10, 12);
    const std::uint8_t key = GetKey();
    codes += " " + std::to_string(key);
    if (codes.size() > 60) codes.erase(0, codes.size() - 60);
    switch (key) {
      case 'q':
        EndConsole(0);
      case 'r':
        return 0;
      case 'b':
        PutText("\a");
        break;
      case 't':
        StartTone(440);
        Pause(100);
        StopTone();
        break;
      case 's':
        std::raise(SIGSEGV);
        break;
      case 'f':
        FillScreen(++round);
        break;
      case 'p':
        PlaceCursor(10, 14);
        PutText("paused");
        Pause(60000);
        PlaceCursor(10, 14);
        PutText("      ");
        break;
      default:
        break;
    }
  }
}
