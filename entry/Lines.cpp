/*
 * Builds line and single-byte output from the console's PutText and EndLine, keeping no state
 * itself.
 */
#include "entry/Lines.h"

#include "console/Console.h"

void WriteLine(std::string_view text) {
  PutText(text);
  EndLine();
}

void SkipLines(int n) {
  for (int i = 0; i < n; ++i) EndLine();
}

void PutByte(std::uint8_t byte) {
  const char character = static_cast<char>(byte);
  PutText(std::string_view(&character, 1));
}
