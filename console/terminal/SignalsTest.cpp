#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

#include "console/sound/ToneOutput.h"
#include "console/terminal/Signals.h"

namespace {

class SilentTone final : public ToneOutput {
 public:
  void Start(std::uint16_t) override {}
  void Stop() override {}
};

bool Readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1;
}

// The handlers only raise flags and wake a waiting poll; one wake-up is enough for any
// number of signals, and the flags are taken by the device between waits.
TEST(SignalsTest, SignalsRaiseFlagsAndWakeAPoll) {
  static SilentTone tone;
  ASSERT_TRUE(InstallTerminalSignals(tone));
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
