// The calculator in real terminal emulators on a virtual X display, typed at with real key
// events (xdotool) and looked at in screenshots (ImageMagick), as a user meets it. Each test
// starts its own display, terminal and program; a terminal that cannot start here is skipped
// with the reason. Checks that show a known fault of the program, not yet mended, are listed
// in kKnownFaults: they must fail, and the test says so once one passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "console/terminal/KeyDecoder.h"
#include "e2e/emulators/XDesktop.h"
#include "testing/KeyRecords.h"
#include "testing/Programs.h"

namespace {

constexpr int kFirstDisplay = 70;
constexpr int kLastDisplay = 89;

// ---------------------------------------------------------------------------------------
// The terminals

struct Emulator {
  const char* name;
  // The command line that opens a window of the terminal; the shell script follows it as
  // "sh -c script", or as one word where the command takes a shell command line. "@" stands
  // for the test's directory.
  std::vector<std::string> command;
  bool scriptAsOneWord;
  std::vector<std::string> environment;  // over the desktop's own
  bool sessionBus;                       // needs a D-Bus session
  int rows;                              // the rows the program is given
  std::vector<std::string> keptKeys;     // keys the terminal keeps for itself by default
  const char* noTrueColour = nullptr;    // why 24-bit colour cannot show, if it cannot
  int statusRows = 0;  // rows of the multiplexer's own status line, below the program's
};

const Emulator kEmulators[] = {
    {"xterm", {"xterm", "-geometry", "80x25", "-e"}, false, {}, false, 25, {}},
    {"urxvt", {"urxvt", "-geometry", "80x25", "-e"}, false, {}, false, 25, {}},
    {"st", {"stterm", "-g", "80x25", "-e"}, false, {}, false, 25, {}},
    {"mlterm", {"mlterm", "-g", "80x25", "-e"}, false, {}, false, 25, {}},
    {"xfce4_terminal",
     {"xfce4-terminal", "--disable-server", "--geometry", "80x25", "-x"},
     false,
     {},
     true,
     25,
     {"F1", "F10", "alt+a"}},  // help, menu bar, and the mnemonic of its Tabs menu
    {"kitty",
     {"kitty", "-o", "initial_window_width=80c", "-o", "initial_window_height=25c"},
     false,
     {"LIBGL_ALWAYS_SOFTWARE=1"},
     false,
     25,
     {}},
    {"alacritty",
     {"alacritty", "-o", "window.dimensions.columns=80", "-o", "window.dimensions.lines=25", "-e"},
     false,
     {"LIBGL_ALWAYS_SOFTWARE=1"},
     false,
     25,
     {}},
    // The multiplexers in an xterm of its default size, 80x24, as most people run them; the
    // xterm says it has 256 colours, which they need to pass those on.
    {"tmux",
     {"xterm", "-tn", "xterm-256color", "-e", "tmux", "-f", "/dev/null", "-S", "@/tmux.socket",
      "new-session"},
     true,
     {},
     false,
     23,
     {},
     "tmux turns 24-bit colours into 256 unless told the outer terminal has them",
     1},
    {"screen",
     {"xterm", "-tn", "xterm-256color", "-e", "screen", "-c", "/dev/null"},
     false,
     {},
     false,
     24,
     {},
     "screen 4 has no 24-bit colour"},
};

// The terminal's command line that runs script.
std::vector<std::string> CommandLine(const Emulator& emulator, const std::string& script,
                                     const std::string& directory) {
  std::vector<std::string> argv;
  for (std::string word : emulator.command) {
    if (word[0] == '@') word = directory + word.substr(1);
    argv.push_back(word);
  }
  if (emulator.scriptAsOneWord) {
    argv.push_back(script);
  } else {
    argv.insert(argv.end(), {"sh", "-c", script});
  }
  return argv;
}

// ---------------------------------------------------------------------------------------
// Faults of the program these tests show and that are not mended yet: the terminal, the
// check, and why it fails.

struct KnownFault {
  const char* terminal;
  const char* check;
  const char* reason;
};

constexpr const char* kMetaNotPassedOn =
    "tmux keeps meta-sends-escape (CSI ? 1036 h) to itself and hands the program's request "
    "on to the xterm around it only with its allow-passthrough option on (off by default), "
    "so that xterm still sends Alt as a UTF-8 character";

constexpr const char* kUrxvtCursorOwnColour =
    "urxvt answers no question for its colours and has no OSC 112, so the program leaves "
    "its cursor colour alone to give it back as it was; drawn in urxvt's default "
    "foreground, black, the cursor does not show on the program's black cells";

const KnownFault kKnownFaults[] = {
    {"urxvt", "cursor at the first field (24bit)", kUrxvtCursorOwnColour},
    {"urxvt", "cursor at the first field (256)", kUrxvtCursorOwnColour},
    {"urxvt", "Ctrl-C: cursor visible", kUrxvtCursorOwnColour},
    {"urxvt", "N: cursor visible", kUrxvtCursorOwnColour},
    {"tmux", "key alt+a", kMetaNotPassedOn},
    {"tmux", "key alt+n", kMetaNotPassedOn},
    {"tmux", "key alt+x", kMetaNotPassedOn},
};

const KnownFault* FindKnownFault(const std::string& terminal, const std::string& check) {
  for (const KnownFault& fault : kKnownFaults) {
    if ((fault.terminal == terminal || std::string(fault.terminal) == "*") &&
        fault.check == check) {
      return &fault;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// The keys typed, and the PC key each must give

struct TypedKey {
  const char* name;  // xdotool's name
  PcKey pc;
};

constexpr PcKey Ch(int c) {
  return {static_cast<std::uint8_t>(c), 0};
}
constexpr PcKey Sc(int s) {
  return {0, static_cast<std::uint8_t>(s)};
}

// In an order that keeps the calculator in its first row's fields: the letters are refused
// where they are typed, and only Enter and Ctrl-J move on. Ctrl-C comes last, apart: the
// terminal driver turns it into SIGINT, so the program reads no byte for it and ends.
const TypedKey kKeys[] = {
    {"0", Ch('0')},       {"1", Ch('1')},     {"2", Ch('2')},      {"3", Ch('3')},
    {"4", Ch('4')},       {"5", Ch('5')},     {"6", Ch('6')},      {"7", Ch('7')},
    {"8", Ch('8')},       {"9", Ch('9')},     {"period", Ch('.')}, {"BackSpace", Ch(8)},
    {"a", Ch('a')},       {"n", Ch('n')},     {"y", Ch('y')},      {"z", Ch('z')},
    {"shift+n", Ch('N')}, {"Escape", Ch(27)}, {"F1", Sc(59)},      {"F2", Sc(60)},
    {"F3", Sc(61)},       {"F4", Sc(62)},     {"F5", Sc(63)},      {"F6", Sc(64)},
    {"F7", Sc(65)},       {"F8", Sc(66)},     {"F9", Sc(67)},      {"F10", Sc(68)},
    {"Up", Sc(72)},       {"Down", Sc(80)},   {"Left", Sc(75)},    {"Right", Sc(77)},
    {"Home", Sc(71)},     {"End", Sc(79)},    {"Prior", Sc(73)},   {"Next", Sc(81)},
    {"Insert", Sc(82)},   {"Delete", Sc(83)}, {"alt+a", Sc(30)},   {"alt+n", Sc(49)},
    {"alt+x", Sc(45)},    {"Return", Ch(13)}, {"ctrl+j", Ch(10)},
};

// Every key the bytes decode to, the way the program reads them: at once, then after the
// Escape wait.
std::vector<PcKey> Decode(const std::string& bytes) {
  KeyDecoder decoder;
  decoder.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  std::vector<PcKey> keys;
  while (const auto key = decoder.Next(0)) keys.push_back(*key);
  while (const auto key = decoder.Next(1000)) keys.push_back(*key);
  return keys;
}

std::string Describe(const std::vector<PcKey>& keys) {
  std::string text;
  for (const PcKey& key : keys) text += (text.empty() ? "" : " ") + FormatPcKey(key);
  return text.empty() ? "nothing" : text;
}

// ---------------------------------------------------------------------------------------
// Colours and cells on the screenshots

// The colours the program sends, as the terminal draws them: the VGA colours in the 24-bit
// tier and their nearest xterm-256 entries in the 256-colour tier.
struct Palette {
  const char* tier;
  std::uint32_t box;     // light blue, 9
  std::uint32_t label;   // light red, 12
  std::uint32_t notice;  // brown, 6
};

constexpr Palette kTrueColour = {"24bit", 0x5555FF, 0xFF5555, 0xAA5500};
constexpr Palette kXterm256 = {"256", 0x5F5FFF, 0xFF5F5F, 0xAF5F00};

// Where the cells of the 80x25 screen are in a screenshot, learnt from the double-line box:
// the centres of its top and bottom edges (rows 3 and 8) and of its sides (columns 16 and 64).
struct CellGrid {
  double left = 0, top = 0;  // the top left corner of cell (1,1)
  double width = 0, height = 0;

  Box Cell(int column, int row) const {
    const auto x = left + (column - 1) * width;
    const auto y = top + (row - 1) * height;
    return {static_cast<int>(x + 1), static_cast<int>(y + 1), static_cast<int>(x + width - 1),
            static_cast<int>(y + height - 1)};
  }
  Box Cells(int column, int row, int lastColumn, int lastRow) const {
    const Box first = Cell(column, row);
    const Box last = Cell(lastColumn, lastRow);
    return {first.left, first.top, last.right, last.bottom};
  }
};

// The centres of the first and the last run of lines (rows or columns of pixels) whose
// count reaches half the largest: the box's two edges across that direction.
std::optional<std::pair<double, double>> EdgeCentres(const std::vector<int>& counts) {
  const int most = *std::max_element(counts.begin(), counts.end());
  if (most == 0) return std::nullopt;
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
    if (counts[static_cast<std::size_t>(i)] * 2 < most) continue;
    if (!runs.empty() && runs.back().second == i - 1) {
      runs.back().second = i;
    } else {
      runs.emplace_back(i, i);
    }
  }
  if (runs.size() < 2) return std::nullopt;
  // A double line is two runs close together: take the outer strokes of each edge.
  const std::pair<int, int> first = runs.front();
  const std::pair<int, int> last = runs.back();
  const int gap = 3 * (first.second - first.first + 1) + 4;
  int firstEnd = first.second;
  for (const auto& run : runs) {
    if (run.first - firstEnd <= gap && run.first > firstEnd) firstEnd = run.second;
  }
  int lastStart = last.first;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (lastStart - run->second <= gap && run->second < lastStart) lastStart = run->first;
  }
  return std::make_pair((first.first + firstEnd) / 2.0, (lastStart + last.second) / 2.0);
}

// The colour most pixels of the area have: the terminal's background.
std::uint32_t Background(const Image& image, const Box& area) {
  std::vector<std::uint32_t> samples;
  for (int y = area.top; y < std::min(area.bottom, image.height); y += 3) {
    for (int x = area.left; x < std::min(area.right, image.width); x += 3) {
      samples.push_back(image.At(x, y));
    }
  }
  std::sort(samples.begin(), samples.end());
  std::uint32_t most = 0;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < samples.size();) {
    std::size_t j = i;
    while (j < samples.size() && samples[j] == samples[i]) ++j;
    if (j - i > longest) longest = j - i, most = samples[i];
    i = j;
  }
  return most;
}

// Whether a pixel is ink of colour on background: the colour itself, or a blend of the two
// (anti-aliased strokes) at least half of it.
bool IsInk(std::uint32_t pixel, std::uint32_t background, std::uint32_t colour) {
  double along = 0, length = 0;
  double offset[3], direction[3];
  for (int channel = 0; channel < 3; ++channel) {
    const int shift = 16 - 8 * channel;
    offset[channel] = static_cast<double>((pixel >> shift) & 0xFF) -
                      static_cast<double>((background >> shift) & 0xFF);
    direction[channel] = static_cast<double>((colour >> shift) & 0xFF) -
                         static_cast<double>((background >> shift) & 0xFF);
    along += offset[channel] * direction[channel];
    length += direction[channel] * direction[channel];
  }
  if (length == 0) return false;
  const double alpha = along / length;
  if (alpha < 0.5 || alpha > 1.1) return false;
  for (int channel = 0; channel < 3; ++channel) {
    if (std::abs(offset[channel] - alpha * direction[channel]) > 16) return false;
  }
  return true;
}

std::optional<CellGrid> FindGrid(const Image& image, const Box& window, std::uint32_t boxColour) {
  const std::uint32_t background = Background(image, window);
  Box bounds{window.right, window.bottom, window.left, window.top};
  for (int y = window.top; y < std::min(window.bottom, image.height); ++y) {
    for (int x = window.left; x < std::min(window.right, image.width); ++x) {
      if (!IsInk(image.At(x, y), background, boxColour)) continue;
      bounds = {std::min(bounds.left, x), std::min(bounds.top, y), std::max(bounds.right, x + 1),
                std::max(bounds.bottom, y + 1)};
    }
  }
  if (bounds.Width() < 100 || bounds.Height() < 20) return std::nullopt;
  std::vector<int> perRow(static_cast<std::size_t>(bounds.Height()));
  std::vector<int> perColumn(static_cast<std::size_t>(bounds.Width()));
  for (int y = bounds.top; y < bounds.bottom; ++y) {
    for (int x = bounds.left; x < bounds.right; ++x) {
      if (!IsInk(image.At(x, y), background, boxColour)) continue;
      ++perRow[static_cast<std::size_t>(y - bounds.top)];
      ++perColumn[static_cast<std::size_t>(x - bounds.left)];
    }
  }
  const auto rows = EdgeCentres(perRow);
  const auto columns = EdgeCentres(perColumn);
  if (!rows || !columns) return std::nullopt;
  CellGrid grid;
  grid.width = (columns->second - columns->first) / 48.0;
  grid.height = (rows->second - rows->first) / 5.0;
  grid.left = bounds.left + columns->first - 15.5 * grid.width;
  grid.top = bounds.top + rows->first - 2.5 * grid.height;
  if (grid.width < 4 || grid.height < 6) return std::nullopt;
  return grid;
}

// The colour of the pixel of area farthest from the background: a glyph's ink, which thin
// strokes of some renderers never show at full strength in every pixel.
std::uint32_t Ink(const Image& image, const Box& area, std::uint32_t background) {
  std::uint32_t ink = background;
  int farthest = -1;
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, image.height); ++y) {
    for (int x = std::max(area.left, 0); x < std::min(area.right, image.width); ++x) {
      const std::uint32_t pixel = image.At(x, y);
      int distance = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        distance += std::abs(static_cast<int>((pixel >> shift) & 0xFF) -
                             static_cast<int>((background >> shift) & 0xFF));
      }
      if (distance > farthest) farthest = distance, ink = pixel;
    }
  }
  return ink;
}

