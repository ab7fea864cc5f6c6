// The calculator end to end: the real program on a pseudo-terminal, typed at as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/PtyTerminal.h"

namespace {

const std::string kPercent = PERCENT_PROGRAM;

// One row of the screen: its text without trailing blanks, and the foreground of each cell
// as a hex digit ("." where a blank's colour does not matter).
struct GoldenRow {
  const char* text;
  const char* colours;
};

// The screen at the closing prompt after the worked example: 15 of 200, 30 of 200, 80 to
// 100, and 4 : 10 :: 2.
const GoldenRow kWorkedExample[25] = {
    {"", ""},
    {"                 -=*=- ZORVELKAMBRITHOSDEVANQUILET V.6.0 -=*=-",
     ".................BBBBB.BBBBBBBBBBBBBBBBBBBBBBBBBBB.BBBBB.BBBBB"},
    {"               ╔═══════════════════════════════════════════════╗",
     "...............9999999999999999999999999999999999999999999999999"},
    {"               ║  1: Percent wanted is less than the whole.    ║",
     "...............9..CC.CCCCCCC.CCCCCC.CC.CCCC.CCCC.CCC.CCCCCC....9"},
    {"               ║  2: Number less than the whole equals what %? ║",
     "...............9..AA.AAAAAA.AAAA.AAAA.AAA.AAAAA.AAAAAA.AAAA.AA.9"},
    {"               ║  3: Percent (delta) of the increase.          ║",
     "...............9..DD.DDDDDDD.DDDDDDD.DD.DDD.DDDDDDDDD..........9"},
    {"               ║  4: Proportioning with \"IZTO\".                ║",
     "...............9..EE.EEEEEEEEEEEEE.EEEE.EEEEEEE................9"},
    {"               ╚═══════════════════════════════════════════════╝",
     "...............9999999999999999999999999999999999999999999999999"},
    {"", ""},
    {"             1: 15   % of 200  is 30.00    The remainder = 170.00",
     ".............CC.CC...C.CC.CCC..CC.CCCCC....CCC.CCCCCCCCC.C.CCCCCC"},
    {"                    Proof 15.00 X 200.00  / 100   = 30.00",
     "....................CCCCC.CCCCC.C.CCCCCC..C.CCC...C.CCCCC"},
    {"", ""},
    {"             2: 30     of 200  is 15.00%   The remainder = 170.00",
     ".............AA.AA.....AA.AAA..AA.AAAAAA...AAA.AAAAAAAAA.A.AAAAAA"},
    {"                    Proof 30.00 X 100     / 200.00= 15.00",
     "....................AAAAA.AAAAA.A.AAA.....A.AAAAAAA.AAAAA"},
    {"", ""},
    {"             3: LO 80     HI 100    The DELTA % INCREASE is 25.00",
     ".............DD.DD.DD.....DD.DDD....DDD.DDDDD.D.DDDDDDDD.DD.DDDDD"},
    {"                            The Increase is 20.00",
     "............................DDD.DDDDDDDD.DD.DDDDD"},
    {"", ""},
    {"             4:           AZ  2       X       IZTO  10",
     ".............EE...........EE..B.......E.......EEEE..BB"},
    {"", ""},
    {"                    Divide by 4       =       IZTO  5.0000",
     "....................BBBBBB.BB.B.......E.......BBBB..BBBBBB"},
    {"", ""},
    {"                                 MORE? (Y/N):?",
     ".................................99999.9999999"},
    {"         Type a number and Enter. An empty entry skips a row. N quits.",
     ".........6666.6.666666.666.666666.66.66666.66666.66666.6.6666.6.666666"},
    {"", ""},
};

// An entry typed into the field at (column, row).
struct Entry {
  int column;
  int row;
  const char* keys;
};

const Entry kWorkedEntries[] = {
    {17, 10, "15"},  {27, 10, "200"}, {17, 13, "30"}, {27, 13, "200"}, {20, 16, "80"},
    {30, 16, "100"}, {31, 21, "4"},   {53, 19, "10"}, {31, 19, "2"},
};

constexpr std::pair<int, int> kPromptCursor = {46, 23};

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

bool AtPrompt(const PtyTerminal& t) {
  return t.Cursor() == kPromptCursor && t.Text(33, 23, 15) == " MORE? (Y/N):? ";
}

// Types every entry of the worked example one key at a time, each key only once the last
// one has shown.
void TypeSlowly(PtyTerminal& t) {
  for (const Entry& entry : kWorkedEntries) {
    ASSERT_TRUE(t.WaitFor([&] { return t.Cursor() == std::make_pair(entry.column, entry.row); }))
        << "field " << entry.column << "," << entry.row;
    const std::string_view keys = entry.keys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      t.Send(keys.substr(i, 1));
      const int column = entry.column + static_cast<int>(i);
      ASSERT_TRUE(t.WaitForText(column, entry.row, keys.substr(i, 1)));
      ASSERT_TRUE(t.WaitFor([&] { return t.Cursor().first == column + 1; }));
    }
    t.Send("\r");
  }
  ASSERT_TRUE(t.WaitFor([&] { return AtPrompt(t); })) << t.Row(23);
}

// Every cell of the screen, for comparing two screens whole.
std::vector<TerminalCell> AllCells(const PtyTerminal& t) {
  std::vector<TerminalCell> cells;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) cells.push_back(t.Cell(column, row));
  }
  return cells;
}

TEST(CalculatorEndToEndTest, WorkedExampleShowsEveryCellAtThePrompt) {
  PtyTerminal t(kPercent);
  TypeSlowly(t);
  if (HasFatalFailure()) return;
  for (int row = 1; row <= 25; ++row) {
    const GoldenRow& golden = kWorkedExample[row - 1];
    EXPECT_EQ(t.Row(row), golden.text) << "row " << row;
    const std::string_view colours = golden.colours;
    for (int column = 1; column <= 80; ++column) {
      const TerminalCell cell = t.Cell(column, row);
      const std::string where = std::to_string(column) + "," + std::to_string(row);
      EXPECT_EQ(cell.background, 0) << where;
      EXPECT_EQ(cell.blink, row == 23 && column >= 33 && column <= 47) << where;
      const auto index = static_cast<std::size_t>(column - 1);
      if (index < colours.size() && colours[index] != '.') {
        EXPECT_EQ(cell.foreground, std::stoi(std::string(1, colours[index]), nullptr, 16)) << where;
      }
    }
  }
  EXPECT_EQ(t.Cursor(), kPromptCursor);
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

TEST(CalculatorEndToEndTest, TypingAheadGivesTheSameScreenAsTypingSlowly) {
  PtyTerminal slow(kPercent);
  TypeSlowly(slow);
  if (HasFatalFailure()) return;

  // Typed once the program has the terminal in raw mode: before that the terminal itself
  // turns Enter into a line feed (ICRNL), which the field refuses as Ctrl-J.
  PtyTerminal ahead(kPercent);
  ASSERT_TRUE(ahead.WaitFor([&] { return ahead.Cursor() == std::make_pair(17, 10); }));
  std::string keys;
  for (const Entry& entry : kWorkedEntries) keys += std::string(entry.keys) + "\r";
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
        ForeignCase{"LongOsc", "\x1b]52;c;" + std::string(2000, 'Q') + "\a"}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

}  // namespace
