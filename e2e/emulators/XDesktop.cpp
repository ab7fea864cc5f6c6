/*
 * Starts programs in process groups of their own and builds a private Xvfb desktop on them, then
 * drives and photographs it through command-line tools. Spawn forks for the long-lived Process,
 * for RunCommand and for the X server; the window, key and screenshot calls each run a tool
 * through RunCommand and parse what it prints or writes. Waiting mostly goes through WaitUntil,
 * which polls a condition up to a deadline. The desktop owns its processes and must outlive the
 * references Start returns; its destructor ends them before the server they draw on.
 */
#include "e2e/emulators/XDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/Programs.h"

namespace {

// Execs argv in a fresh process group with the environment entries added; output to fd.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment, int outFd, int keepFd) {
  setpgid(0, 0);
  // A blocked-signal mask survives exec, so a mask inherited from the test would keep SIGTERM from
  // ending the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // putenv stores the pointer itself, not a copy; the strings stay alive in this process's memory
  // until exec replaces it. A later entry of the same name replaces an earlier one.
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  const int nullFd = open("/dev/null", O_RDONLY);
  dup2(nullFd, STDIN_FILENO);
  if (outFd >= 0) {
    dup2(outFd, STDOUT_FILENO);
    dup2(outFd, STDERR_FILENO);
  }
  // Runs after the dup2 calls, so outFd itself can go too. Descriptors the test opened without
  // close-on-exec would otherwise leak into the program and could hold a pipe open.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keepFd) close(fd);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from the
  // parent, which would otherwise run or be written twice.
  _exit(127);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            int outFd, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) ExecChild(argv, environment, outFd, keepFd);
  // Parent and child both set the group, since either may run first after fork; once Spawn
  // returns, kill(-pid) can already reach the group.
  setpgid(pid, pid);
  return pid;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Processes

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& outputFile) {
  // When the file can't be opened, out is -1 and the program writes to the test's own output
  // instead.
  const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = Spawn(argv, environment, out);
  if (out >= 0) close(out);
}

// Ends the process's group while its leader still runs, so the group id is still its own.
Process::~Process() {
  if (!Running()) return;
  kill(-pid_, SIGTERM);
  if (!Wait(milliseconds(3000))) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Asking also reaps: the first call that finds the process ended stores its status and sets
// reaped_. From then on waitpid isn't called again, as the system may give the pid to another
// process.
bool Process::Running() {
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

// Gives the raw waitpid status, to be read with WIFEXITED and its kin: on Linux an exit code of 1
// arrives as 256.
std::optional<int> Process::Wait(milliseconds limit) {
  WaitUntil([this] { return !Running(); }, limit);
  if (!reaped_) return std::nullopt;
  return status_;
}

// The returned text holds standard error as well, since ExecChild points both streams at the pipe.
std::optional<std::string> RunCommand(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment,
                                      milliseconds limit) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = Spawn(argv, environment, pipeFds[1]);
  // While this copy of the write end stays open, read would never report the end of the output.
  close(pipeFds[1]);
  std::string out;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd readable{pipeFds[0], POLLIN, 0};
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  // The output may end before the process does, so what is left of the limit plus 100 ms goes to
  // reaping it. If output ended 200 ms into a 10000 ms limit, that is about 9900 ms; with the
  // deadline passed it is just the 100.
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                               std::chrono::duration_cast<milliseconds>(
                                   std::max(deadline - Clock::now(), Clock::duration(0))) +
                                   milliseconds(100));
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  // A program that couldn't be executed ends with 127 and so gives nothing here, like any other
  // failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool WaitUntil(const std::function<bool()>& condition, milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so even a zero limit gets one look. A slow condition isn't
    // interrupted and can overrun the limit.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------------------
// Pictures

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  // Goes through blue, green and red; bits above 24 are ignored. With tolerance 6, 0xFF5500 and
  // 0xFA5500 are near, as red differs by 5.
  for (int shift = 0; shift <= 16; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF);
    const int y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

int CountColour(const Image& image, const Box& area, std::uint32_t colour, int tolerance) {
  int count = 0;
  // Clamping to the image lets area reach past the edges without At reading outside rgb.
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, image.height); ++y) {
    for (int x = std::max(area.left, 0); x < std::min(area.right, image.width); ++x) {
      if (Near(image.At(x, y), colour, tolerance)) ++count;
    }
  }
  return count;
}

Box Difference(const Image& a, const Image& b, const Box& ignored) {
  // Starts inside out so that the first difference sets all four edges: a lone one at (10, 20)
  // gives {10, 20, 11, 21}.
  Box bounds{a.width, a.height, 0, 0};
  for (int y = 0; y < std::min(a.height, b.height); ++y) {
    for (int x = 0; x < std::min(a.width, b.width); ++x) {
      if (a.At(x, y) == b.At(x, y)) continue;
      if (x >= ignored.left && x < ignored.right && y >= ignored.top && y < ignored.bottom) {
        continue;
      }
      bounds.left = std::min(bounds.left, x);
      bounds.top = std::min(bounds.top, y);
      bounds.right = std::max(bounds.right, x + 1);
      bounds.bottom = std::max(bounds.bottom, y + 1);
    }
  }
  // With no difference the box is still inside out, so it is replaced by an all-zero one.
  return bounds.Empty() ? Box{} : bounds;
}

