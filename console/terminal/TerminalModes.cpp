#include "console/terminal/TerminalModes.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

namespace {

// ---- The record ---------------------------------------------------------------------------

constexpr std::string_view kLeaveFront = "\x18";
constexpr std::string_view kToLastRow = "\x1b[25;1H";
constexpr std::string_view kLeaveBack = "\x1b[0m\x1b[?25h";
constexpr std::string_view kLeaveColours = kLeaveBack.substr(0, 4);  // CSI 0 m alone
constexpr std::size_t kModeBytes = 192;  // room for the added modes' bytes, each way
static_assert(kModeBytes + kLeaveFront.size() + kToLastRow.size() + kLeaveBack.size() <=
              kMaxTerminalModeBytes);

// A run of bytes in a fixed buffer, so nothing is allocated and a handler reads it as is.
struct Bytes {
  std::array<char, kModeBytes + kLeaveFront.size() + kToLastRow.size() + kLeaveBack.size()> chars{};
  std::size_t size = 0;

  std::string_view View() const { return {chars.data(), size}; }
  void Append(std::string_view bytes) {
    bytes.copy(chars.data() + size, bytes.size());
    size += bytes.size();
  }
};

termios gFound{};
termios gRaw{};
int gModesFd = -1;      // the descriptor the modes were read from, and are set through
int gOwnFd = -1;        // the record's own, non-blocking descriptor of the same terminal
int gErrorFd = -1;      // where standard error goes while raw mode is on, if kept off
int gTermErrorFd = -1;  // standard error as found, on the terminal
volatile std::sig_atomic_t gRawOn = 0;
volatile std::sig_atomic_t gEnterDue = 0;
volatile std::sig_atomic_t gResumeDue = 0;  // raw mode put off while in the background
bool gEnteredOnce = false;
bool gShowCursor = true;

Bytes gEnter;     // the added modes' enter bytes, in the order added
Bytes gLeaves;    // the added modes' leave bytes, the last added first
Bytes gLeaveEnd;  // the whole way out of the program's own end
Bytes gLeaveSig;  // the whole way out of a signal or a suspension

// ---- Ways out on other threads ---------------------------------------------------------------
// The record belongs to the thread that started it, the program's own; a way out may also begin
// on another thread (a library's fault or its own _exit on the sound thread). The two must not
// cross: once such a way out has begun, the program's thread changes nothing more in the
// terminal, and the way out first waits for a write or a mode change already under way there
// to end, so that the leave bytes come last. seq_cst on both sides: each announces itself, then
// looks at the other.
constinit thread_local bool tRecordThread = false;
std::atomic<int> gRecordThreadBusy{0};  // changes under way on the record's thread
std::atomic<bool> gLeavingElsewhere{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The record's thread, once another thread has begun to give the terminal back: it waits for
// that way out to end the process, and ends it itself should that not come within a second.
[[noreturn]] void AwaitTheWayOutElsewhere() {
  for (int tick = 0; tick < 100; ++tick) {
    timespec tenth{0, 10000000L};
    nanosleep(&tenth, nullptr);
  }
  EndProcess(1);
}

// A child made by fork is not the program: it never gives the program's terminal back.
bool gForkWatched = false;
void ForgetTheTerminalInChild() {
  gRawOn = 0;
  gEnterDue = 0;
  gResumeDue = 0;
}

// Makes both ways out from the leave bytes of the added modes.
void PrepareLeaveBytes() {
  gLeaveEnd.size = 0;
  gLeaveEnd.Append(kLeaveFront);
  gLeaveEnd.Append(gLeaves.View());
  gLeaveEnd.Append(gShowCursor ? kLeaveBack : kLeaveColours);
  gLeaveSig.size = 0;
  gLeaveSig.Append(kLeaveFront);
  gLeaveSig.Append(kToLastRow);
  gLeaveSig.Append(gLeaves.View());
  gLeaveSig.Append(gShowCursor ? kLeaveBack : kLeaveColours);
}

// The descriptor moved above the standard streams (closing the one given), so that nothing
// put on standard error later can take its place; -1 and errno on failure.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int savedErrno = errno;
  close(fd);
  errno = savedErrno;
  return moved;
}

// The program's session and process group. After exec only the program itself could change
// either, and it never does, so each is asked of the system once. The group is read by the
// signal handlers too, hence atomic; both are known before any handler is set.
std::atomic<pid_t> gSession{0};
std::atomic<pid_t> gProcessGroup{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// The value kept in known, asked of the system by ask at the first call.
pid_t AskedOnce(std::atomic<pid_t>& known, pid_t (*ask)()) {
  pid_t value = known.load(std::memory_order_relaxed);
  if (value == 0) {
    value = ask();
    known.store(value, std::memory_order_relaxed);
  }
  return value;
}

// Whether controlling, a descriptor of /dev/tty, stands for the terminal on fd. Where the
// system can say which device controlling is, the same device as fd's settles it; else both
// must be the controlling terminal of the program's session, since only one terminal can be.
bool SameTerminal(int controlling, int fd) {
#ifdef TIOCGDEV
  unsigned int device = 0;
  struct stat terminal {};
  if (ioctl(controlling, TIOCGDEV, &device) == 0 && fstat(fd, &terminal) == 0) {
    return static_cast<dev_t>(device) == terminal.st_rdev;
  }
#endif
  return IsControllingTerminal(fd) && IsControllingTerminal(controlling);
}

// Opens the terminal on fd a second time, for reading and writing without blocking: a
// descriptor of its own, so the flag does not reach the shell, which shares the program's
// standard streams. /dev/tty first, which needs no permission on the device itself (after
// su or setpriv to another user, say), when fd is the controlling terminal; else the device
// by its name. The descriptor is never one of the standard streams.
int OpenOwnDescriptor(int fd) {
  constexpr int kFlags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int controlling = open("/dev/tty", kFlags);
  if (controlling >= 0) {
    if (SameTerminal(controlling, fd)) return AboveStandardStreams(controlling);
    close(controlling);
  }
  std::array<char, PATH_MAX> path{};
  if (ttyname_r(fd, path.data(), path.size()) != 0) {
    errno = ENOTTY;
    return -1;
  }
  return AboveStandardStreams(open(path.data(), kFlags));
}

}  // namespace

// ---- Modes --------------------------------------------------------------------------------

termios MakeRawMode(const termios& found) {
  termios raw = found;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | INPCK);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

const char* SaveTerminalModes(int fd) {
  termios found{};
  if (tcgetattr(fd, &found) != 0) return "cannot read the terminal's modes";
  return SaveTerminalModes(fd, found);
}

const char* SaveTerminalModes(int fd, const termios& found) {
  const int own = OpenOwnDescriptor(fd);
  if (own < 0) return "cannot open the terminal";
  if (!gForkWatched) gForkWatched = pthread_atfork(nullptr, nullptr, ForgetTheTerminalInChild) == 0;
  tRecordThread = true;
  if (gOwnFd >= 0) close(gOwnFd);
  gFound = found;
  gRaw = MakeRawMode(found);
  gModesFd = fd;
  gOwnFd = own;
  gRawOn = 0;
  gEnterDue = 0;
  gResumeDue = 0;
  gEnteredOnce = false;
  gEnter.size = 0;
  gLeaves.size = 0;
  gShowCursor = true;
  PrepareLeaveBytes();
  for (int* kept : {&gErrorFd, &gTermErrorFd}) {
    if (*kept >= 0) close(*kept);
    *kept = -1;
  }
  return nullptr;
}

const char* OpenLog(const char* path, int& fd) {
  if (path == nullptr || path[0] == '\0') {
    // The null device never blocks, so it needs none of the checks of a named log.
    fd = open("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? "cannot open /dev/null" : nullptr;
  }
  fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int savedErrno = errno;
    struct stat fifo {};
    if (savedErrno == ENXIO && stat(path, &fifo) == 0 && S_ISFIFO(fifo.st_mode)) {
      errno = 0;
      return "PERCENT_LOG names is a FIFO that nothing reads";
    }
    errno = savedErrno;
    return "cannot open PERCENT_LOG names";
  }
  struct stat log {};
  if (fstat(fd, &log) != 0) {
    const int savedErrno = errno;
    close(fd);
    fd = -1;
    errno = savedErrno;
    return "cannot open PERCENT_LOG names";
  }
  // The null device, a file or a FIFO that is read; a FIFO keeps writing without blocking, so
  // a slow reader drops diagnostics instead of holding the program.
  struct stat null {};
  const bool isNull = S_ISCHR(log.st_mode) && stat("/dev/null", &null) == 0 &&
                      S_ISCHR(null.st_mode) && null.st_rdev == log.st_rdev;
  if (S_ISREG(log.st_mode) || S_ISFIFO(log.st_mode) || isNull) {
    if (!S_ISFIFO(log.st_mode)) fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return nullptr;
  }
  close(fd);
  fd = -1;
  errno = 0;
  return "PERCENT_LOG names is a device, not a file or a FIFO";
}

const char* KeepStandardErrorIn(int target) {
  const int found = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (found < 0) {
    const int savedErrno = errno;
    close(target);
    errno = savedErrno;
    return "cannot keep standard error";
  }
  if (gErrorFd >= 0) close(gErrorFd);
  if (gTermErrorFd >= 0) close(gTermErrorFd);
  gErrorFd = AboveStandardStreams(target);
  gTermErrorFd = found;
  if (gRawOn != 0 && gErrorFd >= 0) dup2(gErrorFd, STDERR_FILENO);
  return nullptr;
}

bool StandardErrorKept() {
  return gErrorFd >= 0;
}

const termios& SavedTerminalModes() {
  return gFound;
}

int TerminalFd() {
  return gOwnFd;
}

bool AddTerminalMode(std::string_view enter, std::string_view leave) {
  if (gEnteredOnce || gEnter.size + enter.size() > kModeBytes ||
      gLeaves.size + leave.size() > kModeBytes) {
    return false;
  }
  gEnter.Append(enter);
  Bytes leaves;
  leaves.Append(leave);
  leaves.Append(gLeaves.View());
  gLeaves = leaves;
  PrepareLeaveBytes();
  return true;
}

bool AddTerminalLeave(std::string_view leave) {
  if (gLeaves.size + leave.size() > kModeBytes) return false;
  sigset_t all;
  sigset_t held;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &held);
  Bytes leaves;
  leaves.Append(leave);
  leaves.Append(gLeaves.View());
  gLeaves = leaves;
  PrepareLeaveBytes();
  pthread_sigmask(SIG_SETMASK, &held, nullptr);
  return true;
}

