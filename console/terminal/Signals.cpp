#include "console/terminal/Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "console/sound/ToneOutput.h"
#include "console/terminal/TerminalModes.h"

namespace {

// ---- Flags and the wake pipe --------------------------------------------------------------

volatile std::sig_atomic_t gBreak = 0;
volatile std::sig_atomic_t gRepaint = 0;
int gWakePipe[2] = {-1, -1};
// The speaker, once the device has opened it; read by the handlers, so lock-free.
std::atomic<ToneOutput*> gTone{nullptr};
static_assert(std::atomic<ToneOutput*>::is_always_lock_free);

// The actions in force before the program installed its own, by signal number, so an ending
// signal ends the process the way it would have without the program's handler.
std::array<struct sigaction, NSIG> gPreviousActions{};

// The ending signals, fixed at start: the named ones, then the real-time range (whose bounds
// the C library decides at run time).
struct EndingSignalList {
  std::array<int, NSIG> signals{};
  std::size_t count = 0;

  EndingSignalList() {
    for (const int signal : {
             SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV,
             SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
             SIGSTKFLT,
#endif
#ifdef SIGIO
             SIGIO,
#endif
#ifdef SIGPWR
             SIGPWR,
#endif
         }) {
      signals[count++] = signal;
    }
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX && count < signals.size(); ++signal) {
      signals[count++] = signal;
    }
#endif
  }
};

const EndingSignalList& Ending() {
  static const EndingSignalList list;
  return list;
}

// Silences the speaker if it is open: only atomic stores, safe in a handler.
void Silence() {
  if (ToneOutput* tone = gTone.load(std::memory_order_relaxed)) tone->Silence();
}

// Makes the wake descriptor readable. Keeps errno, as every handler must.
void Wake() {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gWakePipe[1], &byte, 1);
  errno = savedErrno;
}

// ---- Handlers -----------------------------------------------------------------------------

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
  const int savedErrno = errno;
  if (RawModeOn()) EnterRawMode();
  OnRepaint(SIGCONT);
  errno = savedErrno;
}

// Sets handler for signal; interrupted reads and writes go on, while poll and sleeps wake.
bool Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(signal, &action, nullptr) == 0;
}

// Ctrl-Z: silences the speaker, gives the terminal back and stops the way the default
// action would. Once resumed, raw mode again (with the modes' enter bytes due) and a
// repaint. A process group without a shell to resume it is not stopped by the system; then
// the program simply goes on.
void OnSuspend(int) {
  const int savedErrno = errno;
  Silence();
  const bool wasRaw = RawModeOn();
  LeaveTerminal(WayOut::kSignal);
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
// program started (normally the default) takes the signal again. The signal stays blocked
// until the handler returns, so it is delivered then; a fault that returns here happens
// again under that action.
void OnEnd(int signal) {
  Silence();
  LeaveTerminal(WayOut::kSignal);
  sigaction(signal, &gPreviousActions[static_cast<std::size_t>(signal)], nullptr);
  raise(signal);
}

}  // namespace

// ---- Set-up -------------------------------------------------------------------------------

std::span<const int> EndingSignals() {
  return std::span(Ending().signals).first(Ending().count);
}

bool MakeWakePipeWithFcntl(int (&ends)[2]) {
  if (pipe(ends) != 0) return false;
  for (const int end : ends) {
    const int status = fcntl(end, F_GETFL);
    if (status < 0 || fcntl(end, F_SETFL, status | O_NONBLOCK) != 0 ||
        fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      const int savedErrno = errno;
      close(ends[0]);
      close(ends[1]);
      ends[0] = ends[1] = -1;
      errno = savedErrno;
      return false;
    }
  }
  return true;
}

bool MakeWakePipe(int (&ends)[2]) {
#ifdef PERCENT_HAVE_PIPE2
  return pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0;
#else
  return MakeWakePipeWithFcntl(ends);
#endif
}

void SilenceOnWayOut(ToneOutput& tone) {
  gTone.store(&tone, std::memory_order_relaxed);
}

// A real-time signal whose handler cannot be set (a debugger or valgrind keeps one for
// itself) is left as it is: nothing sends it to the program. Every signal the program handles
// is unblocked at the end, since a launcher may leave some blocked; the rest of the mask stays.
const char* InstallTerminalSignals() {
  if (gWakePipe[0] < 0 && !MakeWakePipe(gWakePipe)) return "cannot make the signal wake pipe";
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : {SIGINT, SIGWINCH, SIGCONT, SIGTSTP}) sigaddset(&handled, signal);
  if (!Install(SIGINT, OnBreak) || !Install(SIGWINCH, OnRepaint) || !Install(SIGCONT, OnContinue) ||
      !Install(SIGTSTP, OnSuspend)) {
    return "cannot install the signal handlers";
  }
  for (const int signal : EndingSignals()) {
    struct sigaction action {};
    action.sa_handler = OnEnd;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction& previous = gPreviousActions[static_cast<std::size_t>(signal)];
    if (sigaction(signal, &action, &previous) != 0) {
#ifdef SIGRTMIN
      if (signal >= SIGRTMIN && signal <= SIGRTMAX) continue;
#endif
      return "cannot install the signal handlers";
    }
    if (previous.sa_handler == SIG_IGN) {
      // nohup and its kind: stays ignored
      if (sigaction(signal, &previous, nullptr) != 0) return "cannot install the signal handlers";
      continue;
    }
    sigaddset(&handled, signal);
  }
  if (sigprocmask(SIG_UNBLOCK, &handled, nullptr) != 0) return "cannot unblock the signals";
  return nullptr;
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
