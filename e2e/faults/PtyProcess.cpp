/*
 * Runs a program on a pseudo-terminal whose two ends both stay open in the parent, and drives it
 * from a single thread. Pump moves output from the master through Absorb into the byte log and the
 * emulator, and the waiting loops call it so that the program does not stall on a full terminal.
 * ReapNoHang and Kill record the wait status once, and the other methods learn from it that the
 * program has ended. The /proc readers feed LearnIdle, whose result a caller hands to WaitIdle to
 * tell when typed keys have been dealt with.
 */
#include "e2e/faults/PtyProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Answers the emulator gives to the program's queries go back to the program's input.
void ToProgram(const char* bytes, std::size_t count, void* user) {
  // Reads the descriptor through the pointer at each call, so after CloseMaster it finds -1 and
  // the write just fails.
  int master = *static_cast<int*>(user);
  while (count > 0) {
    ssize_t written = write(master, bytes, count);
    // The master does not block: when its queue is full the rest of the answer is dropped rather
    // than stalling the Pump that led here.
    if (written <= 0) {
      return;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

// Takes a code point up to 0x10FFFF. U+255D, for example, falls in the three-byte case and becomes
// E2 95 9D.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

PtyProcess::PtyProcess(const std::string& program, const PtyOptions& options)
    : columns_(options.columns), rows_(options.rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // Pump relies on this: it reads until read fails, which on a blocking master would hang once the
  // output ran dry.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Taken before the fork, so the program cannot have changed the modes yet.
  tcgetattr(slave_, &modesAtStart_);

  // The environment is built before the fork: the child only calls async-signal-safe code.
  std::vector<std::string> entries;
  // These are left out so that the tester's own terminal, locale and preload settings do not leak
  // into the program.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("TERM=") && !text.starts_with("LANG=") && !text.starts_with("LC_") &&
        !text.starts_with("COLORTERM=") && !text.starts_with("LD_PRELOAD=")) {
      entries.emplace_back(text);
    }
  }
  auto given = [&](std::string_view name) {
    for (const std::string& extra : options.environment) {
      if (extra.starts_with(name)) return true;
    }
    return false;
  };
  if (!given("TERM=")) entries.emplace_back("TERM=xterm-256color");
  if (!given("LANG=")) entries.emplace_back("LANG=C.UTF-8");
  for (const std::string& extra : options.environment) {
    entries.push_back(extra);
  }
  if (!options.preload.empty()) {
    entries.push_back("LD_PRELOAD=" + options.preload);
  }
  std::vector<char*> envp;
  // envp points into the strings of entries, so entries must not grow or change from here until
  // the exec.
  for (std::string& entry : entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  const bool ignoreHangup = options.ignoreHangup;
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, ToProgram, &master_);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_reset(screen_, 1);

  started_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  // The order matters: only a session leader without a terminal can take one with TIOCSCTTY, so
  // setsid comes first. The dup2 copies lose the close-on-exec flag and survive execve, while
  // master_ and slave_ themselves close there. An ignored SIGHUP stays ignored across execve.
  if (pid_ == 0) {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, ignoreHangup ? SIG_IGN : SIG_DFL);
    execve(path.c_str(), argv, envp.data());
    // A failed exec shows up as exit status 127; _exit keeps the child from running the parent's
    // exit handlers or flushing its buffers.
    _exit(127);
  }
}

PtyProcess::~PtyProcess() {
  Kill();
  if (master_ >= 0) {
    close(master_);
  }
  if (slave_ >= 0) {
    close(slave_);
  }
  vterm_free(vterm_);
}

std::optional<termios> PtyProcess::ModesNow() const {
  termios modes{};
  if (tcgetattr(slave_, &modes) != 0) {
    return std::nullopt;
  }
  return modes;
}

void PtyProcess::Absorb(const char* bytes, std::size_t count) {
  bytesRead_ += count;
  if (keepOutput_) {
    output_.append(bytes, count);
  }
  // May call ToProgram before it returns, so reading output can also write to the program's input.
  vterm_input_write(vterm_, bytes, count);
}

// Once reaped, the pid may belong to another process, so the stored status is answered without
// waiting again.
bool PtyProcess::ReapNoHang() {
  if (status_) {
    return true;
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
  }
  return status_.has_value();
}

// The timeout bounds only the wait for the first bytes; after that it drains what is there. 0
// means nothing came, poll failed or the master is closed.
std::size_t PtyProcess::Pump(int timeoutMs) {
  if (master_ < 0) {
    return 0;
  }
  std::size_t total = 0;
  char buffer[65536];
  pollfd watch{master_, POLLIN, 0};
  if (poll(&watch, 1, timeoutMs) <= 0) {
    return 0;
  }
  for (;;) {
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    Absorb(buffer, static_cast<std::size_t>(got));
    total += static_cast<std::size_t>(got);
  }
  return total;
}

