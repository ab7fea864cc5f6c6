/*
 * Runs the calculator on simulated devices with queued keys and compares the screen, the colours,
 * the timed sound events and the exit status with expected values. RunCalculator does not return,
 * so the tests leave it by an exception: KeysExhausted when it waits for a key that was not
 * queued, ProgramEnded when the program ends. The console and the row values are global, so
 * StartConsole has to attach a device before each run. The last test swaps in a device without a
 * log and counts calls of operator new.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "calculator/Calculator.h"
#include "console/Console.h"
#include "testing/ScriptedDevice.h"
#include "number/Number.h"

// The whole calculator on the scripted device: keys in, screen, colours and sounds out.

// ---- Allocation count -----------------------------------------------------------------------
// Every operator new of this test binary is counted, so a test can show that a stretch of the
// program allocates nothing.

namespace {
// Counts for the whole binary, test framework included, so only the difference between two
// readings says something about a stretch of code.
long allocationCount = 0;
}  // namespace

// Replaces the global operator new. The standard array form forwards to it by default, so array
// allocations are counted too. Memory comes from malloc, which is why both operator delete forms
// below have to use free.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocationCount;
  // malloc(0) may give null, which would look like a failure here, so a request for 0 bytes asks
  // for 1.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
  std::free(memory);
}
// The compiler may call this form when it knows the size. free needs no size, so the argument goes
// unused.
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

// ---- Golden screens ---------------------------------------------------------------------
// 25 rows each, trailing blanks cut; box characters as their box glyphs. Colour maps give
// each non-blank cell's foreground as a hex digit (C light red, A light green, D light
// magenta, E yellow, B light cyan, 9 light blue, 6 brown).

// The worked example: 15 of 200; 30 of 200; 80 to 100; 4 is to 10 as 2 is to ?.
const char* const kWorkedExampleScreen = R"(

                 -=*=- ZORVELKAMBRITHOSDEVANQUILET V.6.0 -=*=-
               ╔═══════════════════════════════════════════════╗
               ║  1: Percent wanted is less than the whole.    ║
               ║  2: Number less than the whole equals what %? ║
               ║  3: Percent (delta) of the increase.          ║
               ║  4: Proportioning with "IZTO".                ║
               ╚═══════════════════════════════════════════════╝

             1: 15   % of 200  is 30.00    The remainder = 170.00
                    Proof 15.00 X 200.00  / 100   = 30.00

             2: 30     of 200  is 15.00%   The remainder = 170.00
                    Proof 30.00 X 100     / 200.00= 15.00

             3: LO 80     HI 100    The DELTA % INCREASE is 25.00
                            The Increase is 20.00

             4:           AZ  2       X       IZTO  10

                    Divide by 4       =       IZTO  5.0000

                                 MORE? (Y/N):?
         Type a number and Enter. An empty entry skips a row. N quits.

)";

const char* const kWorkedExampleColours = R"(

                 BBBBB BBBBBBBBBBBBBBBBBBBBBBBBBBB BBBBB BBBBB
               9999999999999999999999999999999999999999999999999
               9  CC CCCCCCC CCCCCC CC CCCC CCCC CCC CCCCCC    9
               9  AA AAAAAA AAAA AAAA AAA AAAAA AAAAAA AAAA AA 9
               9  DD DDDDDDD DDDDDDD DD DDD DDDDDDDDD          9
               9  EE EEEEEEEEEEEEE EEEE EEEEEEE                9
               9999999999999999999999999999999999999999999999999

             CC CC   C CC CCC  CC CCCCC    CCC CCCCCCCCC C CCCCCC
                    CCCCC CCCCC C CCCCCC  C CCC   C CCCCC

             AA AA     AA AAA  AA AAAAAA   AAA AAAAAAAAA A AAAAAA
                    AAAAA AAAAA A AAA     A AAAAAAA AAAAA

             DD DD DD     DD DDD    DDD DDDDD D DDDDDDDD DD DDDDD
                            DDD DDDDDDDD DD DDDDD

             EE           EE  B       E       EEEE  BB

                    BBBBBB BB B       E       BBBB  BBBBBB

                                 99999 9999999
         6666 6 666666 666 666666 66 66666 66666 66666 6 6666 6 666666

)";

const char* const kEmptyPassScreen = R"(

                 -=*=- ZORVELKAMBRITHOSDEVANQUILET V.6.0 -=*=-
               ╔═══════════════════════════════════════════════╗
               ║  1: Percent wanted is less than the whole.    ║
               ║  2: Number less than the whole equals what %? ║
               ║  3: Percent (delta) of the increase.          ║
               ║  4: Proportioning with "IZTO".                ║
               ╚═══════════════════════════════════════════════╝

             1:      %


             2: #


             3: LO #


             4:           AZ  #       X       IZTO  #

                       ENTER  #       =       IZTO  ?

                                 MORE? (Y/N):?
         Type a number and Enter. An empty entry skips a row. N quits.

)";

const char* const kEmptyPassColours = R"(

                 BBBBB BBBBBBBBBBBBBBBBBBBBBBBBBBB BBBBB BBBBB
               9999999999999999999999999999999999999999999999999
               9  CC CCCCCCC CCCCCC CC CCCC CCCC CCC CCCCCC    9
               9  AA AAAAAA AAAA AAAA AAA AAAAA AAAAAA AAAA AA 9
               9  DD DDDDDDD DDDDDDD DD DDD DDDDDDDDD          9
               9  EE EEEEEEEEEEEEE EEEE EEEEEEE                9
               9999999999999999999999999999999999999999999999999

             CC      C


             AA A


             DD DD D


             EE           EE  E       E       EEEE  E

                       EEEEE  E       E       EEEE  E

                                 99999 9999999
         6666 6 666666 666 666666 66 66666 66666 66666 6 6666 6 666666

)";

// The rising chirp of the prompt, starting at virtual time t.
std::string Chirp(int t) {
  // Turns an offset from the start into the "@time" mark of an event line. The clock moves only
  // with pauses, so a tone and the pause after it carry the same time: Chirp(100) has its tones at
  // 100, 150 and 200 and its stop at 250.
  const auto at = [t](int offset) { return "@" + std::to_string(t + offset); };
  return at(0) + " tone 350\n" + at(0) + " pause 50\n" + at(50) + " tone 400\n" + at(50) +
         " pause 50\n" + at(100) + " tone 550\n" + at(100) + " pause 50\n" + at(150) + " stop\n";
}

// A refused key or text: the 60 Hz beep, and for a refused key the 200 ms pause after it.
std::string Beep(int t) {
  // The beep takes 100 ms of virtual time, so whatever follows Beep(0) directly is logged at 100.
  return "@" + std::to_string(t) + " tone 60\n@" + std::to_string(t) + " pause 100\n@" +
         std::to_string(t + 100) + " stop\n";
}
std::string RefusedKey(int t) {
  // Beep and pause add up to 300 ms, so three refused keys in a row start at 0, 300 and 600, and
  // the next event comes at 900.
  return Beep(t) + "@" + std::to_string(t + 100) + " pause 200\n";
}

// Empty entries for the first field of each of the four rows, and of rows 2 to 4 only.
constexpr const char* kSkipAllRows = "\r\r\r\r";
constexpr const char* kSkipRowsTwoToFour = "\r\r\r";

class CalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override { StartConsole(device); }

  // Types the keys and runs the calculator until it waits for a key that is not there.
  void RunUntilKeysRunOut(std::string_view keys) {
    device.QueueKeys(keys);
    // Only KeysExhausted is caught. If the program ends instead, ProgramEnded leaves this method
    // and the test framework reports the test as failed.
    try {
      RunCalculator();
    } catch (const KeysExhausted&) {
    }
  }

  // Types the keys and runs the calculator until it ends; gives the status, or nothing when
  // it waited for more keys instead.
  std::optional<int> RunUntilEnd(std::string_view keys) {
    // These keys go behind those the test has queued already, so a test that needs a break or an
    // extended key queues its own first and may pass an empty text.
    device.QueueKeys(keys);
    try {
      RunCalculator();
    } catch (const KeysExhausted&) {
      // An empty optional differs from every status, so a comparison with 255 fails when the
      // program did not end.
      return std::nullopt;
    } catch (const ProgramEnded& ended) {
      return ended.status;
    }
  }

  std::string Row(int row) const { return DumpRow(device.ScreenText(), row); }

  bool WaitsAtThePrompt() const {
    // The cursor position shows that the prompt was reached, and the empty queue shows that the
    // rows took exactly the keys meant for them.
    return ConsoleScreen().column == 46 && ConsoleScreen().row == 23 && device.KeysLeft() == 0;
  }

  // The raw strings open with a line break that is only there for the layout. Skipping that one
  // character makes row 1 of the screen the first line of the text.
  static std::string Golden(const char* text) { return std::string(text + 1); }

  ScriptedDevice device;
};

// ---- Frame, prompt and the worked example -------------------------------------------------

TEST_F(CalculatorTest, WorkedExampleShowsEveryResultAtItsCell) {
  // The last three entries go to ENTER, IZTO and AZ in that order, so row 4 works out 2 * 10 / 4 =
  // 5.
  RunUntilKeysRunOut("15\r200\r30\r200\r80\r100\r4\r10\r2\r");
  EXPECT_EQ(device.ScreenText(), Golden(kWorkedExampleScreen));
  EXPECT_EQ(device.ForegroundMap(), Golden(kWorkedExampleColours));
  // Row 4 pauses for 100 ms before it shows its answer, which moves the start of the chirp from 0
  // to 100.
  EXPECT_EQ(device.EventText(), "@0 pause 100\n" + Chirp(100));
  EXPECT_TRUE(WaitsAtThePrompt());
}

TEST_F(CalculatorTest, EmptyFirstEntriesLeaveOnlyTheLabelsAndThePromptFollows) {
  // One empty entry per row is enough, since a zero in the first field skips the second one as
  // well.
  RunUntilKeysRunOut(kSkipAllRows);
  EXPECT_EQ(device.ScreenText(), Golden(kEmptyPassScreen));
  EXPECT_EQ(device.ForegroundMap(), Golden(kEmptyPassColours));
  // 22 line breaks lead to row 23. The blanks in and around the prompt text do not show up in the
  // map, so the stars start at column 34 and have a gap after "MORE?".
  EXPECT_EQ(device.BlinkMap(),
            std::string(22, '\n') + "                                 ***** *******\n\n\n")
      << "only the prompt blinks";
  EXPECT_EQ(device.EventText(), Chirp(0));
  EXPECT_TRUE(WaitsAtThePrompt());
}

TEST_F(CalculatorTest, TitleAndNoticeAre79CharactersSoTheirLineEndNeverWraps) {
  EXPECT_EQ(kTitleLine.size(), 79u);
  ASSERT_EQ(kNoticeLine.size(), 79u);
  // Nine blanks at each end leave 61 characters for the sentence, at indexes 9 to 69. The two
  // checks after these make sure that neither end has a tenth blank.
  EXPECT_EQ(kNoticeLine.substr(0, 9), std::string(9, ' '));
  EXPECT_EQ(kNoticeLine.substr(70), std::string(9, ' '));
  EXPECT_NE(kNoticeLine[9], ' ');
  EXPECT_NE(kNoticeLine[69], ' ');
}

// Every cell's background, as BackgroundMap gives it, all in one colour.
std::string AllBackground(char colour) {
  std::string map;
  for (int row = 1; row <= kScreenRows; ++row) map += std::string(kScreenColumns, colour) + "\n";
  return map;
}

TEST_F(CalculatorTest, ThePassKeepsTheStartingBackgroundAndNEndsOnBlack) {
  // Set after StartConsole and before the first pass, whose ClearScreen then fills the screen with
  // colour 1. Nothing in a pass sets the background until N is answered.
  SetBackground(1);
  RunUntilKeysRunOut(std::string("15\r200\r") + kSkipRowsTwoToFour);
  EXPECT_EQ(device.BackgroundMap(), AllBackground('1'));
  // The run above was left by an exception while it waited at the prompt, so it cannot take
  // another key. Calling MorePrompt directly draws the prompt again and reads the n.
  device.QueueKeys("n");
  EXPECT_THROW(MorePrompt(), ProgramEnded);
  EXPECT_EQ(device.EndStatus(), 0);
  EXPECT_EQ(device.BackgroundMap(), AllBackground('0'));
}

TEST_F(CalculatorTest, NAndNEndWithStatusZeroOnABlankBlackScreen) {
  for (const char* answer : {"n", "N"}) {
    // A new device for each answer keeps the screen, the log and the end status of one run out of
    // the next.
    ScriptedDevice fresh;
    StartConsole(fresh);
    fresh.QueueKeys(std::string("15\r200\r") + kSkipRowsTwoToFour + answer);
    try {
      RunCalculator();
    } catch (const ProgramEnded& ended) {
      EXPECT_EQ(ended.status, 0) << answer;
    }
    // Checked outside the catch block, so it also fails when RunCalculator was left without an
    // end.
    EXPECT_EQ(fresh.EndStatus(), 0) << answer;
    // 25 line breaks stand for 25 empty rows: the title, the box and the echoed key are all gone.
    EXPECT_EQ(fresh.ScreenText(), std::string(25, '\n')) << answer;
    EXPECT_EQ(fresh.BackgroundMap(), AllBackground('0')) << answer;
    EXPECT_EQ(ConsoleScreen().column, 1) << answer;
    EXPECT_EQ(ConsoleScreen().row, 1) << answer;
  }
}

TEST_F(CalculatorTest, AnyOtherAnswerStartsAFreshlyDrawnPass) {
  // The \xce differs from N only in its top bit, and m is the letter before n, so a loose
  // comparison would end the program on them. The prompt uses up the answer, so 5 and Enter do not
  // reach the first field of the new pass.
  for (const char* answer : {"y", "Y", "\r", "\x1b", "5", "m", "\xce"}) {
    ScriptedDevice fresh;
    StartConsole(fresh);
    fresh.QueueKeys(std::string("15\r200\r") + kSkipRowsTwoToFour + answer + kSkipAllRows);
    try {
      RunCalculator();
    } catch (const KeysExhausted&) {
    }
    EXPECT_EQ(fresh.ScreenText(), Golden(kEmptyPassScreen)) << answer;
    // The first pass spends time only on its chirp of 150 ms, so the second chirp starts at 150.
    EXPECT_EQ(fresh.EventText(), Chirp(0) + Chirp(150)) << answer;
    // The first pass left 15, 200, 30 and 170 in these four, so zeros show that the new pass
    // cleared them.
    EXPECT_TRUE(IsZero(P) && IsZero(W) && IsZero(R1) && IsZero(REM1)) << answer;
  }
}

TEST_F(CalculatorTest, AnExtendedKeyAtThePromptStartsAPassAndItsScanCodeIsTheFirstKey) {
  device.QueueKeys(kSkipAllRows);
  device.QueueKey(kUpKey);  // 0 at the prompt, then "H" (72) in the new pass's first field
  // The 7 fills the first field and the next Enter leaves the second one empty. The last three
  // skip rows 2 to 4.
  RunUntilKeysRunOut(std::string("7\r\r") + "\r\r\r");
  // The first chirp ends at 150. The refused H takes 300 ms from there, which puts the second
  // chirp at 450.
  EXPECT_EQ(device.EventText(), Chirp(0) + RefusedKey(150) + Chirp(450));
  EXPECT_EQ(Row(10), "             1: 7    % of");
  EXPECT_TRUE(WaitsAtThePrompt());
}

// ---- The rows -------------------------------------------------------------------------------

struct RowCase {
  const char* name;
  const char* keys;  // from the first field of row 1 on, up to the prompt
  int row;
  const char* shown;
  const char* below;  // the row under it
};

TEST_F(CalculatorTest, RowsShowTheirResultsAsTruncatedArithmeticGivesThem) {
  // Each key text skips the rows it does not test, so that the run gets to the prompt. In the 1.5
  // percent case the result prints as 0.01 and the remainder of about 0.985 as 0.99. In the long
  // entry, 2469135.78 is 123456789 * 2 / 100, so the tenth digit has no part in the value.
  const RowCase cases[] = {
      {"a percent above 100", "150\r200\r\r\r\r", 10,
       "             1: 150  % of 200  is 300.00   The remainder = -100.00",
       "                    Proof 150.00X 200.00  / 100   = 300.00"},
      {"1.5 percent of 1 is just under 0.015", "1.5\r1\r\r\r\r", 10,
       "             1: 1.5  % of 1    is 0.01     The remainder = 0.99",
       "                    Proof 1.50  X 1.00    / 100   = 0.01"},
      {"a number equal to the whole: the % covers the last digit", "\r200\r200\r\r\r", 13,
       "             2: 200    of 200  is 100.0%   The remainder = 0.00",
       "                    Proof 200.00X 100     / 200.00= 100.00"},
      {"HI below LO", "\r\r100\r80\r\r", 16,
       "             3: LO 100    HI 80     The DELTA % INCREASE is -20.00",
       "                            The Increase is -20.00"},
      {"a long entry is overwritten by the labels after it", "1234567890\r2\r\r\r\r", 10,
       "             1: 1234567of 2    is 2469135.7The remainder = -2469133.78",
       "                    Proof 123456X 2.00    / 100   = 2469135.78"},
      {"a second entry of zero keeps the first and its label", "15\r0\r\r\r\r", 10,
       "             1: 15   % of 0", ""},
      {"an empty second entry", "\r30\r\r\r\r", 13, "             2: 30     of", ""},
      {"only a point is a zero entry", "\r\r.\r\r", 16, "             3: LO .", ""},
      {"Backspace takes back a digit", "12\b5\r200\r\r\r\r", 10,
       "             1: 15   % of 200  is 30.00    The remainder = 170.00",
       "                    Proof 15.00 X 200.00  / 100   = 30.00"},
      {"key 7 rings, and its erase blanks the 5 on screen", "15\a\r200\r\r\r\r", 10,
       "             1: 1    % of 200  is 30.00    The remainder = 170.00",
       "                    Proof 15.00 X 200.00  / 100   = 30.00"},
      {"key 10 moves down, and the 5 lands on the row below", "1\n5\r200\r\r\r\r", 10,
       "             1: 1    % of 200  is 30.00    The remainder = 170.00",
       "                5   Proof 15.00 X 200.00  / 100   = 30.00"},
  };
  for (const RowCase& c : cases) {
    // Each case starts on its own screen, so nothing left by an earlier case can show up in the
    // two rows compared.
    ScriptedDevice fresh;
    StartConsole(fresh);
    fresh.QueueKeys(c.keys);
    try {
      RunCalculator();
    } catch (const KeysExhausted&) {
    }
    EXPECT_EQ(DumpRow(fresh.ScreenText(), c.row), c.shown) << c.name;
    // The row below holds the proof or the increase. It has to stay empty when the second entry
    // was zero, because the row function returns before it writes there.
    EXPECT_EQ(DumpRow(fresh.ScreenText(), c.row + 1), c.below) << c.name;
    EXPECT_EQ(ConsoleScreen().row, 23) << c.name << ": the prompt follows";
  }
}

TEST_F(CalculatorTest, AZeroEnterSkipsRowFourBeforeAnyDivision) {
  // Three empty entries skip rows 1 to 3, and the 0 lands in ENTER. It would be the divisor of row
  // 4, so going on would end in a runtime error.
  RunUntilKeysRunOut("\r\r\r0\r");
  EXPECT_EQ(Row(19), "             4:           AZ  #       X       IZTO  #");
  EXPECT_EQ(Row(21), "                       ENTER  0       =       IZTO  ?");
  EXPECT_EQ(device.EventText(), Chirp(0)) << "no pause before an answer";
  // Still the zero from the start of the pass, as the row returned before it set ANSWER.
  EXPECT_TRUE(IsZero(ANSWER));
  EXPECT_TRUE(WaitsAtThePrompt());
}

TEST_F(CalculatorTest, RefusedKeysAreBeepedAtAndTheRowGoesOn) {
  // The 1 typed before the refused keys stays in the field, so the 5 that comes later completes it
  // to 15.
  device.QueueKeys("1a");
  device.QueueKey(kRightKey);  // 0, then "M" (77): two more refusals
  RunUntilKeysRunOut(std::string("5\r200\r") + "\r\r\r");
  EXPECT_EQ(Row(10), "             1: 15   % of 200  is 30.00    The remainder = 170.00");
  // The letter a and the two bytes of the arrow key cost 300 ms each, which puts the chirp at 900.
  EXPECT_EQ(device.EventText(), RefusedKey(0) + RefusedKey(300) + RefusedKey(600) + Chirp(900));
}

TEST_F(CalculatorTest, ARefusedEntryInRowThreeBeepsAndRedrawsAFreshPass) {
  // Each key of "1.." is accepted as it is typed. The text is refused only at Enter, when it does
  // not make a number.
  RunUntilKeysRunOut(std::string("15\r200\r30\r200\r") + "1..\r" + kSkipAllRows);
  EXPECT_EQ(device.ScreenText(), Golden(kEmptyPassScreen));
  // A refused text has the beep without the extra 200 ms of a refused key. No chirp comes before
  // it, because the first pass returned without reaching the prompt.
  EXPECT_EQ(device.EventText(), Beep(0) + Chirp(100));
  // Rows 1 and 2 had results before the refusal, so zeros here come from the start of the new
  // pass.
  for (const Number value : {P, W, R1, REM1, N, W2, R2, REM2, LO, HI, INC, DELTA}) {
    EXPECT_TRUE(IsZero(value));
  }
}

TEST_F(CalculatorTest, ARefusedEntryInRowFourBeepsAndStartsAgain) {
  // ENTER takes the 4 and the two points are refused in IZTO, so neither the 100 ms pause nor the
  // division is reached.
  RunUntilKeysRunOut(std::string("\r\r\r4\r") + "..\r" + kSkipAllRows);
  EXPECT_EQ(device.ScreenText(), Golden(kEmptyPassScreen));
  EXPECT_EQ(device.EventText(), Beep(0) + Chirp(100));
}

// ---- Ways out -------------------------------------------------------------------------------

TEST_F(CalculatorTest, BreakInsideAFieldShowsCaretCAndEndsWith255) {
  device.QueueKeys("12");
  // The break comes after both digits are read, while the field waits for a third key.
  device.BreakAfterKeys(2);
  EXPECT_EQ(RunUntilEnd(""), 255);
  // The digits take columns 17 and 18 and ^C the next two, so the % of the label at column 22
  // stays visible.
  EXPECT_EQ(Row(10), "             1: 12^C %");
  EXPECT_EQ(ConsoleScreen().column, 1);
  // The cursor has gone from the field on row 10 to the start of the next row.
  EXPECT_EQ(ConsoleScreen().row, 11);
  EXPECT_EQ(Row(2), "                 -=*=- ZORVELKAMBRITHOSDEVANQUILET V.6.0 -=*=-")
      << "the screen is not cleared";
}

TEST_F(CalculatorTest, BreakAtThePromptEndsWith255) {
  device.QueueKeys(kSkipAllRows);
  // The break has to wait until the four empty entries are used up, or it would hit a row and not
  // the prompt.
  device.BreakWhenKeysRunOut();
  EXPECT_EQ(RunUntilEnd(""), 255);
  // The ^ replaces the question mark at column 46, and the C takes the blank after it.
  EXPECT_EQ(DumpRow(device.ScreenText(), 23), "                                 MORE? (Y/N):^C");
}

TEST_F(CalculatorTest, AFatalArithmeticErrorIsShownAtTheCursorAndEndsWithItsNumber) {
  // RunCalculator sets the error handler before its first pass, and it stays set after the
  // exception has left the run.
  RunUntilKeysRunOut(kSkipAllRows);  // wires the error routine
  PlaceCursor(1, 25);
  // A divisor of Number{} is zero and raises error 200. The handler writes the line and ends the
  // console, which the device turns into ProgramEnded.
  EXPECT_THROW(NumberFromBytes({0x81, 0, 0, 0, 0, 0}) / Number{}, ProgramEnded);
  EXPECT_EQ(device.EndStatus(), 200);
  // The message is written on row 25, and the line end after it scrolls the screen up by one, so
  // it is read from row 24.
  const std::string line = DumpRow(device.ScreenText(), 24);
  EXPECT_EQ(line.substr(0, 21), "Runtime error 200 at ");
  // The 21 characters of text are followed by four for the segment, a colon, four for the offset
  // and a full stop, 31 in all. The address itself is not compared.
  EXPECT_EQ(line.size(), 31u) << line;
  EXPECT_EQ(line.substr(25, 1), ":");
  EXPECT_EQ(line.back(), '.');
}

// A device that allocates nothing itself: keys from a fixed text, no log.
class FixedKeysDevice : public ConsoleDevice {
 public:
  // Keeps only a view, so the text passed in has to outlive the device.
  explicit FixedKeysDevice(std::string_view keys) : keys_(keys) {}
  void Attach(const Screen&) override {}
  std::optional<PcKey> ReadKey() override {
    // Ends a run that asks for more keys than the text holds. Without it, front() on an empty view
    // would be undefined.
    if (keys_.empty()) throw KeysExhausted{};
    const auto character = static_cast<std::uint8_t>(keys_.front());
    // Moves the start of the view and copies nothing, so reading a key does not allocate.
    keys_.remove_prefix(1);
    return PcKey{character, 0};
  }
  bool BreakRequested() override { return false; }
  void DiscardKeys() override {}
  void Bell() override {}
  void StartTone(std::uint16_t) override {}
  void StopTone() override {}
  void Pause(std::uint16_t) override {}
  // Throwing keeps the promise not to return and gives the test a way out of RunCalculator.
  [[noreturn]] void End(int status) override { throw ProgramEnded{status}; }

 private:
  std::string_view keys_;
};

// The first y starts a pass whose row 1 is emptied by Backspace and whose row 2 refuses "1..",
// which leads to another pass. That one is skipped through to the second y. The last pass gets
// nine entries, one for each field, and n ends the program.
TEST(CalculatorAllocationTest, PassesAllocateNothing) {
  // The worked example, refused keys and Backspace, a refused entry, a long entry; then N.
  const std::string keys = std::string("15\r200\r30\r200\r80\r100\r4\r10\r2\r") + "y" +
                           "1a2\b\b\r" + "1..\r" + kSkipAllRows + "y" +
                           "1234567890\r3\r7\r8\r9\r1\r2\r3\r4\r" + "n";
  FixedKeysDevice device(keys);
  StartConsole(device);
  // Read after the key text is built and the console started, so their allocations stay out of the
  // count.
  const long before = allocationCount;
  // Stays -1 if the run ends in some other way than by ProgramEnded, and then the status check
  // fails.
  int status = -1;
  try {
    RunCalculator();
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  // Taken before the checks, since the test framework may allocate in them. The exception that
  // ends the run does not count either, because C++ does not take its storage from operator new.
  const long allocations = allocationCount - before;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(allocations, 0);
}

}  // namespace
