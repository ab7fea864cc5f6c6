// Fault tests of the ways in and out: every ending signal, a terminal that stops reading,
// the break key at the worst moment, set-up steps that fail, a terminal that is not the
// controlling one, and where each way out leaves the cursor for the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/faults/Faults.h"

namespace {

using namespace faults;

// The shell's prompt, written where the program left the cursor once it has ended.
constexpr std::string_view kShellPrompt = "$ ";

// The signals whose default action ends a process, but the break key and the two that
// cannot be caught; the C library keeps the first real-time numbers for itself.
std::vector<int> EndingSignals() {
  std::vector<int> signals;
  const int notEnding[] = {SIGINT,  SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN,
                           SIGTTOU, SIGCONT, SIGCHLD, SIGURG,  SIGWINCH};
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    if (std::find(std::begin(notEnding), std::end(notEnding), signal) == std::end(notEnding) &&
        sigabbrev_np(signal) != nullptr) {
      signals.push_back(signal);
    }
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

std::string SignalName(int signal) {
  if (const char* name = sigabbrev_np(signal)) return name;
  return "RTMIN" + std::to_string(signal - SIGRTMIN);
}

// Whether the process ignores signal, by its line in /proc.
bool Ignores(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("SigIgn:")) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (signal - 1)) & 1) != 0;
    }
  }
  return false;
}

// Where the process's standard error goes.
std::string ErrorTarget(pid_t pid) {
  std::array<char, 256> target{};
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/2";
  const ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
  return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
}

// The whole emulated screen, colours and cursor included, to compare two moments.
std::string Snapshot(const PtyTerminal& t) {
  std::ostringstream out;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const TerminalCell cell = t.Cell(column, row);
      out << cell.text << static_cast<char>('a' + cell.foreground + 1)
          << static_cast<char>('a' + cell.background + 1) << (cell.blink ? '*' : ' ');
    }
    out << '\n';
  }
  out << "cursor " << t.Cursor().first << "," << t.Cursor().second;
  return out.str();
}

// ---------------------------------------------------------------------------------------------
// Every ending signal

class EndingSignal : public Faults, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, GivesTheTerminalBackAndEndsByThatSignal) {
  LaunchOptions options = DefaultLaunch();
  // A sanitizer build would take the faults over with a report of its own.
  options.environment.push_back("ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_NO_FATAL_FAILURE(SendAndSettle("12"));
  process_->Signal(GetParam());
  const int status = Ended();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << Status(status);
  ExpectModesRestored();
  EXPECT_TRUE(process_->CursorVisible());
  EXPECT_EQ(process_->Cursor(), (std::pair{1, 25})) << "the shell would write into the frame";
  ExpectByteModesLeft();
  ExpectNothingRaw();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(EndingSignals()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return SignalName(info.param);
                         });

// ---------------------------------------------------------------------------------------------
// A sound library that ends the process on its own thread: a stand-in for the library ends it
// as the sound search opens it, once the first frame is out, by a signal raised there or by its
// own _exit. Every way gives the terminal back: its modes, keypad transmit, the cursor.

struct LibraryEndCase {
  const char* name;
  const char* how;  // PERCENT_SOUND_LIBRARY_ENDS
  bool (*ended)(int status);
};

void PrintTo(const LibraryEndCase& c, std::ostream* out) {
  *out << c.name;
}

// The ends below come from a sound library the program opens, which a build without a sound
// back end never does.
constexpr const char* kNoSoundLibrary = "built without a sound back end: no sound library opens";

const LibraryEndCase kLibraryEnds[] = {
    // libpulse out of memory: SIGQUIT, then _exit(1) should the signal not end the process.
    {"QuitThenExit", "quit-exit", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGQUIT; }},
    {"ExitAlone", "exit", [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 1; }},
    {"Abort", "abort", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGABRT; }},
    {"Segfault", "segv", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGSEGV; }},
    {"BusError", "bus", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGBUS; }},
};

class SoundLibraryEnd : public Faults, public ::testing::WithParamInterface<LibraryEndCase> {};

