#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "console/terminal/Signals.h"

namespace {

bool Readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1;
}

// Both ends of a wake never block, so a handler writing to a full one cannot hang, and are
// closed on exec, so a child does not inherit them.
void ExpectNonBlockingAndClosedOnExec(const int (&ends)[2]) {
  for (const int end : ends) {
    EXPECT_NE(fcntl(end, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(end, F_GETFD) & FD_CLOEXEC, 0);
  }
}

// The handlers only raise flags and wake a waiting poll; one wake-up is enough for any
// number of signals, and the flags are taken by the device between waits. A resize before
// the first frame is held until the rest of the handlers are in, and acts then.
TEST(SignalsTest, SignalsRaiseFlagsAndWakeAPoll) {
  ASSERT_EQ(InstallTerminalSignals(), nullptr);
  EXPECT_FALSE(Readable(SignalWakeFd()));
  EXPECT_FALSE(TakeRepaintRequest());

  raise(SIGWINCH);
  EXPECT_FALSE(TakeRepaintRequest()) << "held until the first frame";
  InstallEndingSignals();
  EXPECT_TRUE(Readable(SignalWakeFd()));
  EXPECT_TRUE(TakeRepaintRequest());
  DrainSignalWake();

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

volatile std::sig_atomic_t gEndedBy = 0;

// An ending signal that comes before the first frame is held, not lost: it reaches the
// program's handler once InstallEndingSignals has set it, and the handler passes it on to
// the action in force before (here the test's own, where normally it would end the process).
TEST(SignalsTest, AnEndingSignalBeforeTheFirstFrameArrivesOnceItsHandlerIsIn) {
  struct sigaction before {};
  before.sa_handler = [](int signal) { gEndedBy = signal; };
  sigemptyset(&before.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &before, nullptr), 0);
  ASSERT_EQ(InstallTerminalSignals(), nullptr);

  raise(SIGUSR2);
  EXPECT_EQ(gEndedBy, 0) << "delivered before its handler was in";
  InstallEndingSignals();
  EXPECT_EQ(gEndedBy, SIGUSR2);
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_EQ(sigismember(&blocked, SIGUSR2), 0) << "still held";
}

// The wake the handlers write to takes any number of wakes without blocking, turns readable,
// and is empty again once drained; a child does not inherit it.
TEST(SignalsTest, TheSignalWakeNeverBlocksAndClosesOnExec) {
  int ends[2] = {-1, -1};
  ASSERT_TRUE(MakeSignalWake(ends));
  ExpectNonBlockingAndClosedOnExec(ends);
  const std::uint64_t wake = 1;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(write(ends[1], &wake, sizeof wake) == sizeof wake || errno == EAGAIN);
  }
  EXPECT_TRUE(Readable(ends[0]));
  std::uint64_t taken = 0;
  while (read(ends[0], &taken, sizeof taken) > 0) {
  }
  EXPECT_FALSE(Readable(ends[0]));
  close(ends[0]);
  if (ends[1] != ends[0]) close(ends[1]);
}

// Both ways of making the wake pipe give two ends that never block and close on exec: a
// handler writing to a full pipe must not hang, and a child must not inherit the pipe.
TEST(SignalsTest, WakePipesNeverBlockAndCloseOnExec) {
  for (bool (*make)(int(&)[2]) : {&MakeWakePipe, &MakeWakePipeWithFcntl}) {
    int ends[2] = {-1, -1};
    ASSERT_TRUE(make(ends));
    ExpectNonBlockingAndClosedOnExec(ends);
    const char byte = 1;
    while (write(ends[1], &byte, 1) == 1) {
    }
    EXPECT_EQ(errno, EAGAIN);
    close(ends[0]);
    close(ends[1]);
  }
}

}  // namespace
