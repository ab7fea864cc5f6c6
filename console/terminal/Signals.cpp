#include "console/terminal/Signals.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef PERCENT_HAVE_EVENTFD
#include <sys/eventfd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "console/sound/SignalMask.h"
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

// Made before main, since the real-time bounds need the C library; a static of a function
// would take a guard of the C++ runtime's at the first call instead.
const EndingSignalList gEnding;

// Silences the speaker if it is open: only atomic stores, safe in a handler.
void Silence() {
  if (ToneOutput* tone = gTone.load(std::memory_order_relaxed)) tone->Silence();
}

// Makes the wake descriptor readable. Keeps errno, as every handler must. Eight bytes, as an
// eventfd takes them; a pipe takes them as well.
void Wake() {
  const int savedErrno = errno;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(gWakePipe[1], &one, sizeof one);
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

enum class Installed { kHandled, kLeftIgnored, kFailed };

// Sets OnEnd for an ending signal, keeping the action in force before: one the parent ignores
// stays ignored. kFailed (errno set) where the handler cannot be set.
Installed InstallEnding(int signal) {
  struct sigaction action {};
  action.sa_handler = OnEnd;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction& previous = gPreviousActions[static_cast<std::size_t>(signal)];
  if (sigaction(signal, &action, &previous) != 0) return Installed::kFailed;
  if (previous.sa_handler != SIG_IGN) return Installed::kHandled;
  return sigaction(signal, &previous, nullptr) == 0 ? Installed::kLeftIgnored : Installed::kFailed;
}

// The terminal's signals and their handlers, which can wait for the first frame: a resize,
// a resume and Ctrl-Z.
struct TerminalSignal {
  int signal;
  void (*handler)(int);
};
constexpr TerminalSignal kTerminalSignals[] = {
    {SIGWINCH, OnRepaint}, {SIGCONT, OnContinue}, {SIGTSTP, OnSuspend}};

bool IsFault(int signal) {
  return std::find(std::begin(kFaultSignals), std::end(kFaultSignals), signal) !=
         std::end(kFaultSignals);
}

// Whether any signal of set is in mask.
bool AnyBlocked(const sigset_t& set, const sigset_t& mask) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) == 1 && sigismember(&mask, signal) == 1) return true;
  }
  return false;
}

// The ending signals held back from the start until InstallEndingSignals, and the mask the
// program was started with.
sigset_t gHeld;
sigset_t gStartMask;
bool gHolding = false;

}  // namespace

// ---- Set-up -------------------------------------------------------------------------------

std::span<const int> EndingSignals() {
  return std::span(gEnding.signals).first(gEnding.count);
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

bool MakeSignalWake(int (&ends)[2]) {
#ifdef PERCENT_HAVE_EVENTFD
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake >= 0) {
    ends[0] = ends[1] = wake;
    return true;
  }
#endif
  return MakeWakePipe(ends);
}

void SilenceOnWayOut(ToneOutput& tone) {
  gTone.store(&tone, std::memory_order_relaxed);
}

// Only the handlers a start cannot do without are set here: the faults', which cannot wait,
// and the break key's. Every other signal the program answers is held (blocked) until
// InstallEndingSignals sets its handler once the first frame is out, and is delivered then: a
// resize, Ctrl-Z or an ending signal that comes meanwhile still acts. Every signal the
// program handles is unblocked, since a launcher may leave some blocked; the rest of the mask
// stays.
const char* InstallTerminalSignals() {
  if (gWakePipe[0] < 0 && !MakeSignalWake(gWakePipe)) return "cannot make the signal wake pipe";
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  if (!Install(SIGINT, OnBreak)) return "cannot install the signal handlers";
  sigemptyset(&gHeld);
  for (const TerminalSignal& terminal : kTerminalSignals) sigaddset(&gHeld, terminal.signal);
  for (const int signal : EndingSignals()) {
    if (!IsFault(signal)) {
      sigaddset(&gHeld, signal);
      continue;
    }
    const Installed fault = InstallEnding(signal);
    if (fault == Installed::kFailed) return "cannot install the signal handlers";
    if (fault == Installed::kHandled) sigaddset(&handled, signal);
  }
  sigset_t before;
  if (sigprocmask(SIG_BLOCK, &gHeld, &before) != 0) return "cannot unblock the signals";
  if (!gHolding) gStartMask = before;
  gHolding = true;
  if (AnyBlocked(handled, before) && sigprocmask(SIG_UNBLOCK, &handled, nullptr) != 0) {
    return "cannot unblock the signals";
  }
  return nullptr;
}

// A held signal whose handler cannot be set (a debugger or valgrind keeps some real-time
// ones for itself) is left as it was, as is an ending one the parent ignores: it stays
// blocked if it was blocked at start.
void InstallEndingSignals() {
  if (!gHolding) return;
  gHolding = false;
  sigset_t release;
  sigemptyset(&release);
  const auto letThrough = [&](int signal, bool handled) {
    if (handled || sigismember(&gStartMask, signal) == 0) sigaddset(&release, signal);
  };
  for (const TerminalSignal& terminal : kTerminalSignals) {
    letThrough(terminal.signal, Install(terminal.signal, terminal.handler));
  }
  for (const int signal : EndingSignals()) {
    if (sigismember(&gHeld, signal) == 0) continue;
    letThrough(signal, InstallEnding(signal) == Installed::kHandled);
  }
  sigprocmask(SIG_UNBLOCK, &release, nullptr);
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

// ---- A library's own end ------------------------------------------------------------------
// A library may end the process with _exit on a thread of its own (libpulse does, out of
// memory, after a SIGQUIT), which runs no handler and no destructor. The program's own _exit
// and _Exit come before the C library's for every library the process loads: the speaker is
// silenced and the terminal given back as after a signal, then the process ends with the
// status asked for. After the program's own ways out, and before raw mode, the terminal is
// already as found and only the end remains. Where the system has no exit_group to end the
// process with, the C library's _exit is left alone.
#if defined(__linux__) && defined(SYS_exit_group)
namespace {
[[noreturn]] void EndWithTheTerminalBack(int status) {
  Silence();
  LeaveTerminal(WayOut::kSignal);
  EndProcess(status);
}
}  // namespace

// The C library's headers declare both noreturn already, which clang wants said only there.
extern "C" void _exit(int status) {
  EndWithTheTerminalBack(status);
}

extern "C" void _Exit(int status) noexcept {
  EndWithTheTerminalBack(status);
}
#endif
