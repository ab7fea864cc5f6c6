// The calculator end to end: the real program on a pseudo-terminal, typed at as a user would.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/PassTable.h"
#include "testing/Programs.h"
#include "testing/PtyTerminal.h"

namespace {

const std::string kPercent = ProgramUnderTest(PERCENT_PROGRAM);

// The passes both front ends must show, from testing/passes.txt.
const std::vector<Pass>& Passes() {
  static const std::vector<Pass> passes = ReadPassTable(PERCENT_PASS_TABLE);
  return passes;
}

const Pass& WorkedExample() {
  return FindPass(Passes(), "worked-example");
}

constexpr std::pair<int, int> kPromptCursor = {46, 23};

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

bool AtPrompt(const PtyTerminal& t) {
  return t.Cursor() == kPromptCursor && t.Text(33, 23, 15) == " MORE? (Y/N):? ";
}

// Types every field of the pass one key at a time, each key only once the last one has
// shown, then waits for the cursor where the pass leaves it.
void TypeSlowly(PtyTerminal& t, const Pass& pass) {
  for (const PassField& field : pass.fields) {
    ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(field.column, field.row); }))
        << "field " << field.column << "," << field.row;
    const std::string_view keys = field.keys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      t.Send(keys.substr(i, 1));
      const int column = field.column + static_cast<int>(i);
      ASSERT_TRUE(t.WaitForText(column, field.row, keys.substr(i, 1)));
      ASSERT_TRUE(t.WaitFor([&] { return t.Cursor().first == column + 1; }));
    }
    t.Send("\r");
  }
  ASSERT_TRUE(t.WaitFor([&] {
    return t.Cursor() == std::make_pair(pass.cursorColumn, pass.cursorRow);
  })) << pass.name
      << ": cursor " << t.Cursor().first << "," << t.Cursor().second;
}

void TypeSlowly(PtyTerminal& t) {
  TypeSlowly(t, WorkedExample());
  ASSERT_TRUE(AtPrompt(t)) << t.Row(23);
}

// Every cell of the screen, for comparing two screens whole.
std::vector<TerminalCell> AllCells(const PtyTerminal& t) {
  std::vector<TerminalCell> cells;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) cells.push_back(t.Cell(column, row));
  }
  return cells;
}

TEST(CalculatorEndToEndTest, EveryPassOfTheTableShowsEveryCell) {
  for (const Pass& pass : Passes()) {
    SCOPED_TRACE(pass.name);
    PtyTerminal t(kPercent);
    TypeSlowly(t, pass);
    if (HasFatalFailure()) return;
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(t.Row(row), pass.screen[static_cast<std::size_t>(row - 1)].text) << "row " << row;
      for (int column = 1; column <= 80; ++column) {
        const TerminalCell cell = t.Cell(column, row);
        const std::string where = std::to_string(column) + "," + std::to_string(row);
        EXPECT_EQ(cell.background, 0) << where;
        EXPECT_EQ(cell.blink, pass.Blinks(column, row)) << where;
        if (const int foreground = pass.Foreground(column, row); foreground >= 0) {
          EXPECT_EQ(cell.foreground, foreground) << where;
        }
      }
    }
  }
}

TEST(CalculatorEndToEndTest, NEndsWithABlackScreenStatus0AndTheTerminalRestored) {
  PtyTerminal t(kPercent);
  TypeSlowly(t);
  if (HasFatalFailure()) return;
  t.Send("N");
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value()) << "did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << Describe(*status);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(t.Row(row), "") << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(t.Cell(column, row).background, 0) << column << "," << row;
    }
  }
  EXPECT_EQ(t.Cursor(), std::make_pair(1, 1));
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
}

TEST(CalculatorEndToEndTest, CtrlCInsideAFieldShowsCaretCAndEndsWith255) {
  PtyTerminal t(kPercent);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10); }));
  t.Send("12");
  ASSERT_TRUE(t.WaitForText(17, 10, "12"));
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(19, 10); }));
  t.Send("\x03");
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value()) << "did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << Describe(*status);
  EXPECT_EQ(t.Text(14, 10, 7), "1: 12^C");
  EXPECT_EQ(t.Cursor(), std::make_pair(1, 11));
  EXPECT_EQ(t.Text(16, 3, 3), "╔══") << "the screen is left as it was";
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
}