bool PtyProcess::Send(std::string_view bytes) {
  // The 20 seconds below run from the last successful write, not from the start, so long input may
  // take longer as long as it keeps moving.
  auto lastProgress = Clock::now();
  while (!bytes.empty()) {
    if (master_ < 0) {
      return false;
    }
    pollfd watch{master_, POLLIN | POLLOUT, 0};
    poll(&watch, 1, 20);
    // Reading first makes room for a program that is stuck writing and so not taking its input.
    if ((watch.revents & POLLIN) != 0) {
      Pump(0);
    }
    if ((watch.revents & POLLOUT) != 0) {
      ssize_t written = write(master_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        lastProgress = Clock::now();
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      }
    }
    if ((watch.revents & (POLLHUP | POLLERR)) != 0 && (watch.revents & POLLOUT) == 0) {
      return false;
    }
    if (ReapNoHang() || Clock::now() - lastProgress > std::chrono::seconds(20)) {
      return false;
    }
  }
  return true;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Waits are cut into slices of at most 20 ms: with 50 ms left it pumps for 20, with 7 left
// for 7.
bool PtyProcess::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    // The program may have written its last bytes between the empty pump and its end, so they are
    // read before the condition is tested a final time.
    if (Pump(static_cast<int>(std::min<long>(left.count(), 20))) == 0 && ReapNoHang()) {
      Pump(0);
      return condition();
    }
  }
  return true;
}

std::optional<int> PtyProcess::WaitExit(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ReapNoHang()) {
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    // With the master closed Pump returns at once, so a short sleep keeps this loop from spinning.
    if (master_ >= 0) {
      Pump(5);
    } else {
      usleep(2000);
    }
  }
  Pump(0);
  return status_;
}

void PtyProcess::Kill() {
  // A pid of -1 given to kill would signal every process it may reach, and a reaped pid may have
  // been reused; both are kept out here.
  if (pid_ > 0 && !ReapNoHang()) {
    kill(pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) {
      status_ = status;
    }
  }
}

void PtyProcess::CloseMaster() {
  if (master_ >= 0) {
    close(master_);
    master_ = -1;
  }
}

// Output still unread at this moment reaches the emulator after the change and is laid out at the
// new size.
void PtyProcess::Resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vterm_, rows, columns);
}

std::uint32_t PtyProcess::CellChar(int column, int row) const {
  VTermScreenCell cell{};
  // From 1-based to the emulator's 0-based, row first: column 17, row 10 becomes {9, 16}. An empty
  // cell reads as a space, which keeps the columns of RowText aligned.
  VTermPos pos{row - 1, column - 1};
  vterm_screen_get_cell(screen_, pos, &cell);
  return cell.chars[0] == 0 ? U' ' : cell.chars[0];
}

std::string PtyProcess::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    AppendUtf8(text, CellChar(column, row));
  }
  return text;
}

std::pair<int, int> PtyProcess::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return {pos.col + 1, pos.row + 1};
}

namespace {

// Gives an empty string when the file cannot be opened, as after the process is reaped.
std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string PtyProcess::BlockedCall() const {
  std::istringstream in(ProcFile(pid_, "syscall"));
  std::string number, a1, a2, a3;
  in >> number >> a1 >> a2 >> a3;
  if (number.empty() || number == "running") {
    return {};
  }
  // Drops the buffer or array address, which may differ between calls, so that equal waits give
  // equal text. "0 0x0 0x7ffc10 0x1" becomes "0 0x0 0x1", and "7 0x7ffc10 0x2 0x64" becomes "7 0x2
  // 0x64".
  return number == "0" ? number + " " + a1 + " " + a3 : number + " " + a2 + " " + a3;
}

long long PtyProcess::InputTaken() const {
  std::istringstream in(ProcFile(pid_, "io"));
  std::string name;
  long long value = 0;
  while (in >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

std::size_t PtyProcess::InputPending() const {
  int pending = 0;
  if (ioctl(slave_, TIOCINQ, &pending) != 0) return 0;
  return static_cast<std::size_t>(pending);
}

// Five repeats mean six equal looks in a row; a different or running look starts the count over. A
// A B B B B B B settles on B at the eighth look.
std::string PtyProcess::LearnIdle() {
  std::string last;
  int same = 0;
  for (int look = 0; look < 4000 && same < 5; ++look) {
    Pump(1);
    std::string now = BlockedCall();
    same = (!now.empty() && now == last) ? same + 1 : 0;
    last = now;
  }
  return same >= 5 ? last : std::string();
}

bool PtyProcess::WaitIdle(const std::string& idle, long long takenBefore, std::size_t sent,
                          int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // With takenBefore 1200 and 3 bytes sent, the count must reach 1203. Without this, a look before
  // the program wakes would find it still in its old wait and pass too early.
  const long long wanted = takenBefore + static_cast<long long>(sent);
  while (Clock::now() < deadline) {
    Pump(0);
    if (ReapNoHang()) return false;
    // The pump comes last, to catch output written since the one above; if any arrives, the loop
    // goes round again.
    if (BlockedCall() == idle && InputTaken() >= wanted && InputPending() == 0 && Pump(0) == 0) {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// Compares field by field, since a memcmp of the whole struct would also compare padding.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

double MsSince(PtyProcess::Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(PtyProcess::Clock::now() - start).count();
}
