#include "console/Console.h"

#include <cstdlib>
#include <optional>

// ---- State ------------------------------------------------------------------------------
// One console per program, in one record: the model it keeps, the device that shows it, and
// the scan code of an extended key still to be handed out by the next GetKey.

namespace {

struct ConsoleState {
  Screen model;
  ConsoleDevice* device = nullptr;
  std::optional<std::uint8_t> pendingScanCode;
};

ConsoleState console;

// Writes bytes into the model, sounding the bell where a 7 stands so it follows the text
// before it.
void WriteToModel(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t taken = PutCharacters(console.model, bytes);
    if (bytes[taken - 1] == 7) console.device->Bell();
    bytes.remove_prefix(taken);
  }
}

// The break key's answer: unread keys are dropped, "^C" and a line end appear at the cursor,
// and the program ends with status 255.
[[noreturn]] void EndOnBreak() {
  console.device->DiscardKeys();
  console.pendingScanCode.reset();
  WriteToModel("^C\r\n");
  console.device->End(255);
  std::abort();  // a device's End never returns
}

}  // namespace

// ---- Services ---------------------------------------------------------------------------

// The terminal cannot report what it shows, so the console starts from a blank screen in
// light grey on black with the cursor at (1,1). Calling it again starts afresh, which lets
// tests run one program after another in the same process.
void StartConsole(ConsoleDevice& consoleDevice) {
  console.model = Screen{};
  console.pendingScanCode.reset();
  console.device = &consoleDevice;
  console.device->Attach(console.model);
}

void ClearScreen() {
  ClearScreen(console.model);
}

void PlaceCursor(std::uint8_t column, std::uint8_t row) {
  PlaceCursor(console.model, column, row);
}

void SetForeground(std::uint8_t colour) {
  SetForeground(console.model, colour);
}

void SetBackground(std::uint8_t colour) {
  SetBackground(console.model, colour);
}

// The text lands in the model first, so a break pressed before or during the call ends the
// program with the text and "^C" after it.
void PutText(std::string_view bytes) {
  WriteToModel(bytes);
  if (console.device->BreakRequested()) EndOnBreak();
}

void EndLine() {
  PutText("\r\n");
}

// A key without a character comes out as 0 now and its scan code at the next call, which
// then returns at once.
std::uint8_t GetKey() {
  std::uint8_t result = 0;
  if (console.pendingScanCode) {
    result = *console.pendingScanCode;
    console.pendingScanCode.reset();
  } else {
    const std::optional<PcKey> key = console.device->ReadKey();
    if (!key) EndOnBreak();
    result = key->character;
    if (result == 0) console.pendingScanCode = key->scanCode;
  }
  if (console.device->BreakRequested()) EndOnBreak();
  return result;
}

void StartTone(std::uint16_t hz) {
  if (hz <= 18) return;
  console.device->StartTone(hz);
}

void StopTone() {
  console.device->StopTone();
}

void Pause(std::uint16_t milliseconds) {
  if (milliseconds == 0) return;
  console.device->Pause(milliseconds);
}

void EndConsole(int status) {
  console.device->End(status);
  std::abort();  // a device's End never returns
}

const Screen& ConsoleScreen() {
  return console.model;
}