// The whole text of a file; empty when it cannot be read.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the condition holds within ten seconds, looked at every millisecond without
// reading the program's output.
bool WithoutReading(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Bytes the program has written so far, as the kernel counts them.
long long Written(pid_t pid) {
  std::istringstream in(FileText("/proc/" + std::to_string(pid) + "/io"));
  std::string name;
  long long value = 0;
  while (in >> name >> value) {
    if (name == "wchar:") return value;
  }
  return 0;
}

// When its break key is typed, the terminal drops the program's output that it has not yet
// handed on: here the echo of "12", behind four repaints (the terminal resized to 81 columns
// and back, twice) that fill what the reader has left unread. The program's last frame is
// then the whole screen, so it shows the digits and "^C" after them, not a difference from
// frames that never arrived.
TEST(CalculatorEndToEndTest, CtrlCShowsWhatTheTerminalDroppedUnread) {
  PtyTerminal t(kPercent);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10); }));
  const std::string idle = t.LearnIdle();
  ASSERT_FALSE(idle.empty());
  for (const int columns : {81, 80, 81, 80}) {
    const long long written = Written(t.Pid());
    t.Resize(columns, 25);
    ASSERT_TRUE(
        WithoutReading([&] { return Written(t.Pid()) > written && t.BlockedCall() == idle; }));
  }
  const long long taken = t.InputTaken();
  t.Send("12", false);
  ASSERT_TRUE(
      WithoutReading([&] { return t.InputTaken() >= taken + 2 && t.BlockedCall() == idle; }));
  t.Send("\x03", false);
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value()) << "did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << Describe(*status);
  EXPECT_EQ(t.Text(14, 10, 7), "1: 12^C") << t.Row(10);
  EXPECT_EQ(t.Cursor(), std::make_pair(1, 11));
  EXPECT_EQ(t.Text(16, 3, 3), "╔══") << t.Row(3);
}

// A paste of thousands of letters at a field is thousands of refusals, each with its beep.
// The program reads all the terminal holds into its own queue at every turn, pauses
// included, so a Ctrl-C or Ctrl-Z behind the paste reaches the terminal's line discipline at
// once instead of waiting behind the letters for minutes.
std::string PasteOfLetters() {
  std::string letters;
  for (int i = 0; i < 6000; ++i) letters += static_cast<char>('a' + i % 13);
  return letters;
}

// Ctrl-C ends the program with "^C" in the field (where the refusal at hand left the
// cursor: on the field's first column, or just after a refused letter's echo); Ctrl-\ ends
// it by SIGQUIT.
TEST(CalculatorEndToEndTest, CtrlCAndCtrlBackslashBehindAPasteEndTheProgram) {
  const struct {
    const char* what;
    std::string key;
    bool (*ended)(int status);
  } cases[] = {
      {"Ctrl-C", "\x03", [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 255; }},
      {"Ctrl-\\", "\x1c", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGQUIT; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyTerminal t(kPercent);
    ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10); }));
    t.Send(PasteOfLetters() + c.key);
    const std::optional<int> status = t.WaitExit();
    ASSERT_TRUE(status.has_value()) << "the key waits behind the paste";
    EXPECT_TRUE(c.ended(*status)) << Describe(*status);
    EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
    if (c.key == "\x03") {
      const std::size_t caret = t.Row(10).find("^C");
      EXPECT_TRUE(caret == 16 || caret == 17) << t.Row(10);
    }
  }
}

