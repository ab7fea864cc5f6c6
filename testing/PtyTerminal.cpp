#include "testing/PtyTerminal.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// ---- Reading the emulator back ----------------------------------------------------------

namespace {

using namespace std::chrono_literals;

// The 16 PC text colours as the usual VGA palette gives them, for colours sent as RGB.
constexpr std::array<std::uint32_t, 16> kPcPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The PC colour number of a colour the emulator holds: ANSI indices 0 to 15 map by the
// swap of red and blue; anything else is matched to the nearest PC colour.
int PcColour(const VTermScreen* screen, VTermColor colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
    const int ansi = colour.indexed.idx;
    return (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi >> 2) & 1);
  }
  vterm_screen_convert_color_to_rgb(screen, &colour);
  int best = 0;
  long bestDistance = -1;
  for (std::size_t i = 0; i < kPcPalette.size(); ++i) {
    const long dr = static_cast<long>((kPcPalette[i] >> 16) & 0xFF) - colour.rgb.red;
    const long dg = static_cast<long>((kPcPalette[i] >> 8) & 0xFF) - colour.rgb.green;
    const long db = static_cast<long>(kPcPalette[i] & 0xFF) - colour.rgb.blue;
    const long distance = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || distance < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = distance;
    }
  }
  return best;
}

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

// Writes all bytes; on a descriptor that would block, waits a bounded while for room.
void WriteAllTo(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, 1000) <= 0) return;
      continue;
    }
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

bool ReadAllFrom(int fd, void* bytes, std::size_t count) {
  auto* at = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t n = read(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// The environment of the program: the defaults, then the options over them.
std::vector<std::string> Environment(const LaunchOptions& options) {
  std::vector<std::string> env = {"TERM=xterm", "LC_ALL=C.UTF-8"};
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(passed)) {
      std::string entry = passed;
      entry.append(1, '=').append(value);
      env.push_back(entry);
    }
  }
  std::vector<std::string> entries = options.environment;
  if (!options.preload.empty()) entries.push_back("LD_PRELOAD=" + options.preload);
  for (const std::string& entry : entries) {
    // NAME=VALUE replaces NAME; a NAME alone takes it out of the environment.
    const bool unset = entry.find('=') == std::string::npos;
    const std::string name = unset ? entry + "=" : entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    if (!unset) env.push_back(entry);
  }
  return env;
}

