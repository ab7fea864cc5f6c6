#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

// How a program is started on a pseudo-terminal.
struct LaunchOptions {
  int columns = 80;
  int rows = 25;
  // NAME=VALUE entries over the defaults (TERM=xterm, COLORTERM unset, LC_ALL=C.UTF-8); a
  // NAME alone unsets it.
  std::vector<std::string> environment;
  // A library for LD_PRELOAD, or empty.
  std::string preload;
  // Starts the program with SIGHUP ignored, as nohup does, and with these signals ignored.
  bool ignoreHangup = false;
  std::vector<int> ignoredSignals;
  // Signals blocked when the program starts, as launchers that read signals through signalfd
  // leave them.
  std::vector<int> blockedSignals;
  // false: the program's streams are on the terminal, but it runs in a session of its own
  // without a controlling terminal, as after setsid.
  bool controllingTerminal = true;
  // A limit on open descriptors (RLIMIT_NOFILE) for the program, as ulimit -n sets; 0 keeps
  // the test's own.
  int openFiles = 0;
  // Starts the program under a small job-control parent, as a shell would, so that Ctrl-Z
  // really stops it; see WaitStopped and Continue.
  bool jobControl = false;
  // With jobControl: the program starts in the background, as after &; Continue brings it to
  // the foreground.
  bool background = false;
  // Standard streams (0, 1, 2) put elsewhere than the terminal: on the file at the path, or
  // closed when the path is empty.
  std::vector<std::pair<int, std::string>> redirectedStreams;
  // Runs the program as this user and group (the test must be root); -1 keeps the test's.
  int uid = -1;
  int gid = -1;
  // The terminal's erase character (VERASE) before the program starts; 0 keeps the default.
  unsigned char eraseByte = 0;
  // The program's command-line arguments.
  std::vector<std::string> arguments;
  // The colour the terminal answers when asked for its cursor colour (OSC 12 ; ?), as st
  // does; empty: no answer, as libvterm gives none.
  std::string cursorColourAnswer;
};

// What one cell of the emulated terminal holds. Colours are PC colour numbers read back from
// what the program sent (0 to 15), or -1 for the terminal's default colour.
struct TerminalCell {
  std::string text;  // UTF-8, a blank for an empty cell
  int foreground = -1;
  int background = -1;
  bool blink = false;
};

// A program running on the slave side of a fresh pseudo-terminal, its output read back by a
// terminal emulator (libvterm) of the same size. Positions are 1-based (column, row). Every
// byte the program writes is kept, so tests can look at the raw bytes as well as the screen.
// Every wait is bounded: on timeout it gives false and the test goes on to fail.
class PtyTerminal {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWait{5000};

  // Starts the program; throws std::runtime_error when the pseudo-terminal or the process
  // cannot be made.
  PtyTerminal(const std::string& program, const LaunchOptions& options = {});
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // The program's process id and the time it was started.
  pid_t Pid() const { return pid_; }
  Clock::time_point Started() const { return started_; }
  // The time the program was executed (its own file in place of this process's copy), as
  // near as this side can tell: when the descriptors it closes at exec were closed. Under job
  // control the time it was started.
  Clock::time_point Executed() const { return executed_; }
  // The time the read that brought the output to at least bytes returned; nothing before
  // that many were read.
  std::optional<Clock::time_point> ReadAt(std::size_t bytes) const;

  // Types bytes as a user would, reading the program's output meanwhile so neither side
  // stalls. Gives false when the terminal or the program went away first. With
  // readOutput false the output is left unread, as by a terminal that has stopped reading
  // it and still takes keys.
  bool Send(std::string_view bytes, bool readOutput = true);

  // Resizes the terminal and the emulator; the system sends SIGWINCH.
  void Resize(int columns, int rows);

  // Sends a signal to the program.
  void Signal(int signal) const;

  // Reads what the program writes, waiting at most limit for the first bytes (zero: only
  // what it has written already, including what the kernel still has on its way). Gives the
  // count of bytes read.
  std::size_t Pump(std::chrono::milliseconds limit);

