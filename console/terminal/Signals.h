#pragma once

#include <span>

// The signals the terminal device answers. Handlers only raise flags, or give the terminal
// back and end the process as the signal would; the device acts on the flags between waits.
//   SIGINT                      the break key (Ctrl-C typed, or sent from outside)
//   SIGWINCH                    the terminal changed size: repaint
//   SIGTSTP                     Ctrl-Z: terminal back, stop; on resume raw mode and repaint
//   SIGCONT                     resumed after any stop: raw mode again and repaint
//   every other signal whose    terminal back, then end by that same signal (a fault goes on
//   default action ends the     as it would); one the parent ignores stays ignored
//   process (EndingSignals)

class ToneOutput;

// The signals that end the process unless handled, apart from the break key and the two
// that cannot be caught: SIGTERM, SIGHUP, SIGQUIT, the faults, SIGUSR1 and the rest, and the
// real-time signals.
std::span<const int> EndingSignals();

// Makes the wake pipe, installs the handlers a start cannot do without (the break key's and
// the faults') and unblocks the signals they answer (a launcher may have blocked them; the
// rest of the signal mask is kept). The terminal's signals and the other ending signals are
// held (blocked) until InstallEndingSignals. Gives nothing on success, or what failed (errno
// then tells why).
const char* InstallTerminalSignals();

// Installs the handlers of the held signals and lets them in: one that came while held is
// delivered now. Called once the first frame is out, or before the program first
// waits if that comes sooner; later calls do nothing. A signal whose handler cannot be set
// (a debugger or valgrind keeps some real-time ones) is left as it was.
void InstallEndingSignals();

// The speaker that the ways out (and Ctrl-Z) silence first, once it is open.
void SilenceOnWayOut(ToneOutput& tone);

// A descriptor that turns readable whenever a handler raises a flag. Polled beside the
// terminal, it wakes a wait even when the signal came just before the wait began.
int SignalWakeFd();

// Empties the wake descriptor once the flags have been looked at.
void DrainSignalWake();

// Whether the break key has been pressed since the start.
bool BreakRaised();

// Raises the break flag as SIGINT would, for a Ctrl-C that arrives as a byte.
void RaiseBreak();

// Whether the terminal changed size or the process resumed since the last call.
bool TakeRepaintRequest();

// Makes the signal wake: an eventfd where the system has one (both ends are then the one
// descriptor, which is cheaper to make than a pipe), else a pipe by MakeWakePipe. Neither end
// ever blocks and both are closed on exec; a wake is eight bytes, which an eventfd adds up and
// a pipe holds. Gives false on failure.
bool MakeSignalWake(int (&ends)[2]);

// Makes a pipe whose two ends never block and are closed on exec, with pipe2 where the
// system has it; the twin below does the same with pipe and fcntl. Gives false on failure.
bool MakeWakePipe(int (&ends)[2]);
bool MakeWakePipeWithFcntl(int (&ends)[2]);
