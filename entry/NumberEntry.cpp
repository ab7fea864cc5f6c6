#include "entry/NumberEntry.h"

#include <cstdint>
#include <string_view>

#include "console/Console.h"
#include "entry/Lines.h"

namespace {

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kBackspace = 8;
constexpr std::int16_t kMostCharacters = 9;

// Blanks the cell left of the cursor and leaves the cursor on it, in one write.
constexpr std::string_view kEraseLast = "\b \b";

bool IsNumberCharacter(std::uint8_t key) {
  return (key >= '0' && key <= '9') || key == '.';
}

}  // namespace

void ErrorBeep() {
  StartTone(60);
  Pause(100);
  StopTone();
}

// Digits and points are taken whatever their order; only ParseNumber decides after Enter
// whether the text is a number, so "1.2.3" is typed without complaint and refused at the end.
bool ReadNumber(Number& target) {
  char text[40];
  std::int16_t count = 0;
  std::uint8_t key = 0;
  do {
    key = GetKey();
    if (IsNumberCharacter(key)) {
      if (count < kMostCharacters) {
        PutByte(key);
        text[count] = static_cast<char>(key);
        ++count;
      }
    } else if (key == kEnter) {
      // The loop ends here.
    } else if (key == kBackspace) {
      if (count > 0) {
        PutText(kEraseLast);
        --count;
      }
    } else {
      // A refused key stays visible through the beep and the pause, then is erased.
      PutByte(key);
      ErrorBeep();
      Pause(200);
      PutText(kEraseLast);
    }
  } while (key != kEnter);

  if (count == 0) {
    text[0] = '0';
    count = 1;
  }
  const NumberReading reading =
      ParseNumber(std::string_view(text, static_cast<std::size_t>(count)));
  target = reading.value;
  return reading.accepted;
}