TEST_P(SoundLibraryEnd, GivesTheTerminalBackFromTheSoundThread) {
  if (SOUND_BACK_END_COUNT == 0) GTEST_SKIP() << kNoSoundLibrary;
  const LibraryEndCase& c = GetParam();
  LaunchOptions options = WithPreload(DefaultLaunch(), FAULT_SHIM_LIBRARY);
  options.environment.push_back(std::string("PERCENT_SOUND_LIBRARY_ENDS=") + c.how);
  options.environment.push_back(
      "ASAN_OPTIONS=verify_asan_link_order=0:handle_segv=0:"
      "handle_sigbus=0:handle_abort=0");
  process_ = std::make_unique<PtyTerminal>(kPercent, options);
  const int status = Ended();
  EXPECT_TRUE(c.ended(status)) << Status(status);
  EXPECT_EQ(process_->Cell(64, 8).text, "\u255D") << "the sound search began before the frame";
  ExpectModesRestored();
  const std::string& out = process_->Output();
  const std::size_t keypad = out.rfind("\x1b[?1h\x1b=");
  ASSERT_NE(keypad, std::string::npos) << "keypad transmit never turned on";
  EXPECT_NE(out.find("\x1b[?1l\x1b>", keypad), std::string::npos) << "keypad transmit left on";
  EXPECT_TRUE(process_->CursorVisible());
  EXPECT_EQ(process_->Cursor(), (std::pair{1, 25})) << "the shell would write into the frame";
  ExpectByteModesLeft();
}

INSTANTIATE_TEST_SUITE_P(Ways, SoundLibraryEnd, ::testing::ValuesIn(kLibraryEnds),
                         [](const ::testing::TestParamInfo<LibraryEndCase>& info) {
                           return std::string(info.param.name);
                         });

// A way out on the sound thread while the program's own thread still takes keys: once the
// leave bytes are out, the program's thread draws nothing more, or the echo of a key typed then
// would land on the shell's screen. The stand-in holds the end back after the leave bytes until
// the program's thread has drawn or has stopped.
TEST_F(Faults, NothingIsDrawnAfterAWayOutOnTheSoundThread) {
  if (SOUND_BACK_END_COUNT == 0) GTEST_SKIP() << kNoSoundLibrary;
  LaunchOptions options = WithPreload(DefaultLaunch(), FAULT_SHIM_LIBRARY);
  options.environment.push_back("PERCENT_SOUND_LIBRARY_ENDS=quit-held");
  process_ = std::make_unique<PtyTerminal>(kPercent, options);
  ASSERT_TRUE(process_->WaitFor(
      [&] { return process_->Output().find('\x18') != std::string::npos; }, kWait))
      << "the sound thread's way out never began";
  // The terminal is cooked again: the key reaches the program with its line end.
  ASSERT_TRUE(process_->Send("1\r"));
  const int status = Ended();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << Status(status);
  EXPECT_EQ(process_->Text(17, 10, 1), " ") << "the key was echoed after the way out";
  EXPECT_EQ(process_->Cursor(), (std::pair{1, 25})) << "the shell would write into the frame";
  ExpectModesRestored();
  ExpectByteModesLeft();
}

// A child that a library makes and that ends with _exit (an exec that failed) is not the
// program: the terminal stays raw for the program, which still answers the break key.
TEST_F(Faults, AChildOfASoundLibraryLeavesTheTerminalToTheProgram) {
  if (SOUND_BACK_END_COUNT == 0) GTEST_SKIP() << kNoSoundLibrary;
  const ScratchDirectory scratch("percent-child");
  ASSERT_FALSE(scratch.Path().empty());
  const std::string mark = scratch.Path() + "/child-ended";
  LaunchOptions options = WithPreload(DefaultLaunch(), FAULT_SHIM_LIBRARY);
  options.environment.push_back("PERCENT_SOUND_LIBRARY_ENDS=fork-exit");
  options.environment.push_back("PERCENT_SOUND_LIBRARY_MARK=" + mark);
  process_ = std::make_unique<PtyTerminal>(kPercent, options);
  ASSERT_TRUE(process_->WaitFor([&] { return std::filesystem::exists(mark); }, kWait))
      << "the sound search never opened a library";
  process_->Pump(std::chrono::milliseconds(0));  // all the child could have written by now
  EXPECT_TRUE(FrameShown(*process_)) << "the child moved the cursor off the field";
  const std::optional<termios> modes = process_->Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_EQ(modes->c_lflag & (ICANON | ECHO), 0u) << "the child gave the terminal back";
  EXPECT_EQ(process_->Output().find("\x1b[?1l\x1b>"), std::string::npos)
      << "the child turned keypad transmit off";
  ASSERT_TRUE(process_->Send("\x03"));
  const int status = Ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
  EXPECT_TRUE(ShowsBreak(*process_));
  ExpectModesRestored();
}

