// Fuzzes the whole calculator on the scripted device with any stream of keys. What must hold
// whatever is typed: no crash and no sanitizer report, no fatal arithmetic error (the rows are
// arranged so none can occur), the cursor on the screen, every cell in a colour the program
// uses (blinking only in the prompt's light blue) on the starting black, an end with status 0
// only right after N or n was read, and with status 255 only after the break key, with "^C"
// on the screen. The first input byte may ask for the break key after some keys.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calculator/Calculator.h"
#include "console/Console.h"
#include "testing/ScriptedDevice.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Keys from bytes, weighted toward what moves the program along: most bytes are digits,
// points, Enter and Backspace; 0xC0 to 0xFD take the next byte as any character, 0xFE the
// next byte as the scan code of an extended key, 0xFF is N or n.
std::vector<PcKey> KeysFrom(const std::uint8_t* data, std::size_t size) {
  static constexpr char kCommon[] = "0123456789.\r\r\r\by";
  std::vector<PcKey> keys;
  for (std::size_t i = 0; i < size && keys.size() < 4000; ++i) {
    const std::uint8_t b = data[i];
    if (b < 0xC0) {
      keys.push_back(PcKey{static_cast<std::uint8_t>(kCommon[b % 16]), 0});
    } else if (b < 0xFE) {
      if (++i < size) keys.push_back(PcKey{data[i], 0});
    } else if (b == 0xFE) {
      if (++i < size) keys.push_back(PcKey{0, data[i]});
    } else {
      keys.push_back(PcKey{static_cast<std::uint8_t>((i & 1) != 0 ? 'N' : 'n'), 0});
    }
  }
  return keys;
}

void CheckScreen(const Screen& screen) {
  Require(screen.column >= 1 && screen.column <= kScreenColumns && screen.row >= 1 &&
              screen.row <= kScreenRows,
          "cursor at (" + std::to_string(screen.column) + "," + std::to_string(screen.row) + ")");
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Attribute a = screen.At(column, row).attribute;
      const int fg = a.Foreground();
      const std::string where = "cell (" + std::to_string(column) + "," + std::to_string(row) +
                                ") attribute " + std::to_string(a.bits);
      Require(fg == 6 || fg == 7 || (fg >= 9 && fg <= 14), where + ": foreground not in use");
      Require(a.Background() == 0, where + ": background not black");
      Require(!a.Blink() || fg == 9, where + ": blinking outside the prompt's colour");
    }
  }
}

}  // namespace

// Whether "^C" stands somewhere on the screen, read row after row (it may wrap).
bool ShowsBreak(const Screen& screen) {
  const int cells = kScreenColumns * kScreenRows;
  auto glyph = [&](int i) {
    return screen.At(1 + i % kScreenColumns, 1 + i / kScreenColumns).glyph;
  };
  for (int i = 0; i + 1 < cells; ++i) {
    if (glyph(i) == '^' && glyph(i + 1) == 'C') return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::vector<PcKey> keys = KeysFrom(data + 1, size - 1);
  ScriptedDevice device;
  for (PcKey key : keys) device.QueueKey(key);
  const bool breaks = (data[0] & 1) != 0;
  const int breakAfter = data[0] >> 1;
  if (breaks) device.BreakAfterKeys(breakAfter);
  StartConsole(device);
  std::optional<int> status;
  try {
    RunCalculator();
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  } catch (const KeysExhausted&) {
  }
  CheckScreen(device.ShownScreen());
  if (status && *status == 255) {
    Require(breaks && device.KeysRead() == breakAfter,
            "ended with status 255 after " + std::to_string(device.KeysRead()) + " keys");
    Require(ShowsBreak(device.ShownScreen()), "ended by the break key without ^C on the screen");
  } else if (status) {
    Require(*status == 0, "ended with status " + std::to_string(*status));
    const int read = device.KeysRead();
    Require(read >= 1, "ended with status 0 before reading a key");
    const PcKey last = keys[static_cast<std::size_t>(read - 1)];
    const std::uint8_t byte = last.character != 0 ? last.character : last.scanCode;
    Require(byte == 'N' || byte == 'n',
            "ended with status 0 after the key " + std::to_string(byte));
  }
  return 0;
}
