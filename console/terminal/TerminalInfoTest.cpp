#include <gtest/gtest.h>

#include <cstdlib>

#include "console/terminal/TerminalInfo.h"

namespace {

// The test terminal descriptions compiled into the build tree; the system's database is
// still searched after them.
class TerminalInfoTest : public testing::Test {
 protected:
  void SetUp() override { setenv("TERMINFO", TEST_TERMINFO, 1); }
  void TearDown() override { unsetenv("TERMINFO"); }
};

TEST_F(TerminalInfoTest, ReadsCursorAddressingColoursAndDirectColour) {
  const struct {
    const char* name;
    bool known;
    bool cursorAddressing;
    int colours;
    bool directColour;
  } cases[] = {
      {"percent-test-nocup", true, false, 8, false},
      {"percent-test-mono", true, true, -1, false},
      {"percent-test-16", true, true, 8, false},
      {"percent-test-256", true, true, 256, false},
      {"percent-test-rgb", true, true, 0x1000000, true},
      {"percent-test-tc", true, true, 256, true},
      {"xterm", true, true, 8, false},  // from the system's database
      {"percent-no-such-terminal", false, false, -1, false},
      {"", false, false, -1, false},
      {nullptr, false, false, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(unset)");
    const TerminalInfo info = ReadTerminalInfo(c.name);
    EXPECT_EQ(info.known, c.known);
    EXPECT_EQ(info.cursorAddressing, c.cursorAddressing);
    EXPECT_EQ(info.colours, c.colours);
    EXPECT_EQ(info.directColour, c.directColour);
  }
}

}  // namespace