void ShowCursorOnLeave(bool on) {
  if (gEnteredOnce) return;
  gShowCursor = on;
  PrepareLeaveBytes();
}

std::string_view TerminalLeaveBytes(WayOut way) {
  return way == WayOut::kSignal ? gLeaveSig.View() : gLeaveEnd.View();
}

bool EnterRawMode() {
  if (gModesFd < 0) return false;
  // In the background the terminal belongs to another job: the modes wait for the program's
  // return to the foreground (see RawModeDue).
  if (InBackground(gModesFd)) {
    gResumeDue = 1;
    return false;
  }
  gResumeDue = 0;
  const TerminalHold hold;
  while (tcsetattr(gModesFd, TCSANOW, &gRaw) != 0) {
    if (errno != EINTR) return false;
  }
  if (gErrorFd >= 0) dup2(gErrorFd, STDERR_FILENO);
  gEnteredOnce = true;
  // Raw already: the modes set again after a stop the program did not see. The terminal
  // still has the enter bytes' modes, and sending them again would save the program's own
  // settings as the terminal's.
  if (gRawOn == 0) gEnterDue = 1;
  gRawOn = 1;
  return true;
}

bool RawModeDue() {
  return gResumeDue != 0;
}

bool InBackground(int fd) {
  const int savedErrno = errno;
  const pid_t foreground = tcgetpgrp(fd);
  errno = savedErrno;
  return foreground > 0 && foreground != OwnProcessGroup();
}