// A signal the parent ignores (as nohup does for SIGHUP) stays ignored for the whole run.
TEST_F(Faults, SignalsIgnoredByTheParentStayIgnored) {
  LaunchOptions options = DefaultLaunch();
  options.ignoredSignals = {SIGTERM, SIGUSR1, SIGPIPE, SIGQUIT};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  for (const int signal : options.ignoredSignals) {
    EXPECT_TRUE(Ignores(process_->Pid(), signal)) << SignalName(signal);
    process_->Signal(signal);
  }
  ASSERT_NO_FATAL_FAILURE(SendAndSettle("7"));
  EXPECT_EQ(process_->Text(17, 10, 1), "7") << "still running and answering keys";
  process_->Signal(SIGINT);
  const int status = Ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
}

// ---------------------------------------------------------------------------------------------
// A terminal that stops reading: the program is stuck writing a frame, and the ending signals
// must still end it, with the modes given back; so must a break, within a short while, with
// what the terminal did not take dropped.

class StoppedTerminal : public Faults, public ::testing::WithParamInterface<int> {
 protected:
  // Stops the terminal's output and types a digit, and waits until the program is stuck
  // writing its echo: in write itself on a descriptor that blocks, or, on one that does not,
  // in its wait for room (a ppoll, which the key wait is not) once it has read the digit.
  void StopTheTerminalAndType() {
    process_->SuspendOutput();
    const long long taken = process_->InputTaken();
    ASSERT_TRUE(process_->Send("1"));
    const std::string writing = std::to_string(SYS_write) + " ";
    const std::string waiting = std::to_string(SYS_ppoll) + " ";
    ASSERT_TRUE(process_->WaitFor(
        [&] {
          const std::string call = process_->BlockedCall();
          return call.starts_with(writing) ||
                 (process_->InputTaken() > taken && call.starts_with(waiting));
        },
        kWait))
        << "the program never waited to write; it waits in " << process_->BlockedCall();
  }
};

TEST_P(StoppedTerminal, EndingSignalsStillEndTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(StopTheTerminalAndType());
  process_->Signal(GetParam());
  const int status = Ended();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << Status(status);
  ExpectModesRestored();
  process_->ResumeOutput();
}

// Ctrl-C typed at the stalled terminal: its line discipline still takes input and raises
// SIGINT, and the program gives up the frame, the "^C" and the leave bytes it cannot send.
TEST_F(StoppedTerminal, ABreakEndsTheProgramWithStatus255) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(StopTheTerminalAndType());
  ASSERT_TRUE(process_->Send("\x03"));
  const int status = Ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
  ExpectModesRestored();
  process_->ResumeOutput();
}