std::string Hex(std::uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", colour);
  return text;
}

// The pixels of area that differ from its centre colour at the given cell: a cursor or a
// glyph drawn there.
int Marks(const Image& image, const Box& area, std::uint32_t background) {
  const int all = area.Width() * area.Height();
  return all - CountColour(image, area, background, 24);
}

// The colour the cursor is drawn in: the commonest colour of the pixels where a shot with the
// cursor differs from one without it, in the first shot where the difference is no bigger
// than a few cells (a blinking cursor shows in some shots only); nothing when none shows it.
std::optional<std::uint32_t> CursorColour(const std::vector<Image>& shown, const Image& hidden,
                                          const Box& ignored) {
  for (const Image& shot : shown) {
    const Box difference = Difference(shot, hidden, ignored);
    if (difference.Empty() || difference.Width() > 60 || difference.Height() > 60) continue;
    std::map<std::uint32_t, int> counts;
    for (int y = difference.top; y < difference.bottom; ++y) {
      for (int x = difference.left; x < difference.right; ++x) {
        if (shot.At(x, y) != hidden.At(x, y)) ++counts[shot.At(x, y)];
      }
    }
    const auto commonest =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (commonest != counts.end()) return commonest->first;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// A terminal on its own display, running the program from a shell script

class EmulatorTest : public ::testing::TestWithParam<Emulator> {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "percent-emulator-XXXXXX");
    const char* made = mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr);
    directory_ = made;
    for (const char* sub : {"/config", "/cache", "/data", "/screens"}) {
      mkdir((directory_ + sub).c_str(), 0700);
    }
    std::ofstream(File("test")) << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                                << ' ' << Terminal().name << '\n';
  }

  // The shell and the program first: a multiplexer's server would keep them running.
  void TearDown() override {
    if (const pid_t program = ProgramPid(); program > 0) kill(program, SIGKILL);
    if (const std::string shell = ReadFile(File("shell.pid")); !shell.empty()) {
      kill(std::atoi(shell.c_str()), SIGKILL);
    }
    desktop_.reset();
    if (!HasFailure()) std::filesystem::remove_all(directory_);
  }

  const Emulator& Terminal() const { return GetParam(); }
  std::string File(const std::string& name) const { return directory_ + "/" + name; }

  // The option that forces a colour tier.
  static std::string TierOption(const Palette* tier) {
    return tier == nullptr ? "" : std::string(" --colors=") + tier->tier;
  }

  // Starts the display, the terminal and, in it, a shell that runs the program and, once it
  // ends, writes its status and waits for Enter (echo off) to hide the cursor. With
  // measureCursor the shell first shows its cursor on a cleared screen, then hides it, each
  // until Enter, so that the cursor's colour before the program is known; it clears the
  // screen after the program too, so the colour after is seen on the same ground. With
  // leaveModes the shell leaves a scroll region (rows 3 to 8) and origin mode behind for the
  // program, as an earlier program may.
  void Launch(const Palette* tier, bool recordKeys, bool measureCursor = false,
              bool leaveModes = false) {
    // Every tool first, so a machine without one skips at once and says which: the display,
    // the typing, the shots, the terminal and what it runs (a multiplexer, after -e).
    const std::vector<std::string> argv = CommandLine(Terminal(), "", directory_);
    std::vector<std::string> tools{"Xvfb", "xdotool", "import", argv[0]};
    if (const auto e = std::find(argv.begin(), argv.end(), "-e"); e != argv.end()) {
      tools.push_back(e[1]);
    }
    for (const std::string& tool : tools) {
      if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    if (Terminal().sessionBus && FindProgram("dbus-launch").empty()) {
      GTEST_SKIP() << "dbus-launch is not installed, and " << Terminal().name << " needs D-Bus";
    }
    try {
      desktop_ = std::make_unique<XDesktop>(directory_, kFirstDisplay, kLastDisplay);
    } catch (const std::exception& error) {
      GTEST_SKIP() << "no X display: " << error.what();
    }
    std::string program;
    if (recordKeys) {
      // A sanitizer build's runtime would refuse to come after the preloaded library.
      program += std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") +
                 KEY_LOG_LIBRARY + " PERCENT_KEY_LOG=" + File("keys");
      program += " ";
    }
    program += ProgramUnderTest(PERCENT_PROGRAM) + TierOption(tier);
    // The shell runs a trap on Ctrl-C's SIGINT and goes on once the program has ended; the
    // program still gets the signal's default action.
    const std::string clear = "printf \"\\033[0m\\033[2J\\033[H\"; ";
    const std::string before = measureCursor ? "stty -echo; " + clear + "echo > " + File("ready") +
                                                   "; read a; printf \"\\033[?25l\"; echo > " +
                                                   File("hidden-before") +
                                                   "; read b; printf \"\\033[?25h\"; stty echo; "
                                             : "";
    const std::string script =
        "trap : INT; echo $$ > " + File("shell.pid") + "; " + before +
        (leaveModes ? "printf \"\\033[3;8r\\033[?6h\"; " : "") + program + "; echo $? > " +
        File("status") + "; " + (measureCursor ? clear : "") +
        "stty -echo; read x; printf \"\\033[?25l\"; echo > " + File("hidden") + "; read y";
    std::vector<std::string> environment = Terminal().environment;
    environment.push_back("SCREENDIR=" + File("screens"));
    if (Terminal().sessionBus) {
      const std::vector<std::string> bus = desktop_->StartSessionBus();
      if (bus.empty()) GTEST_SKIP() << "no D-Bus session bus could be started";
      environment.insert(environment.end(), bus.begin(), bus.end());
    }
    Process& terminal =
        desktop_->Start(CommandLine(Terminal(), script, directory_), environment, "terminal");
    window_ = desktop_->WaitWindow(terminal.Pid(), milliseconds(30000));
    if (window_ == 0) {
      GTEST_SKIP() << Terminal().name << " opened no window on " << desktop_->Display() << " ("
                   << (terminal.Running() ? "still running" : "ended")
                   << "): " << ReadFile(File("terminal.log")).substr(0, 600)
                   << ReadFile(File("xvfb.log")).substr(0, 600);
    }
    ASSERT_TRUE(desktop_->Focus(window_));
    if (measureCursor) {
      ASSERT_TRUE(WaitUntil([&] { return !ReadFile(File("ready")).empty(); }, milliseconds(20000)));
      const std::vector<Image> shown = ShotsOfTheSettledScreen();
      ASSERT_TRUE(desktop_->Key("Return"));
      ASSERT_TRUE(
          WaitUntil([&] { return !ReadFile(File("hidden-before")).empty(); }, milliseconds(5000)));
      const std::optional<Image> hidden = SettledShot(&shown);
      ASSERT_TRUE(hidden) << "the shell's cursor was never seen hidden";
      cursorBefore_ = CursorColour(shown, *hidden, StatusLine());
      if (!cursorBefore_) Save(shown.empty() ? hidden : shown.back(), "cursor-before");
      ASSERT_TRUE(cursorBefore_) << "no shot shows the shell's cursor";
      ASSERT_TRUE(desktop_->Key("Return"));
    }
    ASSERT_TRUE(WaitProgramRaw()) << "the program never put its terminal in raw mode: "
                                  << WhereTheLaunchStands();
  }

  // What a launch that never reached raw mode got to: whether the terminal ran its shell,
  // and the program's state and system call, or its status once it has ended.
  std::string WhereTheLaunchStands() const {
    const std::string shell = ReadFile(File("shell.pid"));
    if (shell.empty()) return "the terminal never ran its shell";
    const pid_t pid = ProgramPid();
    if (pid <= 0) return "the program has ended, status " + ReadFile(File("status"));
    const std::string process = "/proc/" + std::to_string(pid);
    const std::string stat = ReadFile(process + "/stat");
    const std::size_t name = stat.rfind(')');
    return "the program (" + std::to_string(pid) + ") is in state " +
           (name == std::string::npos ? std::string("?") : stat.substr(name + 2, 1)) +
           ", system call " + ReadFile(process + "/syscall");
  }

  // The program's process: the child of the shell that runs it.
  pid_t ProgramPid() const {
    const std::string shell = ReadFile(File("shell.pid"));
    if (shell.empty()) return -1;
    const int pid = std::atoi(shell.c_str());
    const std::string children =
        ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return children.empty() ? -1 : std::atoi(children.c_str());
  }

  // Waits until the program has its terminal in raw mode: it has drawn or is about to, and
  // keys typed from now on reach it as it reads them.
  bool WaitProgramRaw() {
    return WaitUntil(
        [&] {
          const pid_t pid = ProgramPid();
          if (pid <= 0) return false;
          const int fd = open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(),
                              O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) return false;
          termios modes{};
          const bool raw = tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
          close(fd);
          return raw;
        },
        milliseconds(20000));
  }

  // The program's exit status, once the shell has written it.
  std::optional<int> WaitStatus() {
    std::string text;
    if (!WaitUntil(
            [&] {
              text = ReadFile(File("status"));
              return !text.empty() && text.back() == '\n';
            },
            milliseconds(10000))) {
      return std::nullopt;
    }
    return std::atoi(text.c_str());
  }

  Box WindowBox() {
    const auto size = desktop_->WindowSize(window_);
    return size ? Box{0, 0, size->first, size->second} : Box{};
  }

  // Records a check's outcome: a known fault must fail, everything else must pass. Prints
  // one line per check for the table of terminals and checks.
  void Check(const std::string& check, bool passed, const std::string& detail = "") {
    const KnownFault* known = FindKnownFault(Terminal().name, check);
    const char* verdict = passed ? "pass" : "fail";
    if (known != nullptr) verdict = passed ? "fixed" : "expected failure";
    std::printf("[check] %s | %s | %s%s%s\n", Terminal().name, check.c_str(), verdict,
                known != nullptr ? ": " : "", known != nullptr ? known->reason : "");
    if (known != nullptr && passed) {
      ADD_FAILURE() << check << " now passes in " << Terminal().name
                    << ": remove it from the known faults (" << known->reason << ")";
    } else if (known == nullptr && !passed) {
      ADD_FAILURE() << check << " fails in " << Terminal().name << ": " << detail;
    }
  }

  // Waits for the key log to grow past before, then for the rest of a sequence the terminal
  // sent in parts; gives the log's size, still before when the key sent nothing. A key is
  // read once the program waits for keys again, after a refusal's beep and pause.
  std::size_t WaitKeyBytes(std::size_t before) {
    const auto logSize = [&] { return ReadFile(File("keys")).size(); };
    std::size_t size = before;
    if (WaitUntil([&] { return (size = logSize()) > before; }, milliseconds(3000))) {
      while (WaitUntil([&] { return logSize() > size; }, milliseconds(150))) size = logSize();
    }
    return size;
  }

  void Save(const std::optional<Image>& image, const std::string& name) {
    if (image) SaveImage(*image, File(name + ".png"));
  }

  // After the program has ended: whether the cursor can be seen where it left it. Shots of the
  // screen as the program left it are compared with one where the shell has hidden the
  // cursor; a cursor is a difference no bigger than a few cells (a blinking one shows in one of
  // the shots taken over two seconds). A multiplexer's status line is left out: it changes on
  // its own (tmux names the window after the shell some time after the program ends, and its
  // clock turns each minute), and a change there would hide the cursor's small difference.
  void CheckCursorAfterWayOut(const std::string& check, int expectedStatus) {
    const std::optional<int> status = WaitStatus();
    Check(check + ": exit status", status == expectedStatus,
          "status " + (status ? std::to_string(*status) : std::string("never written")));
    if (!status) return;
    const Box window = WindowBox();
    const int rows = Terminal().rows + Terminal().statusRows;
    const Box statusLine =
        Terminal().statusRows == 0
            ? Box{}
            : Box{0, window.Height() - (Terminal().statusRows * window.Height()) / rows - 4,
                  window.Width(), window.Height()};
    // The terminal has drawn the program's last bytes once two shots in a row agree (a
    // blinking cursor agrees with itself between blinks).
    std::optional<Image> previous = desktop_->Shot();
    desktop_->WaitShot(
        [&](const Image& shot) {
          const bool same = previous && Difference(shot, *previous, statusLine).Empty();
          previous = shot;
          return same;
        },
        milliseconds(5000));
    std::vector<Image> shown;
    const Clock::time_point until = Clock::now() + milliseconds(2000);
    while (Clock::now() < until) {
      if (std::optional<Image> shot = desktop_->Shot()) shown.push_back(std::move(*shot));
    }
    ASSERT_TRUE(desktop_->Key("Return"));
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(File("hidden")).empty(); }, milliseconds(5000)));
    // The hidden cursor is drawn once two shots in a row agree and differ from a shot taken
    // before: the shell has sent the hiding before it writes its file, but the terminal (a
    // multiplexer and the terminal around it, on a busy machine) may draw it later, and two
    // shots that agree while it has not are the very screen it was to be compared with. Where
    // the cursor was never seen, hiding it changes nothing: the last shot then stands.
    const auto differsFromShown = [&](const Image& shot) {
      return std::any_of(shown.begin(), shown.end(), [&](const Image& before) {
        return !Difference(before, shot, statusLine).Empty();
      });
    };
    previous = desktop_->Shot();
    const std::optional<Image> hidden = desktop_->WaitShot(
        [&](const Image& shot) {
          const bool same = previous && Difference(shot, *previous, statusLine).Empty();
          previous = shot;
          return same && differsFromShown(shot);
        },
        milliseconds(5000));
    ASSERT_TRUE(hidden);
    bool visible = false;
    for (const Image& shot : shown) {
      const Box difference = Difference(shot, *hidden, statusLine);
      if (!difference.Empty() && difference.Width() <= 60 && difference.Height() <= 60) {
        visible = true;
      }
    }
    if (!visible) {
      Save(shown.empty() ? std::nullopt : std::optional<Image>(shown.back()), "shown");
      Save(hidden, "hidden");
    }
    Check(check + ": cursor visible", visible, "no shot shows a cursor");
    if (cursorBefore_) {
      const std::optional<std::uint32_t> after = CursorColour(shown, *hidden, statusLine);
      std::printf("[cursor] %s | before %s | after %s\n", Terminal().name,
                  Hex(*cursorBefore_).c_str(), after ? Hex(*after).c_str() : "not seen");
      Check(check + ": cursor colour as before", after && Near(*after, *cursorBefore_, 24),
            "the cursor was " + Hex(*cursorBefore_) + " before the program and is " +
                (after ? Hex(*after) : std::string("not seen")) + " after it");
    }
  }

  // The multiplexer's status line at the bottom of the window, which changes on its own (its
  // clock); empty where there is none.
  Box StatusLine() {
    const Box window = WindowBox();
    const int rows = Terminal().rows + Terminal().statusRows;
    return Terminal().statusRows == 0
               ? Box{}
               : Box{0, window.Height() - (Terminal().statusRows * window.Height()) / rows - 4,
                     window.Width(), window.Height()};
  }

  // A shot once the terminal has drawn what it was sent: two shots in a row agree (a
  // blinking cursor agrees with itself between blinks), the status line aside. With
  // changedFrom, also unlike one of those shots at least: the terminal may draw a change later
  // than the shell reports it sent it, and shots that agree before are the very screen it is
  // to be compared with.
  std::optional<Image> SettledShot(const std::vector<Image>* changedFrom = nullptr) {
    const Box statusLine = StatusLine();
    std::optional<Image> previous = desktop_->Shot();
    return desktop_->WaitShot(
        [&](const Image& shot) {
          const bool same = previous && Difference(shot, *previous, statusLine).Empty();
          previous = shot;
          return same &&
                 (changedFrom == nullptr ||
                  std::all_of(changedFrom->begin(), changedFrom->end(), [&](const Image& b) {
                    return !Difference(b, shot, statusLine).Empty();
                  }));
        },
        milliseconds(5000));
  }

  // The shots taken over two seconds once the screen has settled, so that a blinking cursor
  // shows in some of them.
  std::vector<Image> ShotsOfTheSettledScreen() {
    SettledShot();
    std::vector<Image> shown;
    const Clock::time_point until = Clock::now() + milliseconds(2000);
    while (Clock::now() < until) {
      if (std::optional<Image> shot = desktop_->Shot()) shown.push_back(std::move(*shot));
    }
    return shown;
  }

  // Waits for the frame in the tier's colours and learns where the cells are.
  std::optional<CellGrid> WaitFrame(const Palette& palette, std::optional<Image>& shot) {
    const Box window = WindowBox();
    shot = desktop_->WaitShot(
        [&](const Image& image) { return FindGrid(image, window, palette.box).has_value(); },
        milliseconds(15000));
    if (!shot) return std::nullopt;
    return FindGrid(*shot, window, palette.box);
  }

  void RunScreenChecks(const Palette& palette) {
    const std::string tier = std::string(" (") + palette.tier + ")";
    std::optional<Image> shot;
    const std::optional<CellGrid> grid = WaitFrame(palette, shot);
    Check("box colour" + tier, grid.has_value(), "no box in light blue");
    if (!grid) {
      Save(shot, "frame");
      return;
    }
    // The first field is at (17,10); the cells right of it are blank.
    const std::uint32_t background = shot->At(static_cast<int>(grid->Cell(20, 10).left + 2),
                                              static_cast<int>(grid->Cell(20, 10).top + 2));
    const std::uint32_t label = Ink(*shot, grid->Cells(14, 10, 15, 10), background);
    Check("label colour" + tier, Near(label, palette.label, 24),
          "the label 1: is " + Hex(label) + ", not " + Hex(palette.label));
    const std::optional<Image> cursor = desktop_->WaitShot(
        [&](const Image& image) { return Marks(image, grid->Cell(17, 10), background) > 4; },
        milliseconds(3000));
    const bool cursorSeen = cursor && Marks(*cursor, grid->Cell(17, 10), background) > 4;
    if (!cursorSeen) Save(cursor, "field");
    Check("cursor at the first field" + tier, cursorSeen, "the field's cell looks blank");
    // Four empty entries skip the four rows; the closing prompt shows its notice in brown.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(desktop_->Key("Return"));
    if (Terminal().rows >= 24) {
      const Box row = grid->Cells(10, 24, 70, 24);
      const std::optional<Image> prompt = desktop_->WaitShot(
          [&](const Image& image) { return Near(Ink(image, row, background), palette.notice, 24); },
          milliseconds(10000));
      const std::uint32_t notice = prompt ? Ink(*prompt, row, background) : background;
      const bool brown = Near(notice, palette.notice, 24);
      if (!brown) Save(prompt, "prompt");
      Check("notice colour" + tier, brown,
            "the notice on row 24 is " + Hex(notice) + ", not " + Hex(palette.notice));
    }
  }

  std::string directory_;
  std::unique_ptr<XDesktop> desktop_;
  unsigned long window_ = 0;
  std::optional<std::uint32_t> cursorBefore_;  // the shell's cursor colour, where measured
};

