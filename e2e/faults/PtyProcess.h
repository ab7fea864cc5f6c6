#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

// How a program is started in a pseudo-terminal.
struct PtyOptions {
  int columns = 80;
  int rows = 25;
  std::vector<std::string> environment;  // NAME=VALUE entries; TERM and LANG replace the defaults
  std::string preload;                   // a library for LD_PRELOAD, or empty
  bool ignoreHangup = false;             // start with SIGHUP ignored, as nohup does
};

// A program running on the slave side of a fresh pseudo-terminal, read back through a
// terminal emulator (libvterm) of the same size. Everything the program writes is kept, so
// tests can look at the raw bytes as well as at the emulated screen. Never blocks without a
// bound: every wait takes a timeout.
class PtyProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the program; throws std::runtime_error when the pseudo-terminal or the process
  // cannot be made.
  PtyProcess(const std::string& program, const PtyOptions& options);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t Pid() const { return pid_; }
  int Master() const { return master_; }
  Clock::time_point Started() const { return started_; }

  // The slave's modes as the program found them, and as they are now.
  const termios& ModesAtStart() const { return modesAtStart_; }
  std::optional<termios> ModesNow() const;

  // Writes all bytes to the program's input, reading its output meanwhile so neither side
  // stalls. Gives false when the terminal went away first.
  bool Send(std::string_view bytes);

  // Reads what the program writes for up to timeoutMs (0: only what is there already).
  // Gives the count of bytes read.
  std::size_t Pump(int timeoutMs);

  // Pumps until the condition holds or the time is up; the condition is checked after every
  // read. Gives whether it held.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

  // Waits for the process to end, pumping its output; the wait status, or nothing on timeout.
  std::optional<int> WaitExit(int timeoutMs);
  bool Exited() const { return status_.has_value(); }

  // Ends the process with SIGKILL if it still runs, and reaps it.
  void Kill();

  // Closes the master side: the program's terminal hangs up.
  void CloseMaster();

  // Tells the terminal (and the program, by SIGWINCH) a new size.
  void Resize(int columns, int rows);

  // ---- The process as the kernel sees it (/proc) ----
  // The system call the main thread is blocked in, with the arguments that are not addresses
  // (read: descriptor and count; poll and the like: count and timeout); empty while it runs.
  std::string BlockedCall() const;
  // Bytes the process has taken in by read() so far (rchar), and the bytes sent to it that
  // still wait in the terminal's input queue.
  long long InputTaken() const;
  std::size_t InputPending() const;
  // Learns the program's key wait: the blocked call that stays the same over several looks,
  // pumping output meanwhile. Empty when the program never settles.
  std::string LearnIdle();
  // Waits until the program has taken in the sent bytes since takenBefore was read (all of
  // them out of the input queue), is blocked in idle again and has nothing more to say.
  // Gives whether that happened in time. Other reads count too (a signal's wake-up byte),
  // so a caller that has just signalled the program lets it settle first.
  bool WaitIdle(const std::string& idle, long long takenBefore, std::size_t sent, int timeoutMs);

  // Everything the program wrote so far (unless keeping was turned off), and its length.
  const std::string& Output() const { return output_; }
  std::size_t BytesRead() const { return bytesRead_; }
  void KeepOutput(bool keep) { keepOutput_ = keep; }

  // The emulated screen: the text of a row (1-based) as UTF-8, a cell's character as a
  // Unicode code point, the cursor (1-based column, row).
  std::string RowText(int row) const;
  std::uint32_t CellChar(int column, int row) const;
  std::pair<int, int> Cursor() const;

 private:
  void Absorb(const char* bytes, std::size_t count);
  bool ReapNoHang();

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open so the modes can be read after the program ends
  termios modesAtStart_{};
  std::optional<int> status_;
  std::string output_;
  std::size_t bytesRead_ = 0;
  bool keepOutput_ = true;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int columns_ = 80;
  int rows_ = 25;
  Clock::time_point started_;
};

// Whether two sets of terminal modes are the same in every field a program can change.
bool SameModes(const termios& a, const termios& b);

// Milliseconds since a time point.
double MsSince(PtyProcess::Clock::time_point start);
