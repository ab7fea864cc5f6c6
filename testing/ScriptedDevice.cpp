/*
 * Feeds a program scripted keys and turns what it did into text that a test can compare. ReadKey
 * drains the queue and decides when the break key counts as pressed. Log stamps each event with
 * the virtual clock, and EventText prints the events in the order they came. The screen dumps
 * share one row-and-column walk and read the attached screen as it is at the call, so Attach must
 * come first.
 */
#include "testing/ScriptedDevice.h"

namespace {

// The text a cell shows in a dump: see ScriptedDevice::ScreenText.
std::string GlyphText(std::uint8_t glyph) {
  switch (glyph) {
    case 0:
      return " ";
    case 186:
      return "\u2551";
    case 187:
      return "\u2557";
    case 188:
      return "\u255D";
    case 200:
      return "\u255A";
    case 201:
      return "\u2554";
    case 205:
      return "\u2550";
    default:
      break;
  }
  if (glyph >= 32 && glyph < 127) return std::string(1, static_cast<char>(glyph));
  return "\u00B7";
}

bool IsBlank(const Cell& cell) {
  return cell.glyph == ' ' || cell.glyph == 0;
}

// Builds 25 lines, one character text per cell from the given routine, trailing blanks cut
// when asked.
template <typename CellText>
std::string Dump(const Screen& screen, bool cutTrailingBlanks, CellText cellText) {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line;
    for (int column = 1; column <= kScreenColumns; ++column) {
      line += cellText(screen.At(column, row));
    }
    if (cutTrailingBlanks) {
      // A row of blanks becomes empty but keeps its line end below, so row numbers still match the
      // screen.
      const std::size_t end = line.find_last_not_of(' ');
      line.erase(end == std::string::npos ? 0 : end + 1);
    }
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

// Skips row - 1 line ends: in "a\nb\nc\n", row 3 starts at offset 4. A row past the end gives an
// empty string, just as a fully blank row does.
std::string DumpRow(std::string_view dump, int row) {
  std::size_t start = 0;
  for (int r = 1; r < row && start != std::string_view::npos; ++r) {
    start = dump.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start == std::string_view::npos || start >= dump.size()) return {};
  return std::string(dump.substr(start, dump.find('\n', start) - start));
}

void ScriptedDevice::QueueKeys(std::string_view bytes) {
  for (const char byte : bytes) QueueKey(PcKey{static_cast<std::uint8_t>(byte), 0});
}

std::optional<PcKey> ScriptedDevice::ReadKey() {
  // Tested before a key is taken: with a count of 2, two reads return keys and the third finds the
  // break.
  if (breakAfterKeys_ && keysRead_ >= *breakAfterKeys_) breakRequested_ = true;
  if (keys_.empty() && breakWhenKeysRunOut_) breakRequested_ = true;
  // Comes before the empty-queue throw so that a break wins over it. The flag stays set, so later
  // reads return nothing too and queued keys stay unread.
  if (breakRequested_) return std::nullopt;
  if (keys_.empty()) throw KeysExhausted{};
  const PcKey key = keys_.front();
  keys_.pop_front();
  ++keysRead_;
  return key;
}

void ScriptedDevice::Pause(std::uint16_t milliseconds) {
  // Logged before the clock moves, so a pause carries its start time: 200 ms begun at 100 logs
  // "@100 pause 200", and the next event is at 300.
  Log(DeviceEvent::Kind::kPause, milliseconds);
  now_ += milliseconds;
}

void ScriptedDevice::End(int status) {
  // Stored before the throw, so EndStatus still answers after the unwinding.
  endStatus_ = status;
  throw ProgramEnded{status};
}

void ScriptedDevice::Log(DeviceEvent::Kind kind, std::uint16_t value) {
  events_.push_back(DeviceEvent{kind, value, now_});
}

std::string ScriptedDevice::EventText() const {
  std::string text;
  for (const DeviceEvent& event : events_) {
    text += '@' + std::to_string(event.atMilliseconds);
    switch (event.kind) {
      case DeviceEvent::Kind::kToneStart:
        text += " tone " + std::to_string(event.value);
        break;
      case DeviceEvent::Kind::kToneStop:
        text += " stop";
        break;
      case DeviceEvent::Kind::kPause:
        text += " pause " + std::to_string(event.value);
        break;
      case DeviceEvent::Kind::kBell:
        text += " bell";
        break;
    }
    text += '\n';
  }
  return text;
}

std::string ScriptedDevice::ScreenText() const {
  return Dump(*screen_, true, [](const Cell& cell) { return GlyphText(cell.glyph); });
}

std::string ScriptedDevice::ForegroundMap() const {
  return Dump(*screen_, true, [](const Cell& cell) {
    return IsBlank(cell) ? std::string(" ")
                         : std::string(1, "0123456789ABCDEF"[cell.attribute.Foreground()]);
  });
}

std::string ScriptedDevice::BackgroundMap() const {
  // Blank cells keep their digit, since a background shows without a glyph.
  return Dump(*screen_, false, [](const Cell& cell) {
    return std::string(1, static_cast<char>('0' + cell.attribute.Background()));
  });
}

std::string ScriptedDevice::BlinkMap() const {
  return Dump(*screen_, true, [](const Cell& cell) {
    return std::string(!IsBlank(cell) && cell.attribute.Blink() ? "*" : " ");
  });
}