// The same where the terminal simply stops reading (a window that hangs): passes typed ahead
// fill the pseudo-terminal with frames until the program waits for room, and Ctrl-C is typed
// there. The line discipline drops the unread output with the break, so room comes back;
// the program must then end, not go on with the passes it still holds. Pauses are skipped
// (time warped), so the passes fill the terminal at once.
TEST_F(StoppedTerminal, ABreakWhileNothingReadsTheOutputEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  std::string passes;
  for (int pass = 0; pass < 80; ++pass) passes += std::string(kRows) + "y";
  ASSERT_TRUE(process_->Send(passes, false));
  // Stuck in write itself on a descriptor that blocks, or in the wait for room with no
  // deadline (a ppoll with no timeout: a pause's has one).
  const std::string writing = std::to_string(SYS_write) + " ";
  const std::string waiting = std::to_string(SYS_ppoll) + " 0x2 0x0";
  const auto deadline = PtyTerminal::Clock::now() + kWait;
  std::string call;
  while (PtyTerminal::Clock::now() < deadline) {
    call = process_->BlockedCall();
    if (call.starts_with(writing) || call == waiting) break;
    std::this_thread::yield();
  }
  ASSERT_TRUE(call.starts_with(writing) || call == waiting)
      << "the program never waited to write; it waits in " << call;
  ASSERT_TRUE(process_->Send("\x03", false));
  const int status = Ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
  ExpectModesRestored();
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedTerminal, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return SignalName(info.param);
                         });

// ---------------------------------------------------------------------------------------------
// Where each way out leaves the cursor, and so where the shell writes next: below the frame
// after a signal, at the top of the cleared screen after N, on the line after "^C" after the
// break.

struct CursorCase {
  const char* name;
  std::string keys;  // typed from the first field
  int signal;        // then sent, unless 0
  bool (*ended)(int status);
  std::pair<int, int> cursor;
};

void PrintTo(const CursorCase& c, std::ostream* out) {
  *out << c.name;
}

const CursorCase kCursorCases[] = {
    {"Signal",
     "12",
     SIGTERM,
     [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGTERM; },
     {1, 25}},
    {"AnswerN",
     std::string(kRows) + "n",
     0,
     [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 0; },
     {1, 1}},
    {"Break", "12\x03", 0, [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 255; }, {1, 11}},
};

class WayOutCursor : public Faults, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(WayOutCursor, ShellTextLandsWhereTheWayOutLeavesTheCursor) {
  const CursorCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  if (c.signal != 0) {
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(c.keys));
    process_->Signal(c.signal);
  } else {
    ASSERT_TRUE(process_->Send(c.keys));
  }
  const int status = Ended();
  EXPECT_TRUE(c.ended(status)) << Status(status);
  EXPECT_EQ(process_->Cursor(), c.cursor);
  ExpectByteModesLeft();
  process_->Scribble(kShellPrompt);
  const TerminalCell prompt = process_->Cell(c.cursor.first, c.cursor.second);
  EXPECT_EQ(prompt.text, "$");
  EXPECT_EQ(prompt.foreground, -1) << "colours not reset";
  EXPECT_EQ(prompt.background, -1) << "colours not reset";
}

INSTANTIATE_TEST_SUITE_P(Ways, WayOutCursor, ::testing::ValuesIn(kCursorCases),
                         [](const ::testing::TestParamInfo<CursorCase>& info) {
                           return std::string(info.param.name);
                         });

// xterm's private modes go only to terminals of xterm's family by TERM, and a request for the
// terminal around a multiplexer only where TERM and the multiplexer's variable agree it is
// there: TMUX and STY are inherited by terminals that are neither. The cursor takes the VGA
// colour of the text at its cell only where it can be given back: by the entry's Cr, or by
// the value st and kitty answer when asked at start (the only terminals asked). Either way
// the terminal has its own colour again after the program.
struct TerminalCase {
  const char* name;
  std::vector<std::string> environment;  // TERM and what else the terminal has set
  bool meta;                             // CSI ? 1036 sent as it is
  const char* wrapped;                   // the multiplexer the request is wrapped for, or null
  bool cursorColour;
  bool asks = false;        // asks for the cursor colour at start
  std::string answer = {};  // what the terminal answers, if it does
};