bool IsControllingTerminal(int fd) {
  const pid_t session = OwnSession();
  if (session >= 0 && tcgetsid(fd) == session) return true;
  const int savedErrno = errno;
  const bool controlling = tcgetpgrp(fd) >= 0;
  errno = savedErrno;
  return controlling;
}

pid_t OwnSession() {
  return AskedOnce(gSession, [] { return getsid(0); });
}

pid_t OwnProcessGroup() {
  return AskedOnce(gProcessGroup, getpgrp);
}

bool RawModeOn() {
  return gRawOn != 0;
}

std::string_view TakeEnterBytes() {
  if (gEnterDue == 0) return {};
  gEnterDue = 0;
  return gEnter.View();
}

// ---- The way out --------------------------------------------------------------------------

TerminalHold::TerminalHold() {
  if (!tRecordThread) return;
  gRecordThreadBusy.fetch_add(1);
  if (gLeavingElsewhere.load()) AwaitTheWayOutElsewhere();
}

TerminalHold::~TerminalHold() {
  if (tRecordThread) gRecordThreadBusy.fetch_sub(1);
}

void EndProcess(int status) {
#if defined(__linux__) && defined(SYS_exit_group)
  for (;;) syscall(SYS_exit_group, status);
#else
  _exit(status);
#endif
}

void LeaveTerminal(WayOut way, bool leaveBytesSent) {
  if (!tRecordThread) {
    gLeavingElsewhere.store(true);
    // The program's thread never blocks while it holds the terminal (its descriptor does not),
    // so the wait is short; it is bounded all the same.
    for (int spin = 0; spin < 100000 && gRecordThreadBusy.load() != 0; ++spin) sched_yield();
  }
  const TerminalHold hold;
  if (way == WayOut::kProgramEnd) gResumeDue = 0;
  if (gRawOn == 0) return;
  gRawOn = 0;
  gEnterDue = 0;
  const int savedErrno = errno;
  while (tcsetattr(gModesFd, TCSANOW, &gFound) != 0 && errno == EINTR) {
  }
  if (gTermErrorFd >= 0) dup2(gTermErrorFd, STDERR_FILENO);
  const std::string_view bytes = TerminalLeaveBytes(way);
  std::size_t done = leaveBytesSent ? bytes.size() : 0;
  while (done < bytes.size()) {
    const ssize_t n = write(gOwnFd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // no room (EAGAIN), or the terminal is gone: give up rather than wait
    }
  }
  errno = savedErrno;
}