// ---------------------------------------------------------------------------------------
// The tests

// Types the table of keys, records what the program read for each and checks that it decodes
// to the PC key the table gives. The record is written as data for the key decoder's tests.
TEST_P(EmulatorTest, KeysDecodeToPcKeys) {
  Launch(nullptr, true);
  if (IsSkipped() || HasFatalFailure()) return;
  std::vector<KeyRecord> records;
  for (const TypedKey& key : kKeys) {
    const std::size_t before = ReadFile(File("keys")).size();
    ASSERT_TRUE(desktop_->Key(key.name));
    const std::size_t size = WaitKeyBytes(before);
    if (size == before) {
      // A key the terminal keeps may open its own dialog or menu: Escape closes it, and
      // whatever Escape sends instead is not this key's.
      ASSERT_TRUE(desktop_->Key("Escape"));
      const std::size_t after = WaitKeyBytes(size);
      ASSERT_TRUE(after == size || ReadFile(File("keys")).substr(size) == "\x1b")
          << "Escape sent " << HexBytes(ReadFile(File("keys")).substr(size));
    }
    const std::string bytes = ReadFile(File("keys")).substr(before, size - before);
    const std::vector<PcKey> decoded = Decode(bytes);
    bool kept = false;
    for (const std::string& name : Terminal().keptKeys) kept = kept || name == key.name;
    const bool right = decoded == std::vector<PcKey>{key.pc} || (kept && bytes.empty());
    records.push_back(
        {key.name, bytes.empty() && kept ? std::nullopt : std::optional(key.pc), bytes});
    Check(std::string("key ") + key.name, right,
          "gives " + Describe(decoded) + ", wants " + FormatPcKey(key.pc) + " (bytes " +
              HexBytes(bytes) + ")");
  }
  std::filesystem::create_directories(KEYS_OUTPUT_DIR);
  std::ofstream out(std::string(KEYS_OUTPUT_DIR) + "/" + Terminal().name + ".txt");
  out << "# The bytes " << Terminal().name
      << " sends for each key, as the calculator read them with its set-up in force.\n"
      << "# Ctrl-C is not among them: the terminal driver turns it into SIGINT.\n"
      << "# key        PC key  bytes\n";
  for (const KeyRecord& record : records) out << FormatKeyRecord(record) << '\n';
  out.close();
  ASSERT_TRUE(desktop_->Key("ctrl+c"));
  CheckCursorAfterWayOut("Ctrl-C", 255);
}

