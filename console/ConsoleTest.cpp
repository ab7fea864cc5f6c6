#include <gtest/gtest.h>

#include <optional>

#include "console/Console.h"
#include "testing/ScriptedDevice.h"

namespace {

// Runs the statements and gives the status the program ended with, or nothing if it went on.
template <typename Statements>
std::optional<int> EndStatusOf(Statements statements) {
  try {
    statements();
  } catch (const ProgramEnded& ended) {
    return ended.status;
  }
  return std::nullopt;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { StartConsole(device); }

  std::string Row(int row) const { return DumpRow(device.ScreenText(), row); }

  ScriptedDevice device;
};

TEST_F(ConsoleTest, StartsBlankInLightGreyOnBlackAtTheTopLeft) {
  const Screen& screen = ConsoleScreen();
  EXPECT_EQ(screen.column, 1);
  EXPECT_EQ(screen.row, 1);
  EXPECT_EQ(screen.colours.bits, 0x07);
  EXPECT_EQ(&device.ShownScreen(), &screen);
  EXPECT_EQ(device.ScreenText(), std::string(25, '\n'));
}

TEST_F(ConsoleTest, BreakActsAtTheEndOfPutTextAfterItsText) {
  PlaceCursor(5, 3);
  PutText("before");
  device.QueueKeys("typed ahead");
  device.RequestBreak();
  EXPECT_EQ(EndStatusOf([] { PutText("ab"); }), 255);
  EXPECT_EQ(Row(3), "    beforeab^C");
  EXPECT_EQ(ConsoleScreen().column, 1);
  EXPECT_EQ(ConsoleScreen().row, 4);
  EXPECT_EQ(device.KeysLeft(), 0u) << "unread keys are dropped";
}

TEST_F(ConsoleTest, BreakWhileWaitingForAKeyEndsGetKey) {
  device.QueueKeys("1");
  device.BreakAfterKeys(1);
  EXPECT_EQ(GetKey(), '1');
  PutText("1");
  EXPECT_EQ(EndStatusOf([] { GetKey(); }), 255);
  EXPECT_EQ(Row(1), "1^C");
  EXPECT_EQ(ConsoleScreen().row, 2);
}

TEST_F(ConsoleTest, BreakAlreadyPressedEndsGetKeyWithoutTakingTheKey) {
  device.QueueKeys("xyz");
  device.RequestBreak();
  EXPECT_EQ(EndStatusOf([] { GetKey(); }), 255);
  EXPECT_EQ(device.KeysRead(), 0);
  EXPECT_EQ(device.KeysLeft(), 0u);
  EXPECT_EQ(Row(1), "^C");
}

TEST_F(ConsoleTest, NoBreakNoInterruption) {
  PutText("fine");
  EndLine();
  EXPECT_EQ(Row(1), "fine");
  EXPECT_EQ(ConsoleScreen().row, 2);
  EXPECT_FALSE(device.EndStatus().has_value());
}

TEST_F(ConsoleTest, AKeyWithoutACharacterGivesZeroThenItsScanCode) {
  device.QueueKey(kUpKey);
  device.QueueKeys("a");
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(device.KeysRead(), 1);
  EXPECT_EQ(GetKey(), 72);
  EXPECT_EQ(device.KeysRead(), 1) << "the scan code comes without a read";
  EXPECT_EQ(GetKey(), 'a');
}

TEST_F(ConsoleTest, BellByteRingsTheDeviceBellInOrderWithTones) {
  StartTone(60);
  PutText("a\ab");
  StopTone();
  EXPECT_EQ(device.EventText(), "@0 tone 60\n@0 bell\n@0 stop\n");
  EXPECT_EQ(Row(1), "ab");
}

TEST_F(ConsoleTest, LowTonesAreIgnoredAndPauseZeroReturnsAtOnce) {
  StartTone(18);
  StartTone(0);
  StartTone(19);
  Pause(0);
  Pause(50);
  StopTone();
  EXPECT_EQ(device.EventText(), "@0 tone 19\n@0 pause 50\n@50 stop\n");
}

TEST_F(ConsoleTest, EndConsoleEndsThroughTheDeviceWithTheStatus) {
  EXPECT_EQ(EndStatusOf([] { EndConsole(7); }), 7);
  EXPECT_EQ(device.EndStatus(), 7);
}

TEST_F(ConsoleTest, RunningOutOfKeysIsReportedToTheTest) {
  EXPECT_THROW(GetKey(), KeysExhausted);
  device.BreakWhenKeysRunOut();
  EXPECT_EQ(EndStatusOf([] { GetKey(); }), 255);
}

}  // namespace
