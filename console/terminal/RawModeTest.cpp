/*
 * Checks the raw mode calls against a real pseudo-terminal, so the kernel itself accepts and
 * reports the modes. The fixture puts the slave side in a known cooked mode, the tests switch and
 * restore that side, and what it writes is read from the master. The kept modes belong to the
 * process, not the fixture, so a test must save before it enters raw mode.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <string>

#include "console/terminal/RawMode.h"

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
    // Read back because tcsetattr reports success even when only some changes took; later
    // comparisons need what the terminal really holds.
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // Everything the slave side has written so far.
  std::string Drain() const {
    std::string got;
    std::array<char, 256> bytes{};
    pollfd ready{master_, POLLIN, 0};
    // The zero timeout ends the loop once nothing waits, where a bare read would block.
    while (poll(&ready, 1, 0) == 1) {
      const ssize_t n = read(master_, bytes.data(), bytes.size());
      if (n <= 0) break;
      got.append(bytes.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  termios cooked_{};
};

// Compares field by field, leaving out line speeds and any padding.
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
  // With VMIN 1 and VTIME 0 a read waits, without a timer, for at least one byte.
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_cc[VINTR], cooked_.c_cc[VINTR]);
  EXPECT_EQ(raw.c_cc[VERASE], cooked_.c_cc[VERASE]);
}

TEST_F(PtyFixture, RestoreGivesTheFoundModesBackOnceWithCursorAndColoursReset) {
  ASSERT_TRUE(SaveTerminalModes(slave_, slave_));
  ASSERT_TRUE(EnterRawMode());
  EXPECT_TRUE(RawModeOn());
  termios now{};
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_TRUE(SameModes(now, MakeRawMode(cooked_)));

  RestoreTerminalModes();
  EXPECT_FALSE(RawModeOn());
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_TRUE(SameModes(now, cooked_));
  EXPECT_EQ(Drain(), "\x18\x1b[0m\x1b[?25h");

  // Raw mode is already off, so a second call must write nothing; the earlier Drain emptied the
  // master.
  RestoreTerminalModes();
  EXPECT_EQ(Drain(), "");
}

TEST_F(PtyFixture, SavingFailsOnAFileThatIsNoTerminal) {
  const int null = open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(SaveTerminalModes(null, null));
  close(null);
}

}  // namespace
