#include "console/terminal/Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "console/sound/ToneOutput.h"
#include "console/terminal/RawMode.h"

namespace {

volatile std::sig_atomic_t gBreak = 0;
volatile std::sig_atomic_t gRepaint = 0;
std::array<int, 2> gWakePipe = {-1, -1};
// The speaker, once the device has opened it; read by the handlers, so lock-free.
std::atomic<ToneOutput*> gTone{nullptr};
static_assert(std::atomic<ToneOutput*>::is_always_lock_free);

// Silences the speaker if it is open. Stop is a single atomic store, safe in a handler.
void Silence() {
  if (ToneOutput* tone = gTone.load(std::memory_order_relaxed)) tone->Stop();
}

constexpr std::array kEndSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                    SIGBUS,  SIGFPE, SIGILL,  SIGABRT};
std::array<struct sigaction, kEndSignals.size()> gPreviousActions{};

// Makes the wake descriptor readable. Keeps errno, as every handler must.
void Wake() {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gWakePipe[1], &byte, 1);
  errno = savedErrno;
}

// The break key: the console acts on the flag at its next PutText or GetKey.
void OnBreak(int) {
  gBreak = 1;
  Wake();
}

// The terminal's size changed, or its contents are unknown: the next flush repaints.
void OnRepaint(int) {
  gRepaint = 1;
  Wake();
}

// SIGCONT after a stop the program did not ask for: the shell may have changed the modes.
void OnContinue(int) {
  if (RawModeOn()) EnterRawMode();
  OnRepaint(SIGCONT);
}

// Sets handler for signal; interrupted reads and writes go on, while poll and sleeps wake.
void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Ctrl-Z: silences the speaker, gives the terminal back and stops the way the default
// action would. Once resumed, raw mode again and a repaint. A process group without a shell
// to resume it is not stopped by the system; then the program simply goes on.
void OnSuspend(int) {
  const int savedErrno = errno;
  Silence();
  const bool wasRaw = RawModeOn();
  RestoreTerminalModes();
  signal(SIGTSTP, SIG_DFL);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  raise(SIGTSTP);
  sigprocmask(SIG_BLOCK, &suspend, nullptr);
  Install(SIGTSTP, OnSuspend);
  if (wasRaw) EnterRawMode();
  OnRepaint(SIGTSTP);
  errno = savedErrno;
}

// A signal that ends the program: terminal back, then the action in force before the
// program started (normally the default) takes the signal again.
void OnEnd(int signal) {
  Silence();
  RestoreTerminalModes();
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    if (kEndSignals[i] == signal) sigaction(signal, &gPreviousActions[i], nullptr);
  }
  raise(signal);
}

}  // namespace

void SilenceOnWayOut(ToneOutput& tone) {
  gTone.store(&tone, std::memory_order_relaxed);
}

bool InstallTerminalSignals() {
  if (pipe2(gWakePipe.data(), O_NONBLOCK | O_CLOEXEC) != 0) return false;
  Install(SIGINT, OnBreak);
  Install(SIGWINCH, OnRepaint);
  Install(SIGCONT, OnContinue);
  Install(SIGTSTP, OnSuspend);
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = OnEnd;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kEndSignals[i], &action, &gPreviousActions[i]);
    if (gPreviousActions[i].sa_handler == SIG_IGN) {
      sigaction(kEndSignals[i], &gPreviousActions[i], nullptr);  // nohup and its kind
    }
  }
  return true;
}

int SignalWakeFd() {
  return gWakePipe[0];
}

void DrainSignalWake() {
  std::array<char, 64> bytes{};
  while (read(gWakePipe[0], bytes.data(), bytes.size()) > 0) {
  }
}

bool BreakRaised() {
  return gBreak != 0;
}

void RaiseBreak() {
  gBreak = 1;
}

bool TakeRepaintRequest() {
  if (gRepaint == 0) return false;
  gRepaint = 0;
  return true;
}
