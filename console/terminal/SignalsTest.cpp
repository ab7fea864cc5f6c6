#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

#include "console/terminal/Signals.h"

namespace {

bool Readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1;
}

// The handlers only raise flags and wake a waiting poll; one wake-up is enough for any
// number of signals, and the flags are taken by the device between waits.
TEST(SignalsTest, SignalsRaiseFlagsAndWakeAPoll) {
  ASSERT_TRUE(InstallTerminalSignals());
  EXPECT_FALSE(Readable(SignalWakeFd()));
  EXPECT_FALSE(TakeRepaintRequest());

  raise(SIGWINCH);
  raise(SIGWINCH);
  EXPECT_TRUE(Readable(SignalWakeFd()));
  EXPECT_TRUE(TakeRepaintRequest());
  EXPECT_FALSE(TakeRepaintRequest());
  DrainSignalWake();
  EXPECT_FALSE(Readable(SignalWakeFd()));

  EXPECT_FALSE(BreakRaised());
  raise(SIGINT);
  EXPECT_TRUE(BreakRaised());
  EXPECT_TRUE(Readable(SignalWakeFd()));
  DrainSignalWake();
  EXPECT_TRUE(BreakRaised()) << "the break stays raised until the program ends";
}

}  // namespace