// In a fresh child: default signal actions (but those the options ignore), nothing blocked
// (but those the options block), only the terminal open, the descriptor limit of the
// options, then the program, argv[0], with its arguments.
[[noreturn]] void Exec(char* const* argv, char* const* env, int terminal,
                       const LaunchOptions& options) {
  for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
  if (options.ignoreHangup) std::signal(SIGHUP, SIG_IGN);
  for (const int signal : options.ignoredSignals) std::signal(signal, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : options.blockedSignals) sigaddset(&blocked, signal);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  dup2(terminal, STDIN_FILENO);
  dup2(terminal, STDOUT_FILENO);
  dup2(terminal, STDERR_FILENO);
  // The program gets its three streams and nothing else the test process has open: the rest
  // close as it is executed (which tells the test when that was), or at once where the
  // system cannot mark them so.
  if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    close_range(STDERR_FILENO + 1, ~0U, 0);
  }
  for (const auto& [stream, path] : options.redirectedStreams) {
    close(stream);
    if (!path.empty() && open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY, 0644) != stream) {
      _exit(127);
    }
  }
  if (options.gid >= 0 &&
      (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0)) {
    _exit(127);
  }
  if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(127);
  if (options.openFiles > 0) {
    const rlimit limit{static_cast<rlim_t>(options.openFiles),
                       static_cast<rlim_t>(options.openFiles)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  execve(argv[0], argv, env);
  _exit(127);
}

// The job-control parent: puts the program in its own process group, in the foreground
// unless the options say background, and, like a shell, takes the terminal back when it
// stops. Reports to the test on reports: 'P' and the pid, 'S' on each stop, 'E' and the wait
// status at the end; on a byte from commands, at any time, it continues the program, giving
// it the terminal first unless the byte is 'b'.
[[noreturn]] void RunJobControl(char* const* argv, char* const* env, int terminal,
                                const LaunchOptions& options, int reports, int commands) {
  std::signal(SIGTTOU, SIG_IGN);
  // The program's stops and its end arrive on a descriptor, so a command can come at any
  // time, stopped or not (the program may wait in the background without stopping).
  sigset_t childChanges;
  sigemptyset(&childChanges);
  sigaddset(&childChanges, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childChanges, nullptr);
  const int changes = signalfd(-1, &childChanges, SFD_CLOEXEC);
  if (changes < 0) _exit(126);
  std::array<int, 2> go{};
  if (pipe(go.data()) != 0) _exit(126);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    char byte = 0;
    ReadAllFrom(go[0], &byte, 1);
    Exec(argv, env, terminal, options);
  }
  setpgid(child, child);
  if (!options.background) tcsetpgrp(terminal, child);
  WriteAllTo(go[1], "g", 1);
  WriteAllTo(reports, "P", 1);
  WriteAllTo(reports, reinterpret_cast<const char*>(&child), sizeof child);
  for (;;) {
    std::array<pollfd, 2> watch = {pollfd{changes, POLLIN, 0}, pollfd{commands, POLLIN, 0}};
    if (poll(watch.data(), watch.size(), -1) < 0) {
      if (errno == EINTR) continue;
      _exit(125);
    }
    if ((watch[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      ReadAllFrom(changes, &info, sizeof info);
      int status = 0;
      while (waitpid(child, &status, WNOHANG | WUNTRACED) == child) {
        if (!WIFSTOPPED(status)) {
          WriteAllTo(reports, "E", 1);
          WriteAllTo(reports, reinterpret_cast<const char*>(&status), sizeof status);
          _exit(0);
        }
        tcsetpgrp(terminal, getpgrp());
        WriteAllTo(reports, "S", 1);
      }
    }
    if ((watch[1].revents & (POLLIN | POLLHUP)) != 0) {
      char byte = 0;
      if (!ReadAllFrom(commands, &byte, 1)) _exit(124);
      if (byte != 'b') tcsetpgrp(terminal, child);
      kill(-child, SIGCONT);
    }
  }
}

}  // namespace

// ---- The emulator's callbacks -----------------------------------------------------------

struct PtyTerminalCallbacks {
  // Answers the emulator gives to the program's queries go back to the program's input.
  static void ToProgram(const char* bytes, std::size_t count, void* user) {
    WriteAllTo(static_cast<PtyTerminal*>(user)->master_, bytes, count);
  }
  // The cursor colour commands, which the emulator leaves to its user: OSC 12 sets the
  // colour, OSC 112 gives the terminal its own back.
  static int Osc(const char* command, std::size_t size, void* user) {
    const std::string_view text(command, size);
    auto* terminal = static_cast<PtyTerminal*>(user);
    if (text == "112") {
      terminal->cursorColour_.clear();
    } else if (text == "12;?") {
      if (!terminal->cursorColourAnswer_.empty()) {
        const std::string answer = "\x1b]12;" + terminal->cursorColourAnswer_ + "\x1b\\";
        WriteAllTo(terminal->master_, answer.data(), answer.size());
      }
    } else if (text.starts_with("12;")) {
      terminal->cursorColour_ = text.substr(3);
    }
    return 1;
  }
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<PtyTerminal*>(user)->cursorVisible_ = value->boolean != 0;
    }
    return 1;
  }
};

// ---- Starting and ending ----------------------------------------------------------------

