/*
 * Drives ReadNumber with queued keys on a scripted device, then compares the accepted flag, the
 * value's bytes, the screen rows and the log of sounds. Field prepares console, label and cursor
 * as a caller must, and its Type queues the keys before running the entry. Expected values come
 * from ParseNumber, so the tests judge the typing, not the reading of numbers. Pauses count in
 * virtual time, which gives the log exact stamps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/Console.h"
#include "testing/ScriptedDevice.h"
#include "entry/NumberEntry.h"

namespace {

// A scripted device that also notes what the field row shows each time a tone starts, so a
// test can see the refused character standing on the screen during the beep.
class WatchingDevice : public ScriptedDevice {
 public:
  void StartTone(std::uint16_t hz) override {
    ScriptedDevice::StartTone(hz);
    const Screen& screen = ShownScreen();
    std::string row;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const std::uint8_t glyph = screen.At(column, 10).glyph;
      // A zero glyph becomes '@' so that the echo of character 0 can be told from a blank.
      row += glyph == 0 ? '@' : static_cast<char>(glyph);
    }
    // On a blank row find_last_not_of gives npos, and adding 1 wraps to 0, so the noted text is
    // empty.
    rowsAtTones.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
  }
  std::vector<std::string> rowsAtTones;
};

// The log of one refusal that starts at virtual time t.
std::string Refusal(int t) {
  // One refusal lasts 100 + 200 ms, so a second one right after Refusal(0) is Refusal(300).
  return "@" + std::to_string(t) + " tone 60\n@" + std::to_string(t) + " pause 100\n@" +
         std::to_string(t + 100) + " stop\n@" + std::to_string(t + 100) + " pause 200\n";
}

// A field at (17,10) in light red, right after the label "of #" whose "#" it types over.
struct Field {
  // The label starts at column 14, which puts its "#" at 17, the field's first cell.
  Field() {
    StartConsole(device);
    PlaceCursor(14, 10);
    PutText("of #");
    SetForeground(12);
    PlaceCursor(17, 10);
  }

  bool Type(std::string_view keys) {
    device.QueueKeys(keys);
    return ReadNumber(value);
  }

  std::string Row(int row) const { return DumpRow(device.ScreenText(), row); }

  NumberBytes ValueBytes() const { return BytesOf(value); }

  WatchingDevice device;
  Number value = NumberFromBytes({0x81, 0, 0, 0, 0, 0});  // 1, so that a zero written shows
};

NumberBytes BytesRead(std::string_view text) {
  return BytesOf(ParseNumber(text).value);
}

struct TypingCase {
  const char* keys;
  const char* shown;  // row 10 once Enter is read
  bool accepted;
  const char* valueText;  // what the value must equal when read by ParseNumber
};

TEST(NumberEntryTest, TypedTextIsEchoedAndJudgedAfterEnter) {
  // In "1234567890\b0" the tenth digit is dropped, so Backspace removes the 9 and the 0 takes its
  // place. Enter alone leaves the label's "#" standing, while "9\b" has typed over it and then
  // blanked it.
  const TypingCase cases[] = {
      {"15\r", "             of 15", true, "15"},
      {"\r", "             of #", true, "0"},
      {".\r", "             of .", true, "0"},
      {"007.50\r", "             of 007.50", true, "7.5"},
      {"1.2.3\r", "             of 1.2.3", false, "0"},
      {"..\r", "             of ..", false, "0"},
      {"1234567890\r", "             of 123456789", true, "123456789"},
      {"1234567890\b0\r", "             of 123456780", true, "123456780"},
      {"\b\b5\r", "             of 5", true, "5"},
      {"123\b\b4\r", "             of 14", true, "14"},
      {"9\b\r", "             of", true, "0"},
  };
  for (const TypingCase& c : cases) {
    Field field;
    EXPECT_EQ(field.Type(c.keys), c.accepted) << c.keys;
    EXPECT_EQ(field.Row(10), c.shown) << c.keys;
    EXPECT_EQ(field.ValueBytes(), BytesRead(c.valueText)) << c.keys;
    EXPECT_EQ(field.device.EventText(), "") << c.keys << ": these keys make no sound";
    EXPECT_EQ(field.device.KeysLeft(), 0u) << c.keys;
  }
}

TEST(NumberEntryTest, EchoIsInTheCallersColourAndTheCursorStopsAfterIt) {
  Field field;
  field.Type("42\r");
  // The map shows colours as hex digits: the label keeps 7, the two typed cells have 12, shown as
  // C.
  EXPECT_EQ(DumpRow(field.device.ForegroundMap(), 10), "             77 CC");
  EXPECT_EQ(ConsoleScreen().column, 19);
  EXPECT_EQ(ConsoleScreen().row, 10);
}

TEST(NumberEntryTest, ALetterIsShownDuringTheBeepThenErased) {
  Field field;
  EXPECT_TRUE(field.Type("1a2\r"));
  EXPECT_EQ(field.device.rowsAtTones, std::vector<std::string>{"             of 1a"});
  EXPECT_EQ(field.device.EventText(), Refusal(0));
  EXPECT_EQ(field.Row(10), "             of 12");
  EXPECT_EQ(field.ValueBytes(), BytesRead("12"));
}

// The arrow arrives as 0 and then 72, which is 'H'; neither belongs to a number, so each is
// refused in turn.
TEST(NumberEntryTest, AnArrowKeyIsTwoRefusalsAZeroThenItsScanCode) {
  Field field;
  field.device.QueueKey(kUpKey);
  EXPECT_TRUE(field.Type("3\r"));
  EXPECT_EQ(field.device.rowsAtTones,
            (std::vector<std::string>{"             of @", "             of H"}));
  EXPECT_EQ(field.device.EventText(), Refusal(0) + Refusal(300));
  EXPECT_EQ(field.Row(10), "             of 3");
}

TEST(NumberEntryTest, BellKeyRingsAndItsEraseBlanksTheCharacterBefore) {
  // 7 takes no cell, so the erase after it blanks the "2" on screen; the text keeps it.
  Field field;
  // The cursor stands at column 19 after "12"; the bell leaves it there, so the erase steps back
  // to 18, the cell of the "2".
  EXPECT_TRUE(field.Type("12\a\r"));
  EXPECT_EQ(field.device.EventText(), "@0 bell\n" + Refusal(0));
  EXPECT_EQ(field.Row(10), "             of 1");
  EXPECT_EQ(field.ValueBytes(), BytesRead("12"));
}

TEST(NumberEntryTest, LineFeedKeyMovesDownAndItsEraseActsOnTheRowBelow) {
  Field field;
  // The line feed keeps column 19 on row 11; the erase steps back to 18, where the 3 then lands.
  EXPECT_TRUE(field.Type("12\n3\r"));
  EXPECT_EQ(field.device.EventText(), Refusal(0));
  EXPECT_EQ(field.Row(10), "             of 12");
  EXPECT_EQ(field.Row(11), "                 3");
  EXPECT_EQ(field.ValueBytes(), BytesRead("123"));
}

// The field's value starts as 1, so a zero here proves that the target is written on refusal too.
TEST(NumberEntryTest, ATextThatIsNotANumberWritesZeroIntoTheTarget) {
  Field field;
  EXPECT_FALSE(field.Type("1..\r"));
  EXPECT_TRUE(IsZero(field.value));
  EXPECT_EQ(field.device.EventText(), "") << "ReadNumber itself sounds nothing";
}

TEST(NumberEntryTest, EveryOtherKeyIsRefusedAndTheTextIsUnchanged) {
  // Code 3 and Escape are refused like a comma here; none of these keys ends the entry.
  for (const char* keys : {"5-\r", "5 \r", "5\x1b\r", "5,\r", "5\x03\r", "5\xff\r"}) {
    Field field;
    EXPECT_TRUE(field.Type(keys)) << keys;
    EXPECT_EQ(field.device.EventText(), Refusal(0)) << keys;
    EXPECT_EQ(field.Row(10), "             of 5") << keys;
    EXPECT_EQ(field.ValueBytes(), BytesRead("5")) << keys;
    EXPECT_EQ(ConsoleScreen().column, 18) << keys;
  }
}

TEST(ErrorBeepTest, SixtyHertzForATenthOfASecond) {
  ScriptedDevice device;
  StartConsole(device);
  ErrorBeep();
  EXPECT_EQ(device.EventText(), "@0 tone 60\n@0 pause 100\n@100 stop\n");
}

}  // namespace
