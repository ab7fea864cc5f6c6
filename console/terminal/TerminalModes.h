#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string_view>

// The terminal as the program found it and as it runs it, in one record: the modes found,
// the raw mode made from them, a descriptor of its own for the way out, and a list of modes
// set by bytes (each a pair: the bytes that turn it on at start, the bytes that turn it off).
// The pairs are entered in the order added and left in reverse. Every way out gives the
// terminal back from this record alone, so none of them can forget a mode; the leave bytes
// are made ready as pairs are added, so a signal handler only writes a ready buffer.

// The most bytes TakeEnterBytes or TerminalLeaveBytes can give, for the buffers they go in.
inline constexpr std::size_t kMaxTerminalModeBytes = 256;

// The raw mode made from the modes found: bytes pass as typed, without echo, line editing
// or output processing; Ctrl-C, Ctrl-Z and Ctrl-\ still raise their signals.
termios MakeRawMode(const termios& found);

// Starts the record: reads and keeps the modes of the terminal on fd, and opens a descriptor
// of the same terminal that never blocks and is none of the standard streams (see
// TerminalFd); no modes added yet. Gives nothing on success, or what failed (errno then tells
// why); the terminal is left as it was either way. The second form keeps the modes found, as
// the caller has just read them from fd.
const char* SaveTerminalModes(int fd);
const char* SaveTerminalModes(int fd, const termios& found);

// Opens the log that standard error goes to while raw mode is on (see KeepStandardErrorIn):
// the file at path, appended to, or /dev/null when path is null or empty. The open never
// blocks, and only a regular file, a FIFO that something reads or the null device is taken:
// a FIFO without a reader, a terminal or any other device is not. Gives nothing and the
// descriptor in fd, or why the log cannot be used, with "PERCENT_LOG names" where the caller
// may put the name (errno then tells why, or is 0).
const char* OpenLog(const char* path, int& fd);

// Keeps standard error off the terminal while raw mode is on, so nothing but the program's
// own output reaches the screen (sound libraries, say, write their diagnostics there): it
// goes to target, a log from OpenLog, which the record takes over. Every way out puts
// standard error back on the terminal, and every EnterRawMode takes it off again. Call
// after SaveTerminalModes: with raw mode on already, standard error leaves the terminal at
// once. Gives nothing on success, or what failed (errno then tells why).
const char* KeepStandardErrorIn(int target);

// Whether a log keeps standard error off the terminal (see KeepStandardErrorIn).
bool StandardErrorKept();

// The modes kept by SaveTerminalModes.
const termios& SavedTerminalModes();

// The record's own descriptor of the terminal, open for reading and writing and never
// blocking; -1 before SaveTerminalModes.
int TerminalFd();

// Adds a mode to the record: enter is sent when the program starts and again after each
// resume from a suspension, leave on every way out. Only between SaveTerminalModes and the
// first EnterRawMode. Gives false when the record has no room left for the bytes (the mode
// is then not added).
bool AddTerminalMode(std::string_view enter, std::string_view leave);

// Adds to the record a mode already in force whose way back the terminal told the program once
// raw mode was on (its cursor colour, asked for): leave goes out on every way out, before the
// modes added earlier. Only before the first frame; every signal is held meanwhile, so no
// handler reads a half-made way out. Gives false when the record has no room left.
bool AddTerminalLeave(std::string_view leave);

// Whether the way out shows the cursor (CSI ? 25 h, the default): off for a terminal that
// has no way to hide it, where the program never does. Only between SaveTerminalModes and
// the first EnterRawMode.
void ShowCursorOnLeave(bool on);

// How the program goes, which decides where the way out leaves the cursor.
enum class WayOut {
  kProgramEnd,  // the program's own end (N, the break, a fatal error): the cursor stays
  kSignal,      // a signal or a suspension: the cursor to the start of the frame's last row
};

// Every byte the record sends on the way out, in order:
//   CAN (0x18)        abandons an escape sequence a cut-short frame may have left open
//   CSI 25 ; 1 H      (kSignal only) the cursor to the start of row 25, or of the terminal's
//                     last row when it has fewer, so what the shell writes next lands below
//   the leave bytes of every added mode, the last added first
//   CSI 0 m           resets colours and blink to the terminal's own
//   CSI ? 25 h        shows the cursor (see ShowCursorOnLeave)
std::string_view TerminalLeaveBytes(WayOut way);

// Puts the kept terminal in raw mode, takes standard error off it (see KeepStandardErrorIn)
// and, unless raw mode was on already, makes the enter bytes due (see TakeEnterBytes). Gives
// false when the terminal refuses, or when the program is in the terminal's background: the
// terminal is then left alone and RawModeDue is true until raw mode is entered. Safe in a
// signal handler.
bool EnterRawMode();

// Whether raw mode was put off because the program was in the background (after a resume
// there, say); the device enters it once the program is in the foreground again.
bool RawModeDue();

// Whether the terminal on fd has a foreground process group other than the program's: the
// program then runs in its background. A terminal that is not the controlling one has no
// such group for the program and gives false. Safe in a signal handler.
bool InBackground(int fd);

// Whether the terminal on fd is the controlling terminal of the program's session. The session
// the terminal names (tcgetsid) settles it at once. Where that answer cannot be trusted (under
// qemu-user, which answers TIOCGSID with a wrong number, or on a system without it), the
// foreground group is asked instead: tcgetpgrp answers only for the caller's controlling
// terminal, and fails for any other or when the program has none.
bool IsControllingTerminal(int fd);

// The program's session (getsid) and process group (getpgrp), asked of the system at the first
// call only: after exec nothing but the program itself could change them. Safe in a signal
// handler.
pid_t OwnSession();
pid_t OwnProcessGroup();

// Whether raw mode is on. Safe in a signal handler.
bool RawModeOn();

// The enter bytes of every added mode, in the order added, once after each EnterRawMode;
// empty otherwise. The device sends them before its next frame.
std::string_view TakeEnterBytes();

// Held by the program's own thread (the one that started the record) while it writes to the
// terminal or changes its modes; on any other thread it does nothing. Once a way out has begun
// on another thread (see LeaveTerminal), taking it never returns: that way out ends the
// process, and the program's thread waits for it (at most a second, then it ends the process
// itself). Safe in a signal handler.
class TerminalHold {
 public:
  TerminalHold();
  ~TerminalHold();
  TerminalHold(const TerminalHold&) = delete;
  TerminalHold& operator=(const TerminalHold&) = delete;
};

// Ends the process at once with status, as _exit does, without giving the terminal back.
[[noreturn]] void EndProcess(int status);

// Gives the terminal back: its kept modes first (at once, without waiting for output still
// queued), standard error back on it, then the leave bytes of way, unless the caller has just sent
// them with its last frame. The write never waits: what the terminal has no room for is dropped, so
// a terminal that stopped reading cannot hold the program. Safe in a signal handler; does nothing
// unless raw mode is on. On a thread other than the program's own it first stops the program's
// thread from changing the terminal and waits for a change under way there to end (see
// TerminalHold). A child made by fork never gives the terminal back.
void LeaveTerminal(WayOut way, bool leaveBytesSent = false);