PtyTerminal::PtyTerminal(const std::string& program, const LaunchOptions& options) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  tcgetattr(slave_, &startModes_);
  cursorColourAnswer_ = options.cursorColourAnswer;
  if (options.eraseByte != 0) {
    startModes_.c_cc[VERASE] = options.eraseByte;
    tcsetattr(slave_, TCSANOW, &startModes_);
    tcgetattr(slave_, &startModes_);
  }

  vterm_ = vterm_new(options.rows, options.columns);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &PtyTerminalCallbacks::ToProgram, this);
  screen_ = vterm_obtain_screen(vterm_);
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = &PtyTerminalCallbacks::SetTermProp;
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  static VTermParserCallbacks fallbacks{};
  fallbacks.osc = &PtyTerminalCallbacks::Osc;
  vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks, this);
  vterm_screen_reset(screen_, 1);

  const std::vector<std::string> env = Environment(options);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<std::string> command{program};
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::array<int, 2> reports{-1, -1};
  std::array<int, 2> commands{-1, -1};
  if (options.jobControl &&
      (pipe2(reports.data(), O_CLOEXEC) != 0 || pipe2(commands.data(), O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  // The child's end of this pipe closes when the program is executed.
  std::array<int, 2> executing{-1, -1};
  if (!options.jobControl && pipe2(executing.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  started_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    setsid();
    if (options.controllingTerminal) ioctl(slave_, TIOCSCTTY, 0);
    if (options.jobControl) {
      fcntl(reports[1], F_SETFD, 0);
      fcntl(commands[0], F_SETFD, 0);
      RunJobControl(argv.data(), envp.data(), slave_, options, reports[1], commands[0]);
    }
    Exec(argv.data(), envp.data(), slave_, options);
  }
  executed_ = started_;
  if (!options.jobControl) {
    close(executing[1]);
    char none = 0;
    while (read(executing[0], &none, 1) < 0 && errno == EINTR) {
    }
    executed_ = Clock::now();
    close(executing[0]);
  }
  if (options.jobControl) {
    close(reports[1]);
    close(commands[0]);
    reports_ = reports[0];
    commands_ = commands[1];
    parentPid_ = pid_;
    char tag = 0;
    pid_t child = -1;
    if (ReadAllFrom(reports_, &tag, 1) && tag == 'P' &&
        ReadAllFrom(reports_, &child, sizeof child)) {
      pid_ = child;
    }
  }
}

PtyTerminal::~PtyTerminal() {
  Kill();
  for (int fd : {master_, slave_, reports_, commands_}) {
    if (fd >= 0) close(fd);
  }
  if (parentPid_ > 0) waitpid(parentPid_, nullptr, 0);
  vterm_free(vterm_);
}

void PtyTerminal::Kill() {
  if (ended_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  if (parentPid_ < 0 && waitpid(pid_, &status_, 0) == pid_) ended_ = true;
}

// Keeps what the program wrote and shows it to the emulator.
void PtyTerminal::Absorb(const char* bytes, std::size_t count) {
  bytesRead_ += count;
  reads_.emplace_back(bytesRead_, Clock::now());
  if (keepOutput_) output_.append(bytes, count);
  vterm_input_write(vterm_, bytes, count);
}

std::optional<PtyTerminal::Clock::time_point> PtyTerminal::ReadAt(std::size_t bytes) const {
  const auto read = std::find_if(reads_.begin(), reads_.end(),
                                 [&](const auto& entry) { return entry.first >= bytes; });
  if (read == reads_.end()) return std::nullopt;
  return read->second;
}

std::size_t PtyTerminal::Pump(std::chrono::milliseconds limit) {
  // A negative descriptor (a closed master, no job-control parent) is skipped by poll.
  std::array<pollfd, 2> watch = {pollfd{master_, POLLIN, 0}, pollfd{reports_, POLLIN, 0}};
  const int timeout = static_cast<int>(std::max<long long>(limit.count(), 0));
  const int ready = poll(watch.data(), watch.size(), timeout);
  if (ready < 0) return 0;
  std::size_t total = 0;
  // The program's writes reach the master through a queue the kernel empties a moment later;
  // poll does not wait for it, but a read hands it on first. So when the poll saw nothing the
  // master is read all the same, and "nothing to read" means nothing is on its way.
  if (master_ >= 0 && ((watch[0].revents & POLLIN) != 0 || ready == 0)) {
    std::array<char, 65536> bytes;
    for (;;) {
      const ssize_t n = read(master_, bytes.data(), bytes.size());
      if (n <= 0) break;
      Absorb(bytes.data(), static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
    }
  }
  if (reports_ >= 0 && (watch[1].revents & POLLIN) != 0) {
    char tag = 0;
    if (ReadAllFrom(reports_, &tag, 1)) {
      if (tag == 'S') stopped_ = true;
      if (tag == 'E' && ReadAllFrom(reports_, &status_, sizeof status_)) ended_ = true;
    }
  }
  return total;
}

// Whether the program has ended; its wait status is then in status_. Under a job-control
// parent only the parent's report tells.
bool PtyTerminal::Reap() {
  if (ended_) return true;
  if (reports_ >= 0) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return ended_;
}

std::optional<int> PtyTerminal::WaitExit(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!Reap()) {
    if (Clock::now() >= deadline) {
      Kill();
      return std::nullopt;
    }
    Pump(std::chrono::milliseconds(5));
    // Pump waits on nothing once the master is closed and there is no parent to hear from.
    if (master_ < 0 && reports_ < 0) poll(nullptr, 0, 2);
  }
  while (Pump(std::chrono::milliseconds(0)) > 0) {
  }
  return status_;
}

bool PtyTerminal::WaitStopped(std::chrono::milliseconds limit) {
  const bool done = WaitFor([this] { return stopped_; }, limit);
  while (Pump(std::chrono::milliseconds(0)) > 0) {
  }
  return done;
}

void PtyTerminal::Continue() {
  stopped_ = false;
  WriteAllTo(commands_, "c", 1);
}

void PtyTerminal::ContinueInBackground() {
  stopped_ = false;
  WriteAllTo(commands_, "b", 1);
}

void PtyTerminal::Scribble(std::string_view bytes) {
  vterm_input_write(vterm_, bytes.data(), bytes.size());
}

void PtyTerminal::HangUp() {
  if (master_ < 0) return;
  close(master_);
  master_ = -1;
}

void PtyTerminal::SuspendOutput() {
  tcflow(slave_, TCOOFF);
}

void PtyTerminal::ResumeOutput() {
  tcflow(slave_, TCOON);
}

// ---- Talking to the program -------------------------------------------------------------

bool PtyTerminal::Send(std::string_view bytes, bool readOutput) {
  auto lastProgress = Clock::now();
  while (!bytes.empty()) {
    if (master_ < 0) return false;
    pollfd watch{master_, static_cast<short>(readOutput ? POLLIN | POLLOUT : POLLOUT), 0};
    poll(&watch, 1, 20);
    if ((watch.revents & POLLIN) != 0) Pump(std::chrono::milliseconds(0));
    if ((watch.revents & POLLOUT) != 0) {
      const ssize_t written = write(master_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        lastProgress = Clock::now();
        // Every byte is in the terminal: the program may end on the last one at once, which
        // is no failure to send.
        if (bytes.empty()) break;
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      }
    }
    if ((watch.revents & (POLLHUP | POLLERR)) != 0 && (watch.revents & POLLOUT) == 0) {
      return false;
    }
    if (Reap() || Clock::now() - lastProgress > std::chrono::seconds(20)) return false;
  }
  return true;
}

void PtyTerminal::Resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  vterm_set_size(vterm_, rows, columns);
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtyTerminal::Signal(int signal) const {
  kill(pid_, signal);
}

bool PtyTerminal::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!condition()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (Pump(std::min(left, std::chrono::milliseconds(20))) == 0 && Reap()) {
      Pump(std::chrono::milliseconds(0));
      return condition();
    }
  }
  return true;
}

bool PtyTerminal::WaitForText(int column, int row, std::string_view text,
                              std::chrono::milliseconds limit) {
  const std::string wanted(text);
  return WaitFor([&] { return Text(column, row, static_cast<int>(wanted.size())) == wanted; },
                 limit);
}

// ---- The emulated screen ----------------------------------------------------------------

TerminalCell PtyTerminal::Cell(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  TerminalCell out;
  if (cell.chars[0] == 0) {
    out.text.push_back(' ');
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      AppendUtf8(out.text, cell.chars[i]);
    }
  }
  out.foreground = PcColour(screen_, cell.fg, true);
  out.background = PcColour(screen_, cell.bg, false);
  out.blink = cell.attrs.blink != 0;
  return out;
}

std::string PtyTerminal::Text(int column, int row, int length) const {
  std::string text;
  for (int i = 0; i < length; ++i) text += Cell(column + i, row).text;
  return text;
}

std::string PtyTerminal::Row(int row) const {
  int rows = 0;
  int columns = 0;
  vterm_get_size(vterm_, &rows, &columns);
  std::string text = Text(1, row, columns);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::pair<int, int> PtyTerminal::Cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return {position.col + 1, position.row + 1};
}

std::optional<termios> PtyTerminal::Modes() const {
  termios modes{};
  if (tcgetattr(slave_, &modes) != 0) return std::nullopt;
  return modes;
}

// ---- The program as the kernel sees it ----------------------------------------------------

namespace {

std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string PtyTerminal::BlockedCall() const {
  std::istringstream in(ProcFile(pid_, "syscall"));
  std::string number, a1, a2, a3;
  in >> number >> a1 >> a2 >> a3;
  if (number.empty() || number == "running") return {};
  return number == "0" ? number + " " + a1 + " " + a3 : number + " " + a2 + " " + a3;
}

long long PtyTerminal::InputTaken() const {
  // The main thread's own count: the process's sums the reads of every thread, and a sound
  // thread reading its configuration would count as keys taken.
  std::istringstream in(ProcFile(pid_, ("task/" + std::to_string(pid_) + "/io").c_str()));
  std::string name;
  long long value = 0;
  while (in >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

std::size_t PtyTerminal::InputPending() const {
  int pending = 0;
  if (ioctl(slave_, TIOCINQ, &pending) != 0) return 0;
  return static_cast<std::size_t>(pending);
}

std::string PtyTerminal::LearnIdle() {
  std::string last;
  int same = 0;
  for (int look = 0; look < 4000 && same < 5; ++look) {
    Pump(std::chrono::milliseconds(1));
    const std::string now = BlockedCall();
    same = (!now.empty() && now == last) ? same + 1 : 0;
    last = now;
  }
  return same >= 5 ? last : std::string();
}

bool PtyTerminal::WaitIdle(const std::string& idle, long long takenBefore, std::size_t sent,
                           std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  const long long wanted = takenBefore + static_cast<long long>(sent);
  while (Clock::now() < deadline) {
    Pump(std::chrono::milliseconds(0));
    if (Reap()) return false;
    // In this order: the keys taken first, then the program seen back in its wait, so the wait
    // is one it went into after taking them; then nothing of its output is left to read.
    if (InputTaken() >= wanted && InputPending() == 0 && BlockedCall() == idle &&
        Pump(std::chrono::milliseconds(0)) == 0) {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

double MsSince(PtyTerminal::Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(PtyTerminal::Clock::now() - start).count();
}

// ---- Without a terminal -----------------------------------------------------------------

std::optional<int> RunWithoutTerminal(const std::vector<std::string>& command, std::string& out,
                                      std::string& err, std::chrono::milliseconds limit) {
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::array<int, 2> outPipe{};
  std::array<int, 2> errPipe{};
  if (pipe(outPipe.data()) != 0 || pipe(errPipe.data()) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    char* const envp[] = {const_cast<char*>("TERM=xterm"), nullptr};
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  const auto deadline = PtyTerminal::Clock::now() + limit;
  std::array<pollfd, 2> watch = {pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && PtyTerminal::Clock::now() < deadline) {
    if (poll(watch.data(), watch.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < watch.size(); ++i) {
      if (watch[i].fd < 0 || (watch[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      std::array<char, 512> bytes{};
      const ssize_t n = read(watch[i].fd, bytes.data(), bytes.size());
      if (n > 0) {
        (i == 0 ? out : err).append(bytes.data(), static_cast<std::size_t>(n));
      } else {
        close(watch[i].fd);
        watch[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : watch) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  while (PtyTerminal::Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    poll(nullptr, 0, 10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}