TEST(CalculatorEndToEndTest, CtrlZBehindAPasteStopsTheProgram) {
  LaunchOptions options;
  options.jobControl = true;
  PtyTerminal t(kPercent, options);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10); }));
  t.Send(PasteOfLetters() + "\x1a");
  ASSERT_TRUE(t.WaitStopped()) << "the suspension waits behind the paste";
  EXPECT_TRUE(SameModes(t.Modes().value(), t.StartModes()));
  // Resumed, it goes on with the letters it holds; a break still ends it at once. The break
  // is typed once the program has the terminal again (raw mode is its first act), so that
  // it goes to the program and not to the job-control parent.
  t.Continue();
  ASSERT_TRUE(t.WaitFor([&] { return !SameModes(t.Modes().value(), t.StartModes()); }));
  t.Send("\x03");
  const std::optional<int> status = t.WaitExit();
  ASSERT_TRUE(status.has_value()) << "did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << Describe(*status);
}

TEST(CalculatorEndToEndTest, TypingAheadGivesTheSameScreenAsTypingSlowly) {
  PtyTerminal slow(kPercent);
  TypeSlowly(slow);
  if (HasFatalFailure()) return;

  // Typed once the program has the terminal in raw mode: before that the terminal itself
  // turns Enter into a line feed (ICRNL), which the field refuses as Ctrl-J.
  PtyTerminal ahead(kPercent);
  ASSERT_TRUE(ahead.WaitFor([&] { return ahead.Cursor() == std::make_pair(17, 10); }));
  std::string keys;
  for (const PassField& field : WorkedExample().fields) keys += field.keys + "\r";
  ahead.Send(keys);
  ASSERT_TRUE(ahead.WaitFor([&] { return AtPrompt(ahead); })) << ahead.Row(23);
  // The prompt appears before its notice line: wait for the whole screen to settle.
  ASSERT_TRUE(ahead.WaitFor([&] { return ahead.Row(24) == slow.Row(24); }));

  const std::vector<TerminalCell> expected = AllCells(slow);
  const std::vector<TerminalCell> got = AllCells(ahead);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string where = std::to_string(i % 80 + 1) + "," + std::to_string(i / 80 + 1);
    EXPECT_EQ(got[i].text, expected[i].text) << where;
    EXPECT_EQ(got[i].foreground, expected[i].foreground) << where;
    EXPECT_EQ(got[i].background, expected[i].background) << where;
    EXPECT_EQ(got[i].blink, expected[i].blink) << where;
  }
  EXPECT_EQ(ahead.Cursor(), slow.Cursor());
}

// Ctrl-J is refused like any control key: its echo moves the cursor down a row, and the
// erase that follows acts from there, so the next digit lands one column left of the field.
TEST(CalculatorEndToEndTest, CtrlJIsRefusedNotTakenForEnter) {
  PtyTerminal t(kPercent);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10); }));
  t.Send("\n7");
  ASSERT_TRUE(t.WaitForText(16, 11, "7")) << t.Row(11);
  EXPECT_EQ(t.Cursor(), std::make_pair(17, 11));
  EXPECT_EQ(t.Text(14, 10, 4), "1:  ") << "the field itself is untouched";
}

// A character code page 437 has no glyph for is refused like any other key: shown as the
// stand-in through the beep and the pause, then erased.
TEST(CalculatorEndToEndTest, ACharacterWithoutAGlyphIsRefusedAsItsStandIn) {
  PtyTerminal t(kPercent);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10); }));
  for (const std::string typed : {"\u20ac", "\U0001F600"}) {
    t.Send(typed);
    ASSERT_TRUE(t.WaitForText(17, 10, "?")) << typed << ": " << t.Row(10);
    ASSERT_TRUE(t.WaitFor([&] {
      return t.Text(17, 10, 1) == " " && t.Cursor() == std::make_pair(17, 10);
    })) << typed
        << ": " << t.Row(10);
  }
  t.Send("7\r");
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(27, 10); })) << t.Row(10);
  EXPECT_EQ(t.Text(17, 10, 3), "7  ") << t.Row(10);
}

