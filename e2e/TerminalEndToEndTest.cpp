// The terminal device end to end: a small program on the console services, started on a
// pseudo-terminal and read back by a terminal emulator.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/Programs.h"
#include "testing/PtyTerminal.h"

namespace {

const std::string kDemo = CONSOLE_DEMO;

// Waits until a whole frame of the demo is on the screen: the cursor is placed last, at the
// key prompt, so the cells above are all in by then.
bool FrameShown(PtyTerminal& t, std::string_view keys = "keys:") {
  return t.WaitFor([&] {
    return t.Cursor() == std::make_pair(10, 12) && t.CursorVisible() &&
           t.Text(10, 10, static_cast<int>(keys.size())) == keys;
  });
}

// Waits for the demo's first complete frame.
void WaitReady(PtyTerminal& t) {
  ASSERT_TRUE(FrameShown(t)) << t.Row(10);
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// ---- Cells, colours, glyphs -------------------------------------------------------------

struct CellCase {
  int column;
  int row;
  const char* text;
  int foreground;
  int background;
  bool blink;
};

const CellCase kPicture[] = {
    {1, 1, "╔", 14, 1, false},  {3, 1, "═", 14, 1, false},  {5, 1, "╗", 14, 1, false},
    {1, 2, "║", 14, 1, false},  {1, 3, "╚", 14, 1, false},  {5, 3, "╝", 14, 1, false},
    {10, 2, "l", 12, 1, false}, {26, 2, "e", 12, 1, false}, {10, 3, "b", 9, 1, true},
    {10, 4, "b", 6, 7, false},  {1, 24, "r", 10, 1, false}, {1, 25, "r", 11, 1, false},
    {40, 15, " ", 7, 1, false}, {80, 25, " ", 7, 1, false},
};

struct StyleCase {
  const char* name;
  std::vector<std::string> environment;
  bool utf8;
};

void PrintTo(const StyleCase& c, std::ostream* out) {
  *out << c.name;
}

class StyleTest : public testing::TestWithParam<StyleCase> {};

TEST_P(StyleTest, PictureShowsEveryCellInItsColours) {
  LaunchOptions options;
  options.environment = GetParam().environment;
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  for (const CellCase& c : kPicture) {
    const TerminalCell cell = t.Cell(c.column, c.row);
    const std::string where = std::to_string(c.column) + "," + std::to_string(c.row);
    if (GetParam().utf8) {
      EXPECT_EQ(cell.text, c.text) << where;
    } else {
      EXPECT_EQ(cell.text.size(), 1u) << where;
      EXPECT_LT(static_cast<unsigned char>(cell.text[0]), 128u) << where;
    }
    EXPECT_EQ(cell.foreground, c.foreground) << where;
    EXPECT_EQ(cell.background, c.background) << where;
    EXPECT_EQ(cell.blink, c.blink) << where;
  }
  EXPECT_EQ(t.Text(10, 2, 17), "light red on blue");
  EXPECT_EQ(t.Cursor(), std::make_pair(10, 12));
  EXPECT_TRUE(t.CursorVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, StyleTest,
    testing::Values(StyleCase{"Ansi16", {"TERM=xterm"}, true},
                    StyleCase{"Xterm256", {"TERM=xterm-256color"}, true},
                    StyleCase{"TrueColour", {"TERM=xterm-256color", "COLORTERM=truecolor"}, true},
                    StyleCase{"AsciiLocale", {"LC_ALL=C"}, false}),
    [](const testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.name); });

// ---- What terminfo says ------------------------------------------------------------------

const std::string kTerminfo = std::string("TERMINFO=") + TEST_TERMINFO;

struct TierCase {
  const char* name;
  std::vector<std::string> environment;
  const char* tier;  // "mono", "16", "256" or "24bit"
};

void PrintTo(const TierCase& c, std::ostream* out) {
  *out << c.name;
}

class TierTest : public testing::TestWithParam<TierCase> {};

// The light red on blue at (10,2) tells the tier: no colour at all in monochrome, the ANSI
// colours in 16, and the 256-colour or 24-bit foreground codes in the others.
TEST_P(TierTest, ColourTierFollowsTerminfoAndTheEnvironment) {
  LaunchOptions options;
  options.environment = GetParam().environment;
  options.environment.push_back(kTerminfo);
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  const std::string_view tier = GetParam().tier;
  const TerminalCell cell = t.Cell(10, 2);
  const bool has256 = t.Output().find("38;5;") != std::string::npos;
  const bool has24 = t.Output().find("38;2;") != std::string::npos;
  EXPECT_EQ(has256, tier == "256");
  EXPECT_EQ(has24, tier == "24bit");
  if (tier == "mono") {
    EXPECT_EQ(cell.foreground, -1);
    EXPECT_EQ(cell.background, -1);
  } else {
    EXPECT_EQ(cell.foreground, 12);
    EXPECT_EQ(cell.background, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminfo, TierTest,
    testing::Values(TierCase{"NoColours", {"TERM=percent-test-mono"}, "mono"},
                    TierCase{"Vt220", {"TERM=vt220"}, "mono"},
                    TierCase{"NoColorOver256", {"TERM=xterm-256color", "NO_COLOR=1"}, "mono"},
                    TierCase{"EmptyNoColor", {"TERM=xterm-256color", "NO_COLOR="}, "256"},
                    TierCase{"Eight", {"TERM=percent-test-16"}, "16"},
                    TierCase{"Unknown", {"TERM=percent-no-such-terminal"}, "16"},
                    TierCase{"Colors256", {"TERM=percent-test-256"}, "256"},
                    TierCase{"RgbFlag", {"TERM=percent-test-rgb"}, "24bit"},
                    TierCase{"TcFlag", {"TERM=percent-test-tc"}, "24bit"},
                    TierCase{"Colorterm", {"TERM=percent-test-16", "COLORTERM=24bit"}, "24bit"},
                    // GNU screen passes COLORTERM down and shows no 24-bit colour.
                    TierCase{"ColortermInsideScreen",
                             {"TERM=screen-256color", "STY=1.pts-0.host", "COLORTERM=truecolor"},
                             "256"},
                    TierCase{"ColortermInsideTmux",
                             {"TERM=screen-256color", "TMUX=sockets/default,1,0",
                              "COLORTERM=truecolor"},
                             "24bit"}),
    [](const testing::TestParamInfo<TierCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  const char* term;  // a TERM=... entry, or TERM alone to unset it
  const char* line;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

// Refused before the terminal is touched: the one line is all the terminal gets, and its
// modes are as they were.
TEST_P(RefusalTest, ATerminalThatCannotPlaceTheCursorIsRefused) {
  LaunchOptions options;
  options.environment = {GetParam().term, kTerminfo};
  PtyTerminal t(kDemo, options);
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << Describe(*status);
  EXPECT_EQ(t.Output(), std::string(GetParam().line) + "\r\n");
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
}

INSTANTIATE_TEST_SUITE_P(
    Terminfo, RefusalTest,
    testing::Values(
        RefusalCase{"Unset", "TERM",
                    "percent: TERM is not set, so the terminal's cursor cannot be placed"},
        RefusalCase{"Empty",
                    "TERM=", "percent: TERM is not set, so the terminal's cursor cannot be placed"},
        RefusalCase{"Dumb", "TERM=dumb", "percent: the terminal TERM=dumb cannot place the cursor"},
        RefusalCase{"NoCup", "TERM=percent-test-nocup",
                    "percent: the terminal TERM=percent-test-nocup cannot place the cursor"},
        RefusalCase{"NotAnsi", "TERM=vt52",
                    "percent: the terminal TERM=vt52 does not place the cursor the ANSI way"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// st sends CSI P for Delete and CSI 4 h for Insert until keypad transmit is on, and its keypad
// forms after: both read as the PC keys, and keypad transmit is on from the start and off
// again at the end.
TEST(TerminfoKeysTest, StsDeleteAndInsertInBothKeypadModes) {
  LaunchOptions options;
  options.environment = {"TERM=st-256color", kTerminfo};
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  const std::size_t keypad = t.Output().find("\x1b[?1h\x1b=");
  EXPECT_LT(keypad, t.Output().find("\x1b[2J")) << "not on before the first frame";
  t.Send("\x1b[P\x1b[4h\x1b[3~\x1b[2~\x1bOA\x1bOD\x1bOH\x1bOF");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 0 83 0 82 0 83 0 82 0 72 0 75 0 71 0 79")) << t.Row(10);
  t.Send("q");
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(t.Output().find("\x1b[?1l\x1b>"), std::string::npos) << "keypad transmit left on";
}

// The keypad strings go out through terminfo's own routines: padding never shows as text,
// whole or damaged, and keypad transmit that the entry cannot turn off is never turned on.
TEST(TerminfoKeysTest, KeypadStringsNeverShowPaddingNorStayOn) {
  const struct {
    const char* term;
    bool keypad;
  } cases[] = {{"percent-test-padding", true}, {"percent-test-keypad-on-only", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    LaunchOptions options;
    options.environment = {std::string("TERM=") + c.term, kTerminfo};
    PtyTerminal t(kDemo, options);
    WaitReady(t);
    t.Send("q");
    const std::optional<int> status = t.WaitExit();
    ASSERT_TRUE(status.has_value());
    std::string out = t.Output();
    std::erase(out, '\0');  // mandatory padding's pad characters
    EXPECT_EQ(out.find("$<"), std::string::npos) << testing::PrintToString(out);
    const std::size_t on = out.find("\x1b[?1h\x1b=");
    const std::size_t off = out.rfind("\x1b[?1l\x1b>");
    if (c.keypad) {
      EXPECT_LT(on, out.find("\x1b[2J")) << "not on before the first frame";
      EXPECT_NE(off, std::string::npos) << "keypad transmit left on";
      EXPECT_LT(on, off);
    } else {
      EXPECT_EQ(on, std::string::npos) << "turned on with no way to turn it off";
      EXPECT_EQ(out.find("\x1b[?1h"), std::string::npos);
    }
  }
}

// vt100's entry names keypad keys as F5 to F10; with keypad transmit on they are still the
// keypad's digits, while its F1 to F4 are read from the entry as usual.
TEST(TerminfoKeysTest, Vt100KeypadDigitsStayDigits) {
  LaunchOptions options;
  options.environment = {"TERM=vt100"};
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  t.Send("\x1bOx\x1bOt\x1bOy\x1bOP");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 56 52 57 0 59")) << t.Row(10);
}

// ---- Keys -------------------------------------------------------------------------------

TEST(KeysTest, TerminalBytesArriveAsPcKeys) {
  PtyTerminal t(kDemo);
  WaitReady(t);
  // Digit, DEL and BS as Backspace, Enter, an arrow as 0 and its scan code, a lone Escape.
  t.Send("1");
  ASSERT_TRUE(FrameShown(t, "keys: 49"));
  t.Send("\x7f\b\r\x1b[A");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 49 8 8 13 0 72")) << t.Row(10);
  t.Send("\x1b");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 49 8 8 13 0 72 27")) << t.Row(10);
  // A tone with a pause, and the bell, hold nothing up.
  t.Send("tb2");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 49 8 8 13 0 72 27 116 98 50")) << t.Row(10);
  EXPECT_NE(t.Output().find('\a'), std::string::npos);
}

// While the program pauses it still reads what is typed into its own queue, so the
// terminal's input queue never fills and the line discipline sees a break behind any paste.
TEST(KeysTest, KeysTypedDuringAPauseAreTakenFromTheTerminalAtOnce) {
  PtyTerminal t(kDemo);
  WaitReady(t);
  t.Send("p");
  ASSERT_TRUE(t.WaitForText(10, 14, "paused")) << t.Row(14);
  const long long taken = t.InputTaken();
  const std::string paste(6000, '7');
  t.Send(paste);
  EXPECT_TRUE(t.WaitFor([&] {
    return t.InputTaken() >= taken + static_cast<long long>(paste.size()) && t.InputPending() == 0;
  })) << "taken "
      << t.InputTaken() - taken << ", waiting in the terminal " << t.InputPending();
  EXPECT_EQ(t.Text(10, 14, 6), "paused") << "the pause was cut short";
  t.Kill();
}

TEST(KeysTest, TheTerminalsOwnEraseByteIsBackspace) {
  LaunchOptions options;
  options.eraseByte = 0x17;
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  t.Send("\x17");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 8 ")) << t.Row(10);
}

// ---- Break ------------------------------------------------------------------------------

TEST(BreakTest, CtrlCShowsCaretCAndEndsWith255) {
  PtyTerminal t(kDemo);
  WaitReady(t);
  t.Send("1");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 49"));
  t.Send("\x03");
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << Describe(*status);
  EXPECT_EQ(t.Text(10, 12, 2), "^C");
  EXPECT_EQ(t.Cursor(), std::make_pair(1, 13));
  EXPECT_EQ(t.Text(10, 10, 8), "keys: 49") << "the screen is left as it was";
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
}

// ---- Every way out gives the terminal back ----------------------------------------------

struct WayOut {
  const char* name;
  std::function<void(PtyTerminal&)> act;
  std::function<bool(int)> ended;     // whether the wait status is the right end
  bool screenKept = true;             // false where a sanitizer build may print its report
  const char* environment = nullptr;  // one NAME=VALUE more for the demo, or null
};

bool Exited(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
bool Killed(int status, int signal) {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

const WayOut kWaysOut[] = {
    {"EndConsole", [](PtyTerminal& t) { t.Send("q"); }, [](int s) { return Exited(s, 0); }},
    {"ReturnFromMain", [](PtyTerminal& t) { t.Send("r"); }, [](int s) { return Exited(s, 0); }},
    // With the sound off the speaker is the silent one, which the way out at exit still
    // silences: it must outlive that way out.
    {"ReturnFromMainWithTheSoundOff", [](PtyTerminal& t) { t.Send("r"); },
     [](int s) { return Exited(s, 0); }, true, "DEMO_NO_SOUND=1"},
    {"CtrlC", [](PtyTerminal& t) { t.Send("\x03"); }, [](int s) { return Exited(s, 255); }},
    {"Sigint", [](PtyTerminal& t) { t.Signal(SIGINT); }, [](int s) { return Exited(s, 255); }},
    {"Sigterm", [](PtyTerminal& t) { t.Signal(SIGTERM); },
     [](int s) { return Killed(s, SIGTERM); }},
    {"Sighup", [](PtyTerminal& t) { t.Signal(SIGHUP); }, [](int s) { return Killed(s, SIGHUP); }},
    {"CtrlBackslash", [](PtyTerminal& t) { t.Send("\x1c"); },
     [](int s) { return Killed(s, SIGQUIT); }},
    // A crash ends by the signal, or by the sanitizer's report in a sanitizer build.
    {"Crash", [](PtyTerminal& t) { t.Send("s"); },
     [](int s) { return Killed(s, SIGSEGV) || (WIFEXITED(s) && WEXITSTATUS(s) != 0); }, false},
    {"Abort", [](PtyTerminal& t) { t.Signal(SIGABRT); },
     [](int s) { return Killed(s, SIGABRT) || (WIFEXITED(s) && WEXITSTATUS(s) != 0); }},
};

void PrintTo(const WayOut& w, std::ostream* out) {
  *out << w.name;
}

class WayOutTest : public testing::TestWithParam<WayOut> {};

TEST_P(WayOutTest, TerminalModesCursorAndColoursAreRestored) {
  LaunchOptions options;
  if (GetParam().environment != nullptr) options.environment = {GetParam().environment};
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  EXPECT_FALSE(SameModes(t.Modes().value(), t.StartModes())) << "raw mode while running";
  GetParam().act(t);
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value()) << "did not end";
  EXPECT_TRUE(GetParam().ended(*status)) << Describe(*status);
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_NE(t.Output().rfind("\x1b[0m"), std::string::npos);
  if (GetParam().screenKept) {
    EXPECT_EQ(t.Text(1, 1, 5), "╔═══╗") << "the screen keeps what the program showed";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, WayOutTest, testing::ValuesIn(kWaysOut),
                         [](const testing::TestParamInfo<WayOut>& info) {
                           return std::string(info.param.name);
                         });

TEST(WayOutTest, ClosedTerminalEndsTheProgramAtOnce) {
  PtyTerminal t(kDemo);
  WaitReady(t);
  t.HangUp();
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value()) << "still running after its terminal closed";
  EXPECT_TRUE(Killed(*status, SIGHUP)) << Describe(*status);
}

TEST(WayOutTest, WithoutATerminalSaysSoAndEndsWithStatus1) {
  std::string out;
  std::string err;
  const std::optional<int> status = RunWithoutTerminal({kDemo}, out, err);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(Exited(*status, 1)) << Describe(*status);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("interactive terminal"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

// ---- Geometry ---------------------------------------------------------------------------

TEST(GeometryTest, TooSmallAsksToEnlargeAndRepaintsOnceItFits) {
  PtyTerminal t(kDemo);
  WaitReady(t);
  t.Resize(60, 20);
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(1).starts_with("Please enlarge the terminal"); }))
      << t.Row(1);
  EXPECT_EQ(t.Row(3), "");
  // Keys typed at the request are dropped: once the program has read the 7, it is gone for
  // good (the bytes sent may still be on their way to the input queue, so its reads count).
  const long long taken = t.InputTaken();
  t.Send("7");
  ASSERT_TRUE(t.WaitFor([&] { return t.InputTaken() >= taken + 1 && t.InputPending() == 0; }));
  t.Resize(80, 25);
  ASSERT_TRUE(FrameShown(t)) << t.Row(10);
  t.Send("8");
  ASSERT_TRUE(FrameShown(t, "keys: 56")) << t.Row(10);
  EXPECT_EQ(t.Text(1, 1, 5), "╔═══╗");
  EXPECT_EQ(t.Text(10, 2, 17), "light red on blue");
  EXPECT_EQ(t.Text(1, 25, 6), "row 25");
  EXPECT_EQ(t.Cell(40, 15).background, 1);
}

TEST(GeometryTest, StartedTooSmallAsksFirstAndDrawsOnceItFits) {
  LaunchOptions options;
  options.columns = 70;
  options.rows = 30;
  PtyTerminal t(kDemo, options);
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(1).starts_with("Please enlarge the terminal"); }))
      << t.Row(1);
  EXPECT_LE(t.Row(1).size(), 69u) << "never wraps";
  t.Resize(80, 30);
  ASSERT_TRUE(FrameShown(t));
  EXPECT_EQ(t.Text(1, 1, 5), "╔═══╗");
  EXPECT_EQ(t.Text(1, 25, 6), "row 25");
}

TEST(GeometryTest, TwentyFourRowsShowRowsOneTo24) {
  LaunchOptions options;
  options.rows = 24;
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  EXPECT_EQ(t.Text(1, 1, 5), "╔═══╗");
  EXPECT_EQ(t.Text(1, 24, 6), "row 24");
  t.Resize(100, 30);
  ASSERT_TRUE(t.WaitForText(1, 25, "row 25")) << t.Row(25);
  ASSERT_TRUE(FrameShown(t));
  EXPECT_EQ(t.Text(1, 24, 6), "row 24");
  EXPECT_EQ(t.Row(2), "║   ║    light red on blue") << "nothing right of column 80";
}

TEST(GeometryTest, TwentyThreeRowsShowRowsOneTo23) {
  LaunchOptions options;
  options.rows = 23;
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  EXPECT_EQ(t.Text(1, 1, 5), "╔═══╗");
  EXPECT_EQ(t.Text(10, 2, 17), "light red on blue");
  EXPECT_EQ(t.Row(23).find("enlarge"), std::string::npos) << t.Row(23);
  t.Resize(80, 22);
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(1).starts_with("Please enlarge the terminal"); }))
      << t.Row(1);
}

// At any width from 20 columns the request's lines hold whole words and never wrap.
TEST(GeometryTest, TheRequestToEnlargeWrapsAtWholeWords) {
  for (const int columns : {20, 33, 79}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    LaunchOptions options;
    options.columns = columns;
    PtyTerminal t(kDemo, options);
    ASSERT_TRUE(t.WaitFor([&] { return t.Row(1).starts_with("Please"); })) << t.Row(1);
    std::string joined;
    ASSERT_TRUE(t.WaitFor([&] {
      joined.clear();
      for (int row = 1; row <= 25 && !t.Row(row).empty(); ++row) {
        joined += (row == 1 ? "" : " ") + t.Row(row);
        if (t.Row(row).size() >= static_cast<std::size_t>(columns)) return false;
      }
      return joined == "Please enlarge the terminal to at least 80 columns and 23 rows.";
    })) << joined;
  }
}

TEST(GeometryTest, ScribbledScreenIsRepaintedOnResize) {
  PtyTerminal t(kDemo);
  WaitReady(t);
  t.Scribble("\x1b[0m\x1b[2J\x1b[H");
  t.Resize(81, 25);
  ASSERT_TRUE(FrameShown(t));
  EXPECT_EQ(t.Text(10, 2, 17), "light red on blue");
  EXPECT_EQ(t.Text(1, 25, 6), "row 25");
}

// ---- A clean slate -------------------------------------------------------------------

// What an earlier program may leave behind: a scroll region, origin mode (rows counted from
// the region's top), insert mode and the line-drawing set in G0, after erasing the screen.
constexpr std::string_view kModesLeftBehind = "\x1b[0m\x1b[2J\x1b[3;8r\x1b[?6h\x1b[4h\x1b(0";

struct SlateCase {
  const char* name;
  bool atStart;  // left before the program starts; else before a repaint
  std::function<void(PtyTerminal&)> repaint;
};

void PrintTo(const SlateCase& c, std::ostream* out) {
  *out << c.name;
}

class SlateTest : public testing::TestWithParam<SlateCase> {};

// The first frame and every repaint (a resize, a resume) start from a known slate, so the
// frame stands where it belongs however the terminal was left.
TEST_P(SlateTest, ModesLeftBehindAreResetByEveryRepaint) {
  LaunchOptions options;
  options.jobControl = true;
  PtyTerminal t(kDemo, options);
  if (GetParam().atStart) t.Scribble(kModesLeftBehind);  // before the program's first bytes
  WaitReady(t);
  if (!GetParam().atStart) {
    GetParam().repaint(t);
    ASSERT_TRUE(FrameShown(t)) << t.Row(10);
  }
  EXPECT_EQ(t.Text(1, 1, 5), "╔═══╗");
  EXPECT_EQ(t.Text(10, 2, 17), "light red on blue");
  EXPECT_EQ(t.Text(1, 25, 6), "row 25");
  EXPECT_EQ(t.Cell(40, 15).background, 1);
  t.Send("5");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 53")) << t.Row(10);
  EXPECT_EQ(t.Text(1, 24, 6), "row 24") << "the echo scrolled nothing";
}

INSTANTIATE_TEST_SUITE_P(Repaints, SlateTest,
                         testing::Values(SlateCase{"AtStart", true, nullptr},
                                         SlateCase{"Resize", false,
                                                   [](PtyTerminal& t) {
                                                     t.Scribble(kModesLeftBehind);
                                                     t.Resize(81, 25);
                                                   }},
                                         SlateCase{"Resume", false,
                                                   [](PtyTerminal& t) {
                                                     t.Send("\x1a");
                                                     ASSERT_TRUE(t.WaitStopped());
                                                     t.Scribble(kModesLeftBehind);
                                                     t.Continue();
                                                   }}),
                         [](const testing::TestParamInfo<SlateCase>& info) {
                           return std::string(info.param.name);
                         });

// Emacs's term (TERM=eterm-color) reads CSI ? as another sequence (CSI ? 1036 r as a scroll
// region), takes no colour commands and has no CSI 2 J: it gets none of them, from the first
// frame to the way out, and shows the same picture in its colours.
TEST(EtermTest, GetsOnlyWhatItsEntryHasAndShowsTheSamePicture) {
  if (!SystemTerminfoHas("eterm-color")) {
    GTEST_SKIP() << "no terminfo entry for eterm-color (ncurses-term)";
  }
  LaunchOptions options;
  options.environment = {"TERM=eterm-color", "INSIDE_EMACS=28.2,term:0.96"};
  PtyTerminal t(kDemo, options);
  t.Scribble("\x1b[3;8r");
  WaitReady(t);
  for (const CellCase& c : kPicture) {
    const TerminalCell cell = t.Cell(c.column, c.row);
    const std::string where = std::to_string(c.column) + "," + std::to_string(c.row);
    EXPECT_EQ(cell.text, c.text) << where;
    EXPECT_EQ(cell.foreground, c.foreground) << where;
    EXPECT_EQ(cell.background, c.background) << where;
  }
  t.Send("q");
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(Exited(*status, 0)) << Describe(*status);
  for (const std::string_view missing : {"\x1b[?", "\x1b]", "\x1b[2J", "\x1b(", "\x1bP"}) {
    EXPECT_EQ(t.Output().find(missing), std::string::npos) << testing::PrintToString(missing);
  }
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
}

// ---- Suspend ----------------------------------------------------------------------------

TEST(SuspendTest, CtrlZGivesTheTerminalBackAndResumeRepaints) {
  LaunchOptions options;
  options.jobControl = true;
  PtyTerminal t(kDemo, options);
  WaitReady(t);
  t.Send("\x1a");
  ASSERT_TRUE(t.WaitStopped());
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
  // The bytes written before the stop may come in more than one read.
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorVisible(); }));
  t.Scribble("\x1b[0m\x1b[2J\x1b[H$ ");  // the shell writes over the screen
  t.Continue();
  ASSERT_TRUE(FrameShown(t));
  EXPECT_EQ(t.Text(10, 2, 17), "light red on blue");
  EXPECT_EQ(t.Text(1, 1, 5), "╔═══╗");
  t.Send("5");
  ASSERT_TRUE(t.WaitForText(10, 10, "keys: 53")) << t.Row(10);
  EXPECT_FALSE(SameModes(t.Modes().value(), t.StartModes())) << "raw mode again";
  t.Send("q");
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(Exited(*status, 0)) << Describe(*status);
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
}

}  // namespace