TEST_P(EmulatorTest, TrueColourScreen) {
  if (Terminal().noTrueColour != nullptr) GTEST_SKIP() << Terminal().noTrueColour;
  Launch(&kTrueColour, false);
  if (IsSkipped() || HasFatalFailure()) return;
  RunScreenChecks(kTrueColour);
}

TEST_P(EmulatorTest, Xterm256ScreenAndTermSignal) {
  Launch(&kXterm256, false);
  if (IsSkipped() || HasFatalFailure()) return;
  RunScreenChecks(kXterm256);
  const pid_t pid = ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  CheckCursorAfterWayOut("kill -TERM", 128 + SIGTERM);
}

// Too small a window shows only the request to enlarge it (none of the frame's colours);
// given its size back, the window shows the very same picture as before. Then N ends it. A
// scroll region and origin mode left behind by the shell move neither picture.
TEST_P(EmulatorTest, ResizeRepaintsExactlyAndQuitKey) {
  Launch(&kXterm256, false, false, true);
  if (IsSkipped() || HasFatalFailure()) return;
  std::optional<Image> before;
  const std::optional<CellGrid> grid = WaitFrame(kXterm256, before);
  Check("box colour (256)", grid.has_value(), "no box in light blue");
  if (grid) {
    const Box window = WindowBox();
    ASSERT_TRUE(desktop_->Resize(window_, window.Width() / 2, window.Height() / 2));
    const std::optional<Image> small = desktop_->WaitShot(
        [&](const Image& image) {
          return !FindGrid(image, window, kXterm256.box) && !Difference(image, *before).Empty();
        },
        milliseconds(10000));
    const bool notice = small && !FindGrid(*small, window, kXterm256.box);
    if (!notice) Save(small, "small");
    Check("enlarge notice", notice, "the frame's colours stay on the small window");
    ASSERT_TRUE(desktop_->Resize(window_, window.Width(), window.Height()));
    // The text area only: a terminal's own scroll bar may show the lines a shrink pushed out.
    // The cursor's cell neither: the terminal draws the cursor hollow while it thinks it has
    // no focus, which it may learn late. A cursor in the wrong place still shows elsewhere.
    const Box text = grid->Cells(1, 1, 80, Terminal().rows);
    const Box cursor = grid->Cell(17, 10);
    const Box cursorCell{cursor.left - 2, cursor.top - 2, cursor.right + 2, cursor.bottom + 2};
    const auto sameText = [&](const Image& image) {
      const Box difference = Difference(image, *before, cursorCell);
      return difference.Empty() || difference.right <= text.left || difference.left >= text.right ||
             difference.bottom <= text.top || difference.top >= text.bottom;
    };
    const std::optional<Image> after = desktop_->WaitShot(sameText, milliseconds(10000));
    const bool same = after && sameText(*after);
    if (!same) {
      Save(before, "before");
      Save(after, "after");
    }
    Check("exact repaint after a resize", same, "the window differs from before the resize");
  }
  // Four empty entries skip the four rows, and N answers the closing prompt.
  for (const char* key : {"Return", "Return", "Return", "Return", "n"}) {
    ASSERT_TRUE(desktop_->Key(key));
  }
  CheckCursorAfterWayOut("N", 0);
}

// The cursor takes the colours of the text under it while the program runs, and has the
// terminal's own colour again after N, as before the program.
TEST_P(EmulatorTest, CursorColourIsGivenBack) {
  Launch(&kXterm256, false, true);
  if (IsSkipped() || HasFatalFailure()) return;
  std::optional<Image> shot;
  Check("box colour (256)", WaitFrame(kXterm256, shot).has_value(), "no box in light blue");
  for (const char* key : {"Return", "Return", "Return", "Return", "n"}) {
    ASSERT_TRUE(desktop_->Key(key));
  }
  CheckCursorAfterWayOut("N, then a cleared screen", 0);
}

void PrintTo(const Emulator& emulator, std::ostream* out) {
  *out << emulator.name;
}

std::string TerminalName(const ::testing::TestParamInfo<Emulator>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Terminals, EmulatorTest, ::testing::ValuesIn(kEmulators), TerminalName);

}  // namespace
