#pragma once

// The signals the terminal device answers. Handlers only raise flags, or give the terminal
// back and end the process as the signal would; the device acts on the flags between waits.
//   SIGINT                      the break key (Ctrl-C typed, or sent from outside)
//   SIGWINCH                    the terminal changed size: repaint
//   SIGTSTP                     Ctrl-Z: terminal back, stop; on resume raw mode and repaint
//   SIGCONT                     resumed after any stop: raw mode again and repaint
//   SIGTERM, SIGHUP, SIGQUIT    terminal back, then end as the signal would
//   SIGSEGV, SIGBUS, SIGFPE,    terminal back, then the crash goes on as it would
//   SIGILL, SIGABRT

class ToneOutput;

// Installs the handlers. Returns false when the wake pipe cannot be made.
bool InstallTerminalSignals();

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