  // Reads the program's output until condition holds or limit passes; also gives up once the
  // program has ended and said all it had to say.
  bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWait);

  // Waits until text stands at (column, row).
  bool WaitForText(int column, int row, std::string_view text,
                   std::chrono::milliseconds limit = kWait);

  // The wait status of the ended program, after reading all it wrote; nothing if it did not
  // end within limit (it is then killed).
  std::optional<int> WaitExit(std::chrono::milliseconds limit = kWait);
  bool Exited() const { return ended_; }

  // Ends the program with SIGKILL if it still runs.
  void Kill();

  // With jobControl: waits until the program has stopped, or lets it go on in the foreground.
  bool WaitStopped(std::chrono::milliseconds limit = kWait);
  void Continue();
  // With jobControl: continues the stopped program without giving it the terminal, as bg.
  void ContinueInBackground();

  // Feeds bytes to the emulator as if the program had written them, as a shell would
  // write over the screen while the program is stopped.
  void Scribble(std::string_view bytes);

  // Closes the terminal's master side, as a terminal window closed by its user.
  void HangUp();

  // Suspends the terminal's output, as a terminal that stops reading (or Ctrl-S with flow
  // control) does: the program's writes wait until ResumeOutput.
  void SuspendOutput();
  void ResumeOutput();

  TerminalCell Cell(int column, int row) const;
  std::string Row(int row) const;  // the row's text, trailing blanks removed
  std::string Text(int column, int row, int length) const;
  std::pair<int, int> Cursor() const;
  bool CursorVisible() const { return cursorVisible_; }
  // The cursor colour the program set (as sent, "rgb:ff/55/55"), or empty for the terminal's
  // own.
  const std::string& CursorColour() const { return cursorColour_; }

  // The terminal's modes now (nothing if they cannot be read), and as they were before the
  // program started.
  std::optional<termios> Modes() const;
  const termios& StartModes() const { return startModes_; }

  // Every byte the program has written so far (unless keeping was turned off), and the count.
  const std::string& Output() const { return output_; }
  std::size_t BytesRead() const { return bytesRead_; }
  void KeepOutput(bool keep) { keepOutput_ = keep; }

  // ---- The program as the kernel sees it (/proc) ----
  // The system call the main thread is blocked in, with the arguments that are not addresses
  // (read: descriptor and count; poll and the like: count and timeout); empty while it runs.
  std::string BlockedCall() const;
  // Bytes the program's main thread has taken in by read() so far (rchar), and the bytes sent
  // to it that still wait in the terminal's input queue.
  long long InputTaken() const;
  std::size_t InputPending() const;
  // Learns the program's key wait: the blocked call that stays the same over several looks,
  // reading output meanwhile. Empty when the program never settles.
  std::string LearnIdle();
  // Waits until the program has taken in the sent bytes since takenBefore was read (all of
  // them out of the input queue), is blocked in idle again and has nothing more to say.
  // Other reads count too (a signal's wake-up byte), so a caller that has just signalled the
  // program lets it settle first.
  bool WaitIdle(const std::string& idle, long long takenBefore, std::size_t sent,
                std::chrono::milliseconds limit = kWait);

 private:
  void Absorb(const char* bytes, std::size_t count);
  bool Reap();

  int master_ = -1;
  int slave_ = -1;        // kept open so the modes can be read after the program ends
  int reports_ = -1;      // job-control parent to test
  int commands_ = -1;     // test to job-control parent
  pid_t pid_ = -1;        // the program
  pid_t parentPid_ = -1;  // the job-control parent, when there is one
  bool ended_ = false;
  bool stopped_ = false;
  int status_ = 0;
  termios startModes_{};
  std::string output_;
  std::size_t bytesRead_ = 0;
  bool keepOutput_ = true;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true;
  std::string cursorColour_;
  std::string cursorColourAnswer_;
  Clock::time_point started_;
  Clock::time_point executed_;
  std::vector<std::pair<std::size_t, Clock::time_point>> reads_;  // bytes so far, and when

  friend struct PtyTerminalCallbacks;
};

// True when two sets of terminal modes are the same in every flag, control character and
// speed.
bool SameModes(const termios& a, const termios& b);

// Milliseconds since a time point.
double MsSince(PtyTerminal::Clock::time_point start);

// Runs command (the program, then its arguments) with standard input from /dev/null, standard
// output and error into pipes and TERM=xterm alone in the environment, bounded by limit.
// Gives the wait status (nothing on timeout) and fills out and err.
std::optional<int> RunWithoutTerminal(const std::vector<std::string>& command, std::string& out,
                                      std::string& err,
                                      std::chrono::milliseconds limit = PtyTerminal::kWait);
