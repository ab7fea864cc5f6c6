// A preload library that makes system calls fail, or a signal come at the worst moment, so
// the fault tests can show what the program does then. Set by the environment:
//   PERCENT_FAIL_CALLS=name,name...   each named call fails every time, with a typical error:
//                                     sigaction (EINVAL), tcsetattr (EIO), pipe, pipe2,
//                                     eventfd, open and open64 (EMFILE); sigaction-realtime fails
//                                     sigaction for the real-time signals alone (EINVAL),
//                                     as under a debugger that keeps one for itself;
//                                     tcgetsid-wrong answers session 0 and TIOCGDEV fails ioctl
//                                     for that request (ENOSYS), as under qemu-user
//   PERCENT_BREAK_BEFORE_READ=1       the first read of a terminal is preceded by what a
//                                     Ctrl-C typed just then does: the terminal drops its
//                                     pending input and the process gets SIGINT
//   PERCENT_STDERR_AT_READ=text       every read of a terminal first writes text to standard
//                                     error, as a library's diagnostic would
//   PERCENT_SOUND_LIBRARY_ENDS=how    a sound library that ends the process on the thread that
//                                     opens it, instead of opening: quit-exit raises SIGQUIT
//                                     and then calls _exit(1) (what libpulse does out of
//                                     memory), exit calls _exit(1) alone, abort calls abort,
//                                     segv and bus raise SIGSEGV and SIGBUS (a plugin's fault);
//                                     fork-exit makes a child that ends at once with _exit(127),
//                                     as after a failed exec, then opens the library as asked;
//                                     quit-held raises SIGQUIT as quit-exit does, and then
//                                     holds the end back once the way out has written to the
//                                     terminal, until the program's own thread has written to
//                                     it as well, or sleeps (see HoldTheEndAfterTheLeave)
//   PERCENT_SOUND_LIBRARY_MARK=path   the file made once that child has ended
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Whether PERCENT_FAIL_CALLS names call.
bool Failing(const char* call) {
  const char* list = std::getenv("PERCENT_FAIL_CALLS");
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(call);
  for (const char* at = list; *at != '\0';) {
    const char* end = std::strchr(at, ',');
    const std::size_t size = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
    if (size == length && std::strncmp(at, call, length) == 0) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool breakSent = false;

// quit-held: set once the way out on the sound thread has written its leave bytes, and once the
// program's own thread has written to the terminal after that.
std::atomic<bool> leaveWritten{false};
std::atomic<bool> mainWroteAfterLeave{false};

// Whether the calling thread is the process's first, the program's own.
bool OnMainThread() {
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

// Whether the program's own thread is asleep (nanosleep, clock_nanosleep), by its line in /proc.
bool MainThreadSleeps() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(getpid()));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[32] = {};
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read next = Next<Read>("read");
  const ssize_t n = next(fd, line, sizeof line - 1);
  close(fd);
  if (n <= 0) return false;
  const long call = std::strtol(line, nullptr, 10);
  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

// quit-held, on the sound thread's write of the leave bytes (they begin with CAN): the bytes go
// out, then the end waits until the program's thread has written after them or has gone to
// sleep for good, so that a program whose thread goes on drawing shows it on the terminal.
// Bounded, so a program that does neither still ends.
void HoldTheEndAfterTheLeave() {
  leaveWritten = true;
  for (int look = 0; look < 10000 && !mainWroteAfterLeave && !MainThreadSleeps(); ++look) {
    const timespec moment{0, 1000000L};
    nanosleep(&moment, nullptr);
  }
}

// Ends the process as the library stand-in was asked to, or returns when it was not.
void EndAsASoundLibraryWould(const char* name) {
  const char* how = std::getenv("PERCENT_SOUND_LIBRARY_ENDS");
  if (how == nullptr || name == nullptr ||
      (std::strncmp(name, "libpulse", 8) != 0 && std::strncmp(name, "libasound", 9) != 0)) {
    return;
  }
  const std::string_view way = how;
  if (way == "quit-exit" || way == "quit-held") {
    raise(SIGQUIT);
    _exit(1);
  }
  if (way == "exit") _exit(1);
  if (way == "abort") std::abort();
  if (way == "segv") raise(SIGSEGV);
  if (way == "bus") raise(SIGBUS);
  if (way == "fork-exit") {
    const pid_t child = fork();
    if (child == 0) _exit(127);
    if (child > 0) waitpid(child, nullptr, 0);
    if (const char* mark = std::getenv("PERCENT_SOUND_LIBRARY_MARK")) {
      const int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (made >= 0) close(made);
    }
  }
}

}  // namespace

extern "C" {

int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  if (Failing("sigaction") ||
      (Failing("sigaction-realtime") && signal >= SIGRTMIN && signal <= SIGRTMAX)) {
    errno = EINVAL;
    return -1;
  }
  using Sigaction = int (*)(int, const struct sigaction*, struct sigaction*);
  static const Sigaction next = Next<Sigaction>("sigaction");
  return next(signal, action, previous);
}

int tcsetattr(int fd, int when, const termios* modes) {
  if (Failing("tcsetattr")) {
    errno = EIO;
    return -1;
  }
  using Tcsetattr = int (*)(int, int, const termios*);
  static const Tcsetattr next = Next<Tcsetattr>("tcsetattr");
  return next(fd, when, modes);
}

int pipe(int ends[2]) {
  if (Failing("pipe")) {
    errno = EMFILE;
    return -1;
  }
  using Pipe = int (*)(int*);
  static const Pipe next = Next<Pipe>("pipe");
  return next(ends);
}

int pipe2(int ends[2], int flags) {
  if (Failing("pipe2")) {
    errno = EMFILE;
    return -1;
  }
  using Pipe2 = int (*)(int*, int);
  static const Pipe2 next = Next<Pipe2>("pipe2");
  return next(ends, flags);
}

int eventfd(unsigned int initial, int flags) {
  if (Failing("eventfd")) {
    errno = EMFILE;
    return -1;
  }
  using EventFd = int (*)(unsigned int, int);
  static const EventFd next = Next<EventFd>("eventfd");
  return next(initial, flags);
}

pid_t tcgetsid(int fd) noexcept {
  if (Failing("tcgetsid-wrong")) return 0;
  using Tcgetsid = pid_t (*)(int);
  static const Tcgetsid next = Next<Tcgetsid>("tcgetsid");
  return next(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == TIOCGDEV && Failing("TIOCGDEV")) {
    errno = ENOSYS;
    return -1;
  }
  using Ioctl = int (*)(int, unsigned long, ...);
  static const Ioctl next = Next<Ioctl>("ioctl");
  return next(fd, request, argument);
}

// The mode argument is there only when the flags create a file.
static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

using Open = int (*)(const char*, int, ...);

// open and open64 alike: out of descriptors when "open" is to fail, else the next one.
static int OpenOrFail(Open next, const char* path, int flags, mode_t mode) {
  if (Failing("open")) {
    errno = EMFILE;
    return -1;
  }
  return next(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const Open next = Next<Open>("open");
  return OpenOrFail(next, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const Open next = Next<Open>("open64");
  return OpenOrFail(next, path, flags, mode);
}

void* dlopen(const char* name, int flags) {
  EndAsASoundLibraryWould(name);
  using Dlopen = void* (*)(const char*, int);
  static const Dlopen next = Next<Dlopen>("dlopen");
  return next(name, flags);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write next = Next<Write>("write");
  const char* how = std::getenv("PERCENT_SOUND_LIBRARY_ENDS");
  if (how == nullptr || std::strcmp(how, "quit-held") != 0 || isatty(fd) == 0) {
    return next(fd, bytes, count);
  }
  const bool leave = !OnMainThread() && count > 0 && *static_cast<const char*>(bytes) == '\x18';
  const bool afterLeave = OnMainThread() && leaveWritten;
  const ssize_t n = next(fd, bytes, count);
  if (leave) HoldTheEndAfterTheLeave();
  if (afterLeave) mainWroteAfterLeave = true;
  return n;
}

ssize_t read(int fd, void* bytes, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read next = Next<Read>("read");
  if (!breakSent && std::getenv("PERCENT_BREAK_BEFORE_READ") != nullptr && isatty(fd) != 0) {
    breakSent = true;
    tcflush(fd, TCIFLUSH);
    raise(SIGINT);
  }
  if (const char* text = std::getenv("PERCENT_STDERR_AT_READ"); text != nullptr && isatty(fd)) {
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
  }
  return next(fd, bytes, count);
}

}  // extern "C"