namespace {

// Reads a binary PPM (P6, 8 bits a channel).
std::optional<Image> ReadPpm(const std::string& data) {
  std::istringstream in(data);
  std::string magic;
  int maxValue = 0;
  Image image;
  if (!(in >> magic >> image.width >> image.height >> maxValue) || magic != "P6" ||
      maxValue != 255) {
    return std::nullopt;
  }
  // Exactly one whitespace byte parts the header from the pixels. Skipping more would eat pixel
  // bytes that happen to equal a space or line end.
  in.get();
  const std::size_t size =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
  const std::size_t at = static_cast<std::size_t>(in.tellg());
  if (data.size() < at + size) return std::nullopt;
  image.rgb.assign(data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + size));
  return image;
}

}  // namespace

void SaveImage(const Image& image, const std::string& path) {
  // The inner block closes the stream, so the whole file is on disk before convert reads it.
  const std::string ppm = path + ".ppm";
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.rgb.data()),
              static_cast<std::streamsize>(image.rgb.size()));
  }
  RunCommand({"convert", ppm, path}, {});
  unlink(ppm.c_str());
}

// ---------------------------------------------------------------------------------------
// The desktop

// Tries the displays from a point that differs between processes, so tests started together
// seldom ask for the same one. A server that could not take every listening socket (another
// server on the display is still going away) is given up: the other's exit would remove the
// socket file it made.
XDesktop::XDesktop(const std::string& directory, int first, int last) : directory_(directory) {
  // The wait below is for displays other runs hold, not for a server that is not there.
  if (FindProgram("Xvfb").empty()) throw std::runtime_error("Xvfb is not installed");
  const int count = last - first + 1;
  // With displays 90 to 99 and pid 1234, start is 4: the tries go 94 to 99, then 90 to 93. last
  // must not be below first, as count is the divisor.
  const int start = static_cast<int>(getpid() % count);
  // Every display may be in use for a while (other test runs take them too): go round again
  // until one is free or two minutes have passed.
  const Clock::time_point giveUp = Clock::now() + milliseconds(120000);
  for (int attempt = 0; display_.empty() && Clock::now() < giveUp; ++attempt) {
    if (attempt > 0 && attempt % count == 0) std::this_thread::sleep_for(milliseconds(500));
    const int number = first + (start + attempt) % count;
    // Xvfb writes the display number to the descriptor once it takes connections, and ends
    // at once when another server holds the display.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string log = directory_ + "/xvfb.log";
    // Truncated for each try, so the search for "failed" below sees only this server's messages.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string name = ":" + std::to_string(number);
    // Both steps are needed for the descriptor to reach Xvfb: close-on-exec is cleared here, and
    // keepFd spares it from ExecChild's closing loop.
    fcntl(ready[1], F_SETFD, 0);
    // -noreset: the display stays as it is between clients.
    const pid_t pid = Spawn({"Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                             "-noreset", "-displayfd", std::to_string(ready[1])},
                            {}, out, ready[1]);
    // With the parent's copy closed, a server that dies makes read return 0 and the loop stops
    // early instead of running out its 15 seconds.
    close(ready[1]);
    if (out >= 0) close(out);
    // The number and its line end come in two writes: the server ends if the second finds
    // the pipe closed, so read up to the line end.
    std::string reply;
    const Clock::time_point deadline = Clock::now() + milliseconds(15000);
    while (reply.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd readable{ready[0], POLLIN, 0};
      char buffer[16];
      if (poll(&readable, 1, 1000) <= 0) continue;
      const ssize_t n = read(ready[0], buffer, sizeof buffer);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    close(ready[0]);
    const bool up = reply.find('\n') != std::string::npos;
    if (up && ReadFile(log).find("failed") == std::string::npos) {
      display_ = name;
      serverPid_ = pid;
    } else {
      // The child hasn't been reaped yet, so its pid can't have passed to another process even if
      // it already ended.
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (display_.empty()) throw std::runtime_error("no X display could be started");
}

XDesktop::~XDesktop() {
  // Clients go first, while their display still exists; each Process destructor may take up to 3
  // seconds before it kills.
  processes_.clear();
  // The bus is started by dbus-launch, not by Spawn, so it is signalled but not waited for.
  if (busPid_ > 0) kill(busPid_, SIGTERM);
  kill(-serverPid_, SIGTERM);
  if (!WaitUntil([this] { return waitpid(serverPid_, nullptr, WNOHANG) == serverPid_; },
                 milliseconds(5000))) {
    kill(-serverPid_, SIGKILL);
    waitpid(serverPid_, nullptr, 0);
  }
}

std::vector<std::string> XDesktop::Environment() const {
  return {"DISPLAY=" + display_,
          "HOME=" + directory_,
          "XDG_CONFIG_HOME=" + directory_ + "/config",
          "XDG_CACHE_HOME=" + directory_ + "/cache",
          "XDG_DATA_HOME=" + directory_ + "/data",
          "XDG_RUNTIME_DIR=" + directory_,
          "LANG=C.UTF-8",
          "LC_ALL=C.UTF-8"};
}

Process& XDesktop::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra, const std::string& logName) {
  std::vector<std::string> environment = Environment();
  // Extras come last, so they override the desktop's own entries of the same name.
  environment.insert(environment.end(), extra.begin(), extra.end());
  // Held by pointer, so the reference returned stays valid when the vector grows. Reusing a
  // logName truncates the earlier log.
  processes_.push_back(
      std::make_unique<Process>(argv, environment, directory_ + "/" + logName + ".log"));
  return *processes_.back();
}

std::vector<std::string> XDesktop::StartSessionBus() {
  const std::optional<std::string> out = RunCommand({"dbus-launch", "--sh-syntax"}, Environment());
  if (!out) return {};
  std::vector<std::string> entries;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines like DBUS_SESSION_BUS_ADDRESS='unix:path=...'; and DBUS_SESSION_BUS_PID=123;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Split at the first '=', so an address with more of them stays whole. Both quotes and the
    // semicolon are then stripped: 'unix:path=/tmp/x'; becomes unix:path=/tmp/x.
    std::string name = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == ';' || value.back() == '\'')) value.pop_back();
    if (!value.empty() && value.front() == '\'') value.erase(0, 1);
    if (name == "DBUS_SESSION_BUS_PID") busPid_ = std::atoi(value.c_str());
    entries.push_back(name + "=" + value);
  }
  return entries;
}