// The calculator waits while the terminal is too small: what is typed at the request to
// enlarge never reaches the field.
TEST(CalculatorEndToEndTest, KeysTypedAtTheRequestToEnlargeAreDropped) {
  LaunchOptions options;
  options.columns = 60;
  options.rows = 20;
  PtyTerminal t(kPercent, options);
  ASSERT_TRUE(t.WaitFor([&] { return t.Row(1).starts_with("Please enlarge"); })) << t.Row(1);
  // Once the program has read them (its reads count: the bytes sent may still be on their
  // way to the input queue) the keys are gone for good.
  const long long taken = t.InputTaken();
  t.Send("15\r");
  ASSERT_TRUE(t.WaitFor([&] { return t.InputTaken() >= taken + 3 && t.InputPending() == 0; }));
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10); }));
  t.Send("7\r");
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(27, 10); })) << t.Row(10);
  EXPECT_EQ(t.Text(17, 10, 3), "7  ") << t.Row(10);
}

// ---- System calls of one key --------------------------------------------------------------

// Whether the traced program (the tracer's child) is blocked in its key wait: a poll that
// waits without a time limit. The pauses of a refusal wait with one.
bool InKeyWait(pid_t tracer) {
  const std::string children =
      FileText("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
  if (children.empty()) return false;
  std::istringstream in(
      FileText("/proc/" + std::to_string(std::atoi(children.c_str())) + "/syscall"));
  std::string number, fds, count, timeout;
  in >> number >> fds >> count >> timeout;
#ifdef SYS_poll
  if (number == std::to_string(SYS_poll)) {
    return timeout == "0xffffffff" || timeout == "0xffffffffffffffff";
  }
#endif
  return number == std::to_string(SYS_ppoll) && timeout == "0x0";
}

// Whether a traced line is a key wait: a poll without a time limit (-1, or no time at all).
bool IsKeyWait(const std::string& line) {
  const bool poll = line.starts_with("poll(");
  if (!poll && !line.starts_with("ppoll(")) return false;
  const std::size_t watched = line.find("], ");
  if (watched == std::string::npos) return false;
  const std::size_t limit = line.find(", ", watched + 3);
  if (limit == std::string::npos) return false;
  return line.compare(limit + 2, poll ? 3 : 4, poll ? "-1)" : "NULL") == 0;
}

// The calls of the traced main thread from the key wait that woke for the key whose read
// gives text up to the next key wait, by name, every kind of wait as "wait".
std::vector<std::string> CallsOfKey(const std::string& trace, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0])) != 0) {
      lines.push_back(line);
    }
  }
  const std::string read = "\"" + text + "\"";
  std::size_t at = 0;
  while (at < lines.size() &&
         !(lines[at].starts_with("read(") && lines[at].find(read) != std::string::npos)) {
    ++at;
  }
  if (at == lines.size()) return {"no read of " + read};
  std::size_t first = at;
  while (first > 0 && !IsKeyWait(lines[first])) --first;
  std::vector<std::string> calls;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > at && IsKeyWait(lines[i])) return calls;
    std::string name = lines[i].substr(0, lines[i].find('('));
    if (name.ends_with("poll") || name.ends_with("select")) {
      // A wait that returns at once is a look, not a wait: shown with its time limit.
      name = lines[i].find(", 0)") != std::string::npos ||
                     lines[i].find("{tv_sec=0, tv_nsec=0}") != std::string::npos
                 ? "look"
                 : "wait";
    }
    calls.push_back(name);
  }
  return {"no key wait after the read of " + read};
}

