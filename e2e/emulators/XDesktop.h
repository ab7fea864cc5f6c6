#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A virtual X display of its own (Xvfb) with processes started on it, real key events typed
// with xdotool and screenshots taken with ImageMagick's import. Every process started here is
// ended when the desktop goes, whatever the test's outcome. Every wait is bounded.

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A started process and its process group; ended (TERM, then KILL) when destroyed.
class Process {
 public:
  // Starts argv with NAME=VALUE entries over the current environment; throws
  // std::runtime_error when it cannot fork.
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::string& outputFile);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // The exit status once it ended within limit; nothing otherwise.
  std::optional<int> Wait(milliseconds limit);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs argv to its end within limit; gives its standard output, or nothing when it failed
// or took longer.
std::optional<std::string> RunCommand(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment,
                                      milliseconds limit = milliseconds(10000));

// An RGB picture, as read from a PPM file.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  std::uint32_t At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
  friend bool operator==(const Image&, const Image&) = default;
};

// A rectangle of pixels, right and bottom edges excluded.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// Whether two colours differ by at most tolerance in each channel.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance);

// The pixels of area that are near colour.
int CountColour(const Image& image, const Box& area, std::uint32_t colour, int tolerance = 6);

// The smallest box around every pixel outside ignored where a and b differ (same size);
// empty when none.
Box Difference(const Image& a, const Image& b, const Box& ignored = {});

// Writes the image as a PNG (through ImageMagick), for a failed test to leave behind.
void SaveImage(const Image& image, const std::string& path);

class XDesktop {
 public:
  // Starts Xvfb on a free display from first to last, waiting for one to come free; throws
  // std::runtime_error at once when Xvfb is not installed, and when no display starts within
  // two minutes. directory is the test's own scratch directory.
  XDesktop(const std::string& directory, int first, int last);
  ~XDesktop();

  const std::string& Display() const { return display_; }
  const std::string& Directory() const { return directory_; }
  // DISPLAY, HOME and the XDG directories pointing at the desktop and its directory.
  std::vector<std::string> Environment() const;

  // Starts a process on the display; the desktop ends it. Its output goes to a log file.
  Process& Start(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                 const std::string& logName);

  // A D-Bus session bus for programs that need one: gives its NAME=VALUE entries.
  std::vector<std::string> StartSessionBus();

  // The largest visible window of the process, once it is mapped; 0 after limit.
  unsigned long WaitWindow(pid_t pid, milliseconds limit);
  // The window's size in pixels.
  std::optional<std::pair<int, int>> WindowSize(unsigned long window);
  bool Focus(unsigned long window);
  bool Resize(unsigned long window, int width, int height);

  // Types keys (xdotool key names: "a", "Return", "alt+n") into the focused window.
  bool Key(const std::string& keys);

  // The whole screen; nothing when import fails.
  std::optional<Image> Shot();

  // Takes shots until one satisfies test, within limit; gives the last shot taken.
  std::optional<Image> WaitShot(const std::function<bool(const Image&)>& test, milliseconds limit);

 private:
  std::string directory_;
  std::string display_;
  pid_t serverPid_ = -1;
  std::vector<std::unique_ptr<Process>> processes_;
  pid_t busPid_ = -1;
};

// Waits until condition holds, looking every few milliseconds, within limit.
bool WaitUntil(const std::function<bool()>& condition, milliseconds limit);

// The whole text of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
