#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "console/terminal/TerminalModes.h"

namespace {

// A pseudo-terminal pair in the line discipline's ordinary cooked mode.
class PtyFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
    cooked_.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked_.c_oflag |= OPOST | ONLCR;
    cooked_.c_iflag |= ICRNL | IXON;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked_), 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // Everything the slave side has written so far.
  std::string Drain() const {
    std::string got;
    std::array<char, 4096> bytes{};
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1) {
      const ssize_t n = read(master_, bytes.data(), bytes.size());
      if (n <= 0) break;
      got.append(bytes.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

  termios Now() const {
    termios now{};
    EXPECT_EQ(tcgetattr(slave_, &now), 0);
    return now;
  }

  int master_ = -1;
  int slave_ = -1;
  termios cooked_{};
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

TEST_F(PtyFixture, RawModeTakesBytesAsTypedAndKeepsTheSignalKeys) {
  const termios raw = MakeRawMode(cooked_);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_cc[VINTR], cooked_.c_cc[VINTR]);
  EXPECT_EQ(raw.c_cc[VERASE], cooked_.c_cc[VERASE]);
}

// The modes are entered in the order added and left in reverse, inside the fixed way out;
// only a signal's way out moves the cursor below the frame.
TEST_F(PtyFixture, ModesAreEnteredInOrderAndLeftInReverse) {
  struct Mode {
    std::string enter;
    std::string leave;
  };
  struct Case {
    std::vector<Mode> modes;
    std::string enter;
    std::string leaves;      // between the fixed front and back of the way out
    bool showCursor = true;  // false: a terminal without CSI ? 25, which never hides it
  };
  const Case cases[] = {
      {{}, "", ""},
      {{{"\x1b[?1036s\x1b[?1036h", "\x1b[?1036r"}}, "\x1b[?1036s\x1b[?1036h", "\x1b[?1036r"},
      {{{"A1", "A0"}, {"", "B0"}, {"C1", ""}}, "A1C1", "B0A0"},
      {{{"A1", "A0"}}, "A1", "A0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.enter));
    ASSERT_EQ(SaveTerminalModes(slave_), nullptr);
    ShowCursorOnLeave(c.showCursor);
    for (const Mode& mode : c.modes) ASSERT_TRUE(AddTerminalMode(mode.enter, mode.leave));
    const std::string back = c.showCursor ? "\x1b[0m\x1b[?25h" : "\x1b[0m";
    EXPECT_EQ(TerminalLeaveBytes(WayOut::kProgramEnd), "\x18" + c.leaves + back);
    EXPECT_EQ(TerminalLeaveBytes(WayOut::kSignal), "\x18\x1b[25;1H" + c.leaves + back);

    EXPECT_EQ(TakeEnterBytes(), "") << "nothing is due before raw mode";
    ASSERT_TRUE(EnterRawMode());
    EXPECT_FALSE(AddTerminalMode("late", "late")) << "a mode added once entered is refused";
    EXPECT_EQ(TakeEnterBytes(), c.enter);
    EXPECT_EQ(TakeEnterBytes(), "") << "due once per entering";
    EXPECT_TRUE(SameModes(Now(), MakeRawMode(cooked_)));

    LeaveTerminal(WayOut::kSignal);
    EXPECT_FALSE(RawModeOn());
    EXPECT_TRUE(SameModes(Now(), cooked_));
    EXPECT_EQ(Drain(), TerminalLeaveBytes(WayOut::kSignal));
    LeaveTerminal(WayOut::kSignal);
    EXPECT_EQ(Drain(), "") << "left once";
  }
}

// Raw mode set again while on (after a stop and SIGCONT the program did not see) must not
// send the enter bytes again: a second "save the terminal's setting" would save the
// program's own. Only a way out makes them due once more.
TEST_F(PtyFixture, EnterBytesAreDueOnlyAfterALeave) {
  ASSERT_EQ(SaveTerminalModes(slave_), nullptr);
  ASSERT_TRUE(AddTerminalMode("save+set", "restore"));
  ASSERT_TRUE(EnterRawMode());
  EXPECT_EQ(TakeEnterBytes(), "save+set");
  ASSERT_TRUE(EnterRawMode());
  EXPECT_EQ(TakeEnterBytes(), "");
  LeaveTerminal(WayOut::kSignal);
  ASSERT_TRUE(EnterRawMode());
  EXPECT_EQ(TakeEnterBytes(), "save+set");
  LeaveTerminal(WayOut::kProgramEnd);
  Drain();
}

TEST_F(PtyFixture, TheRecordRefusesModesBeyondItsRoom) {
  ASSERT_EQ(SaveTerminalModes(slave_), nullptr);
  const std::string big(100, 'x');
  EXPECT_TRUE(AddTerminalMode(big, "0"));
  EXPECT_FALSE(AddTerminalMode(big, "1"));
  EXPECT_LE(TerminalLeaveBytes(WayOut::kSignal).size(), kMaxTerminalModeBytes);
  EXPECT_EQ(TerminalLeaveBytes(WayOut::kProgramEnd),
            "\x18"
            "0\x1b[0m\x1b[?25h");
}

// A terminal that reads nothing more: the modes still come back, and the way out gives up
// on the bytes instead of waiting for room.
TEST_F(PtyFixture, LeavingATerminalThatStoppedReadingGivesTheModesBackAtOnce) {
  ASSERT_EQ(SaveTerminalModes(slave_), nullptr);
  ASSERT_TRUE(EnterRawMode());
  const std::string filler(4096, 'f');
  while (write(TerminalFd(), filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN) << "the terminal's output should be full";
  LeaveTerminal(WayOut::kSignal);
  EXPECT_TRUE(SameModes(Now(), cooked_));
  EXPECT_FALSE(RawModeOn());
}

TEST_F(PtyFixture, SavingFailsOnAFileThatIsNoTerminal) {
  const int null = open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  EXPECT_NE(SaveTerminalModes(null), nullptr);
  close(null);
}

}  // namespace