// What one key costs in system calls, traced on the program's main thread: the key wait
// reports the terminal readable, one read takes what it holds, and the next key wait follows
// the echo's write. A refused key adds its two pauses and the write that erases it. No look
// at the terminal without waiting, before or after a read. Each key is measured after one
// like it, so that a cost paid once (a sanitizer build checks each object type the first
// time it meets it) is not taken for the key's.
TEST(CalculatorEndToEndTest, OneKeyCostsOneWaitOneReadAndOneWrite) {
  const struct {
    const char* what;
    std::string before;  // typed first, not measured
    std::string key;
    int advance;  // columns the cursor moves on
    std::vector<std::string> calls;
  } cases[] = {
      {"a digit echoed", "1", "2", 1, {"wait", "read", "write"}},
      {"a letter refused", "b", "a", 0, {"wait", "read", "write", "wait", "wait", "write"}},
  };
  const std::string strace = FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  std::string directory = testing::TempDir() + "percent-key-calls-XXXXXX";
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  const std::string trace = directory + "/trace";
  LaunchOptions options;
  options.arguments = {"-qq", "-o", trace, "--", kPercent, "--no-sound"};
  PtyTerminal t(strace, options);
  ASSERT_TRUE(
      t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10) && InKeyWait(t.Pid()); }));
  int column = 17;
  for (const auto& c : cases) {
    for (const std::string& key : {c.before, c.key}) {
      t.Send(key);
      ASSERT_TRUE(t.WaitForText(column, 10, key)) << c.what;
      column += c.advance;
      ASSERT_TRUE(t.WaitFor([&] {
        return t.Cursor() == std::make_pair(column, 10) && t.Text(column, 10, 1) == " " &&
               InKeyWait(t.Pid());
      })) << c.what;
    }
  }
  t.Send("\x03");
  ASSERT_TRUE(t.WaitExit().has_value());
  const std::string text = FileText(trace);
  unlink(trace.c_str());
  rmdir(directory.c_str());
  for (const auto& c : cases) {
    EXPECT_EQ(CallsOfKey(text, c.key), c.calls) << c.what;
  }
}

// Bytes a terminal may send that are no keys of the user's, or that a read cuts in two.
struct ForeignCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const ForeignCase& c, std::ostream* out) {
  *out << c.name;
}

class ForeignBytesTest : public testing::TestWithParam<ForeignCase> {};

// The bytes arrive while the program is busy with a refused key, then 7 and Enter: the first
// field must hold the 7 alone. The refused keys (and an arrow's two) are erased again.
TEST_P(ForeignBytesTest, OnlyTheUsersKeysReachTheField) {
  PtyTerminal t(kPercent);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(17, 10); }));
  t.Send("a");
  ASSERT_TRUE(t.WaitForText(17, 10, "a"));
  t.Send(GetParam().bytes + "7\r");
  ASSERT_TRUE(
      t.WaitFor([&] { return t.Cursor() == std::make_pair(27, 10); }, std::chrono::seconds(10)))
      << t.Row(10);
  EXPECT_EQ(t.Text(17, 10, 3), "7  ") << t.Row(10);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ForeignBytesTest,
    testing::Values(
        // A refused b keeps the program away while the rest waits; DEL on an empty field does
        // nothing, and puts the end of a read (256 bytes) inside Ctrl-Left.
        ForeignCase{"SplitByARead", "b" + std::string(252, '\x7f') + "\x1b[1;5D"},
        ForeignCase{"LongCsi", "\x1b[" + std::string(300, '1') + ";2~"},
        ForeignCase{"LongerThanTheDecoder", "\x1b[" + std::string(1500, '2') + "~"},
        ForeignCase{"X10Mouse", "\x1b[M !!\x1b[M#5("},
        ForeignCase{"SgrMouse", "\x1b[<0;12;5M\x1b[<0;12;5m"},
        ForeignCase{"UrxvtMouse", "\x1b[32;12;5M\x1b[35;14;5M"},
        ForeignCase{"Focus", "\x1b[I\x1b[O"},
        ForeignCase{"OscReply", "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b]10;rgb:aaaa/aaaa/aaaa\a"},
        ForeignCase{"LongOsc", "\x1b]52;c;" + std::string(2000, 'Q') + "\a"},
        // In UTF-8, as U+009D, U+009C and so on.
        ForeignCase{"EightBitStrings",
                    "\xc2\x9d"
                    "11;rgb:0/0/0\xc2\x9c\xc2\x90"
                    "1$r0m\x1b\\\xc2\x9f"
                    "G\a"},
        ForeignCase{"KittyReleases", "\x1b[97;1:3u\x1b[55;1:2u\x1b[13;1:3u"}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

}  // namespace
