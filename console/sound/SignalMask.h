#pragma once

#include <pthread.h>
#include <signal.h>

// The signals a fault (or abort) raises in the thread that caused it. Blocked, one of them
// ends the process at once, without its handler.
inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};

// Keeps the signals sent to the process away from the sound threads. A thread inherits the
// signal mask of the thread that creates it, so a back end creates its threads while one of
// these is alive: signals such as the break key or a resized window then reach the program's
// own thread, whose waits they must interrupt. Faults (SIGSEGV and the like) stay unblocked,
// since a blocked fault would end the process without its handler, and so does SIGQUIT, which
// a library raises on its own thread before it ends the process (libpulse out of memory): its
// handler gives the terminal back from there.
class SoundThreadSignalMask {
 public:
  SoundThreadSignalMask() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int fault : kFaultSignals) sigdelset(&blocked, fault);
    sigdelset(&blocked, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~SoundThreadSignalMask() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SoundThreadSignalMask(const SoundThreadSignalMask&) = delete;
  SoundThreadSignalMask& operator=(const SoundThreadSignalMask&) = delete;

 private:
  sigset_t saved_;
};