unsigned long XDesktop::WaitWindow(pid_t pid, milliseconds limit) {
  unsigned long best = 0;
  // Each round searches afresh, since windows may appear late. A window that vanishes before its
  // size is read is passed over, and a failed search counts as not there yet.
  WaitUntil(
      [&] {
        const std::optional<std::string> out = RunCommand(
            {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, Environment());
        if (!out) return false;
        std::istringstream ids(*out);
        long largest = 0;
        for (unsigned long id = 0; ids >> id;) {
          const auto size = WindowSize(id);
          // Widened before multiplying so a large area can't overflow int. An 800 by 600 window
          // (480000) wins over a 10 by 10 helper (100).
          if (size && static_cast<long>(size->first) * size->second > largest) {
            largest = static_cast<long>(size->first) * size->second;
            best = id;
          }
        }
        return best != 0;
      },
      limit);
  return best;
}

std::optional<std::pair<int, int>> XDesktop::WindowSize(unsigned long window) {
  const std::optional<std::string> out = RunCommand(
      {"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}, Environment());
  if (!out) return std::nullopt;
  int width = 0, height = 0;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 is a prefix test; the offset skips the name, so "WIDTH=640" gives 640.
    if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
    if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
  }
  if (width == 0 || height == 0) return std::nullopt;
  return std::make_pair(width, height);
}

bool XDesktop::Focus(unsigned long window) {
  return RunCommand({"xdotool", "windowfocus", "--sync", std::to_string(window)}, Environment())
      .has_value();
}

// Success means xdotool accepted the request; without --sync the window may not have its new size
// yet.
bool XDesktop::Resize(unsigned long window, int width, int height) {
  return RunCommand({"xdotool", "windowsize", std::to_string(window), std::to_string(width),
                     std::to_string(height)},
                    Environment())
      .has_value();
}

bool XDesktop::Key(const std::string& keys) {
  // No window is named, so the keys go to whichever one has the focus; call Focus first.
  return RunCommand({"xdotool", "key", keys}, Environment()).has_value();
}

std::optional<Image> XDesktop::Shot() {
  const std::string path = directory_ + "/shot.ppm";
  // The ppm: prefix and 8-bit depth give the P6 file with maximum 255 that ReadPpm requires. Each
  // shot overwrites the one before.
  if (!RunCommand({"import", "-window", "root", "-depth", "8", "ppm:" + path}, Environment())) {
    return std::nullopt;
  }
  return ReadPpm(ReadFile(path));
}

std::optional<Image> XDesktop::WaitShot(const std::function<bool(const Image&)>& test,
                                        milliseconds limit) {
  std::optional<Image> last;
  WaitUntil(
      [&] {
        // Kept even when test refuses it, so a caller can save the picture after a timeout. A
        // returned image therefore doesn't prove that test held, and the result is empty when the
        // last shot failed.
        last = Shot();
        return last && test(*last);
      },
      limit);
  return last;
}