void PrintTo(const TerminalCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr const char* kTmuxVariable = "TMUX=sockets/default,4242,0";
constexpr const char* kStyVariable = "STY=4243.pts-3.host";

class ByteModes : public Faults, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(ByteModes, AreSentOnlyWhereTheTerminalTakesThem) {
  const TerminalCase& c = GetParam();
  LaunchOptions options = DefaultLaunch();
  options.environment.insert(options.environment.end(), c.environment.begin(), c.environment.end());
  options.cursorColourAnswer = c.answer;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  const std::string& out = process_->Output();
  const bool tmux = c.wrapped != nullptr && std::string_view(c.wrapped) == "tmux";
  const bool screen = c.wrapped != nullptr && std::string_view(c.wrapped) == "screen";
  EXPECT_EQ(out.find("\x1bPtmux;") != std::string::npos, tmux) << "wrapped for tmux";
  EXPECT_EQ(out.find("\x1bP\x1b[?1036") != std::string::npos, screen) << "wrapped for screen";
  EXPECT_EQ(out.find("\x1b]12;?") != std::string::npos, c.asks) << "asked for the cursor colour";
  // Outside the multiplexer's strings (ESC P ... ESC \\), CSI ? 1036 is the terminal's own.
  std::string unwrapped = out.substr(c.asks ? out.find("\x1b[c") + 3 : 0);
  for (std::size_t at; (at = unwrapped.find("\x1bP")) != std::string::npos;) {
    const std::size_t end = unwrapped.find("\x1b\\", at + 2);
    unwrapped.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
  EXPECT_EQ(unwrapped.starts_with("\x1b[?1036s\x1b[?1036h"), c.meta) << "meta sends escape";
  EXPECT_EQ(unwrapped.find("1036") != std::string::npos, c.meta);
  if (!c.cursorColour) {
    EXPECT_EQ(out.find("\x1b]12;rgb"), std::string::npos) << "a cursor colour";
    EXPECT_EQ(out.find("\x1b]112"), std::string::npos) << "a cursor colour given back";
  } else {
    constexpr const char* kVga[16] = {"00/00/00", "00/00/aa", "00/aa/00", "00/aa/aa",
                                      "aa/00/00", "aa/00/aa", "aa/55/00", "aa/aa/aa",
                                      "55/55/55", "55/55/ff", "55/ff/55", "55/ff/ff",
                                      "ff/55/55", "ff/55/ff", "ff/ff/55", "ff/ff/ff"};
    const int colour = process_->Cell(17, 10).foreground;
    ASSERT_GE(colour, 0);
    EXPECT_EQ(process_->CursorColour(), std::string("rgb:") + kVga[colour]);
    // The prompt's "?" under the cursor is blinking light blue.
    ASSERT_TRUE(process_->Send(kRows));
    ASSERT_TRUE(process_->WaitFor([&] { return AtPrompt(*process_); }, kWait));
    EXPECT_TRUE(process_->WaitFor([&] { return process_->CursorColour() == "rgb:55/55/ff"; }))
        << process_->CursorColour();
  }
  process_->Signal(SIGTERM);
  Ended();
  EXPECT_EQ(process_->CursorColour(), c.answer) << "the cursor keeps the program's colour";
  const std::size_t on = out.rfind("\x1b[?1036h");
  if (on != std::string::npos) {
    EXPECT_NE(out.find("\x1b[?1036r", on), std::string::npos) << "meta sends escape not given back";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ByteModes,
    ::testing::Values(
        TerminalCase{"Xterm", {"TERM=xterm-256color"}, true, nullptr, true},
        TerminalCase{"XtermInheritingBoth",
                     {"TERM=xterm-256color", kTmuxVariable, kStyVariable},
                     true,
                     nullptr,
                     true},
        TerminalCase{"St", {"TERM=st-256color"}, true, nullptr, true, true, "rgb:cccc/cccc/cccc"},
        TerminalCase{"StUnanswered", {"TERM=st-256color"}, true, nullptr, false, true},
        TerminalCase{
            "Kitty", {"TERM=xterm-kitty"}, true, nullptr, true, true, "rgb:cccc/cccc/cccc"},
        TerminalCase{"Urxvt", {"TERM=rxvt-unicode-256color"}, true, nullptr, false},
        TerminalCase{"Tmux", {"TERM=tmux-256color", kTmuxVariable}, false, "tmux", true},
        TerminalCase{
            "TmuxWithScreensEntry", {"TERM=screen-256color", kTmuxVariable}, false, "tmux", false},
        TerminalCase{"Screen", {"TERM=screen-256color", kStyVariable}, false, "screen", false},
        TerminalCase{"ScreenWithoutItsVariable", {"TERM=screen-256color"}, false, nullptr, false},
        TerminalCase{"ScreenInheritingTmux",
                     {"TERM=screen-256color", kTmuxVariable, kStyVariable},
                     false,
                     nullptr,
                     false},
        TerminalCase{"EmacsTerm",
                     {"TERM=eterm-color", "INSIDE_EMACS=28.2,term:0.96", kTmuxVariable},
                     false,
                     nullptr,
                     false},
        TerminalCase{"Linux", {"TERM=linux"}, false, nullptr, false}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) {
      return std::string(info.param.name);
    });

// Ctrl-Z leaves the cursor below the frame for the shell's job message; once resumed, the
// frame comes back exactly as it was and the field goes on.
TEST_F(Faults, SuspendLeavesTheCursorBelowAndResumeRepaintsExactly) {
  LaunchOptions options = DefaultLaunch();
  options.jobControl = true;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_NO_FATAL_FAILURE(SendAndSettle("12"));
  const std::string before = Snapshot(*process_);
  EXPECT_EQ(ErrorTarget(process_->Pid()), "/dev/null");
  ASSERT_TRUE(process_->Send("\x1a"));
  ASSERT_TRUE(process_->WaitStopped(kWait));
  ExpectModesRestored();
  EXPECT_TRUE(ErrorTarget(process_->Pid()).starts_with("/dev/pts/"))
      << "standard error not back on the terminal: " << ErrorTarget(process_->Pid());
  // The terminal may hand over the bytes written before the stop in more than one read: wait
  // for the last of them, the cursor shown below the frame in the terminal's own colour.
  EXPECT_TRUE(process_->WaitFor(
      [&] {
        return process_->CursorVisible() && process_->Cursor() == std::pair{1, 25} &&
               process_->CursorColour().empty();
      },
      kWait));
  EXPECT_TRUE(process_->CursorVisible());
  EXPECT_EQ(process_->Cursor(), (std::pair{1, 25}));
  ExpectByteModesLeft();
  const std::size_t stopped = process_->Output().size();
  process_->Scribble("\r\n[1]+  Stopped\r\n$ fg\r\n");
  process_->Continue();
  // The repaint is one write, but it may come in pieces: the cells and the cursor's place
  // can be there before the cursor's colour and visibility that follow them.
  EXPECT_TRUE(process_->WaitFor(
      [&] {
        return Snapshot(*process_) == before && !process_->CursorColour().empty() &&
               process_->CursorVisible();
      },
      kWait))
      << Snapshot(*process_);
  EXPECT_EQ(ErrorTarget(process_->Pid()), "/dev/null");
  EXPECT_NE(process_->CursorColour(), "") << "the cursor colour not set again";
  EXPECT_NE(process_->Output().find("\x1b[?1036s\x1b[?1036h", stopped), std::string::npos)
      << "meta sends escape not turned on again";
  ASSERT_TRUE(process_->Send("3"));
  EXPECT_TRUE(process_->WaitForText(17, 10, "123", kWait)) << process_->Row(10);
  process_->Signal(SIGTERM);
  Ended();
  ExpectModesRestored();
  ExpectNothingRaw();
}

// ---------------------------------------------------------------------------------------------
// Standard error: what libraries write there while the program runs never reaches the
// terminal; it goes to the file PERCENT_LOG names, or nowhere.

class Diagnostics : public Faults, public ::testing::WithParamInterface<bool> {};

TEST_P(Diagnostics, NeverReachTheTerminal) {
  const bool logged = GetParam();
  constexpr std::string_view kDiagnostic = "sound library: no server\n";
  LaunchOptions options = WithPreload(DefaultLaunch(), FAULT_SHIM_LIBRARY);
  options.environment.push_back("PERCENT_STDERR_AT_READ=" + std::string(kDiagnostic));
  const ScratchDirectory scratch("percent-log");
  ASSERT_FALSE(scratch.Path().empty());
  const std::string& directory = scratch.Path();
  const std::string log = directory + "/percent.log";
  if (logged) options.environment.push_back("PERCENT_LOG=" + log);
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_NO_FATAL_FAILURE(SendAndSettle("12"));
  ASSERT_TRUE(process_->Send("\x03"));
  Ended();
  EXPECT_EQ(process_->Output().find("sound library"), std::string::npos) << "on the terminal";
  std::ifstream in(log);
  std::stringstream written;
  written << in.rdbuf();
  if (logged) {
    EXPECT_NE(written.str().find(kDiagnostic), std::string::npos) << "not in the log";
  } else {
    EXPECT_EQ(written.str(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, Diagnostics, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ToTheLogFile" : "ToNowhere");
                         });

// ---------------------------------------------------------------------------------------------
// The break key

// A Ctrl-C typed between the wait for a key and its read empties the input and raises SIGINT
// there; a preload library makes it happen just then. The read must not wait for another key.
TEST_F(Faults, ABreakBetweenTheWaitAndTheReadIsNotLost) {
  LaunchOptions options = WithPreload(DefaultLaunch(), FAULT_SHIM_LIBRARY);
  options.environment.push_back("PERCENT_BREAK_BEFORE_READ=1");
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_TRUE(process_->Send("5"));
  const std::optional<int> status = process_->WaitExit(std::chrono::milliseconds(3000));
  ASSERT_TRUE(status.has_value()) << "the break was lost: the program waits for a key";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << Status(*status);
  EXPECT_TRUE(ShowsBreak(*process_));
  ExpectModesRestored();
}

// While the program waits for a key, a break ends it at once; the time taken goes in the
// test report (goal: 100 ms), checked here only against a generous bound.
TEST_F(Faults, ABreakWhileWaitingForAKeyEndsTheProgramAtOnce) {
  double slowest = 0;
  for (int round = 0; round < 5; ++round) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto sent = PtyTerminal::Clock::now();
    process_->Signal(SIGINT);
    const int status = Ended();
    slowest = std::max(slowest, MsSince(sent));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << Status(status);
  }
  RecordProperty("slowest_break_ms", std::to_string(slowest));
  EXPECT_LT(slowest, 1000.0);
}

// ---------------------------------------------------------------------------------------------
// Set-up that fails, and a terminal that is not the controlling one: the program refuses with
// one line on standard error (here the terminal) and status 1, and changes nothing else.

struct RefusalCase {
  const char* name;
  int openFiles;                  // a descriptor limit, or 0
  const char* failCalls;          // calls the preload library makes fail, or null
  bool controlling;               // false: started in a session of its own, as after setsid
  const char* environment;        // one NAME=VALUE more, or null
  std::string_view words;         // what the line must say
  bool streamsElsewhere = false;  // standard input and output on another terminal
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

// The calls that qemu-user answers wrongly or not at all, for the preload library.
constexpr const char* kEmulated = "tcgetsid-wrong,TIOCGDEV";

const RefusalCase kRefusals[] = {
    {"NoDescriptorForTheTerminal", 0, "open", true, nullptr, "cannot open the terminal"},
    // The streams and the terminal's own descriptor take the descriptors 0 to 3, so the
    // wake (an eventfd, or a pipe where eventfd fails) finds none.
    {"NoDescriptorsForTheWakePipe", 4, nullptr, true, nullptr, "cannot make the signal wake pipe"},
    {"NoPipe", 0, "eventfd,pipe,pipe2", true, nullptr, "cannot make the signal wake pipe"},
    {"NoSignalHandlers", 0, "sigaction", true, nullptr, "cannot install the signal handlers"},
    {"NoRawMode", 0, "tcsetattr", true, nullptr, "cannot put the terminal in raw mode"},
    {"NotTheControllingTerminal", 0, nullptr, false, nullptr, "not the controlling terminal"},
    // As under qemu-user: the terminal's session wrong, its device unknown.
    {"NotTheControllingTerminalUnderEmulation", 0, kEmulated, false, nullptr,
     "not the controlling terminal"},
    {"StreamsOnAnotherTerminal", 0, nullptr, true, nullptr, "not the controlling terminal", true},
    {"StreamsOnAnotherTerminalUnderEmulation", 0, kEmulated, true, nullptr,
     "not the controlling terminal", true},
    {"NoLogFile", 0, nullptr, true, "PERCENT_LOG=/", "cannot open PERCENT_LOG=/"},
};

class Refusal : public Faults, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, OneLineStatusOneAndTheTerminalUnchanged) {
  const RefusalCase& c = GetParam();
  LaunchOptions options = DefaultLaunch();
  options.openFiles = c.openFiles;
  options.controllingTerminal = c.controlling;
  if (c.failCalls != nullptr) {
    options = WithPreload(options, FAULT_SHIM_LIBRARY);
    options.environment.push_back(std::string("PERCENT_FAIL_CALLS=") + c.failCalls);
  }
  if (c.environment != nullptr) options.environment.push_back(c.environment);
  const int other = c.streamsElsewhere ? posix_openpt(O_RDWR | O_NOCTTY) : -1;
  if (c.streamsElsewhere) {
    ASSERT_GE(other, 0) << "no second pseudo-terminal";
    ASSERT_TRUE(grantpt(other) == 0 && unlockpt(other) == 0);
    options.redirectedStreams = {{STDIN_FILENO, ptsname(other)}, {STDOUT_FILENO, ptsname(other)}};
  }
  const std::string& said = ExpectRefusal(options, c.words);
  if (other >= 0) close(other);
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  EXPECT_LE(said.find_first_of("\r\n"), 79u) << "wider than an 80-column terminal: " << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << "the terminal was changed: " << said;
  ExpectModesRestored();
}

INSTANTIATE_TEST_SUITE_P(SetUp, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// Descriptors for the terminal, the wake and the locale's files, but not for the null device
// and a copy of standard error both, which take standard error off the terminal once the
// first frame is out: the program still runs, and ends as ever.
TEST_F(Faults, RunsWithNoDescriptorsLeftToKeepStandardError) {
#ifdef PERCENT_SANITIZED
  GTEST_SKIP() << "the sanitizers' own checks need descriptors (a pipe to probe memory)";
#endif
  LaunchOptions options = DefaultLaunch();
  options.openFiles = 6;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ExpectKeysThenTheBreak();
  ExpectModesRestored();
}

// Under qemu-user the terminal's session comes back wrong and its device unknown: the program
// tells its controlling terminal by the foreground group instead, and runs as ever.
TEST_F(Faults, RunsWhereTheTerminalsSessionCannotBeTrusted) {
  LaunchOptions options = WithPreload(DefaultLaunch(), FAULT_SHIM_LIBRARY);
  options.environment.push_back(std::string("PERCENT_FAIL_CALLS=") + kEmulated);
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ExpectKeysThenTheBreak();
  ExpectModesRestored();
}

// The locale loads before the program takes descriptors of its own: with five descriptors (the
// streams, the terminal's own and the wake) a UTF-8 user gets the same frame, double-line
// boxes and all, as with fifty.
TEST_F(Faults, FiveDescriptorsGiveTheSameFrameAsFifty) {
#ifdef PERCENT_SANITIZED
  GTEST_SKIP() << "the sanitizers' own checks need descriptors (a pipe to probe memory)";
#endif
  std::string frames[2];
  for (const int limit : {50, 5}) {
    LaunchOptions options = DefaultLaunch();
    options.openFiles = limit;
    ASSERT_NO_FATAL_FAILURE(Start(options)) << limit << " descriptors";
    frames[limit == 5] = Snapshot(*process_);
    ExpectKeysThenTheBreak();
    ExpectModesRestored();
  }
  EXPECT_EQ(frames[1], frames[0]);
}

}  // namespace
