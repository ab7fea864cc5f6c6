/*
 * Draws the menu frame, takes the entries of four calculations row by row and shows each result
 * beside its labels. A pass zeroes the shared row values, runs the rows in order and ends at the
 * prompt. A row stores each entry in its global and goes on only after a non-zero number. The
 * RowEnd it gives tells Pass whether to run the next row or to return, so that the loop in
 * RunCalculator starts a new pass.
 */
#include "calculator/Calculator.h"

#include <cstdint>

#include "console/Console.h"
#include "entry/Lines.h"
#include "entry/NumberEntry.h"
#include "number/FormatFixed.h"
#include "number/RuntimeError.h"

Number P, W, R1, REM1;
Number N, W2, R2, REM2;
Number LO, HI, INC, DELTA;
Number ENTER, IZTO, AZ, ANSWER;

const std::string_view kTitleLine =
    "                 -=*=- ZORVELKAMBRITHOSDEVANQUILET V.6.0 -=*=-                 ";
const std::string_view kNoticeLine =
    "         Type a number and Enter. An empty entry skips a row. N quits.         ";

namespace {

// ---- Helpers --------------------------------------------------------------------------------

constexpr Number kHundred = NumberFromBytes({0x87, 0x00, 0x00, 0x00, 0x00, 0x48});

// The key pressed at the prompt.
std::uint8_t answerKey = 0;

// Places the cursor, then writes the text there.
void WriteAt(std::uint8_t column, std::uint8_t row, std::string_view text) {
  PlaceCursor(column, row);
  PutText(text);
}

// Writes the text FormatFixed gives for the value at the cursor.
void Show(Number value, std::int16_t width, std::int16_t decimals) {
  // The object FormatFixed gives lives until the end of this statement, so its view stays valid
  // while PutText reads it.
  PutText(FormatFixed(value, width, decimals).View());
}

// Shows a fatal arithmetic error at the cursor and ends with its number as the status.
void ShowRuntimeError(RuntimeError error, std::uint16_t segment, std::uint16_t offset) {
  PutText(RuntimeErrorLine(error, segment, offset).View());
  EndLine();
  EndConsole(static_cast<int>(error));
}

// ---- The frame ------------------------------------------------------------------------------

struct MenuLine {
  std::uint8_t colour;
  std::string_view text;  // 18 blanks and the item, 62 characters
};

constexpr MenuLine kMenu[] = {
    {12, "                  1: Percent wanted is less than the whole.   "},
    {10, "                  2: Number less than the whole equals what %?"},
    {13, "                  3: Percent (delta) of the increase.         "},
    {14, "                  4: Proportioning with \"IZTO\".               "},
};

// A menu text of another length fails the static_assert below, so a changed item must be padded or
// cut to 62 characters.
constexpr bool EveryMenuLineHas62Characters() {
  for (const MenuLine& line : kMenu) {
    if (line.text.size() != 62) return false;
  }
  return true;
}
static_assert(EveryMenuLineHas62Characters());

constexpr std::uint8_t kBoxColour = 9;
constexpr std::uint8_t kDoubleHorizontal = 205;
constexpr std::uint8_t kBoxLeft = 16;
constexpr std::int16_t kEdgeLength = 48;

struct BoxGlyph {
  std::uint8_t column;
  std::uint8_t row;
  std::uint8_t glyph;
};

// The corners and sides, in the order they are drawn.
constexpr BoxGlyph kBoxGlyphs[] = {
    {16, 3, 201}, {64, 3, 187}, {16, 8, 200}, {64, 8, 188},  // corners
    {16, 4, 186}, {16, 5, 186}, {16, 6, 186}, {16, 7, 186},  // left side
    {64, 4, 186}, {64, 5, 186}, {64, 6, 186}, {64, 7, 186},  // right side
};

// A horizontal edge: 48 double lines from column 16 on.
void DrawEdge(std::uint8_t row) {
  // The edge ends at column 63. The corners drawn later fill column 64 and replace the first line
  // at column 16.
  PlaceCursor(kBoxLeft, row);
  for (std::int16_t counter = 1; counter <= kEdgeLength; ++counter) PutByte(kDoubleHorizontal);
}

// ---- The rows -------------------------------------------------------------------------------

enum class Entry { kNumber, kZero, kRefused };

// Places the cursor on a field and reads it into value. A refused text beeps.
Entry EntryStep(std::uint8_t column, std::uint8_t row, Number& value) {
  PlaceCursor(column, row);
  if (!ReadNumber(value)) {
    ErrorBeep();
    return Entry::kRefused;
  }
  return IsZero(value) ? Entry::kZero : Entry::kNumber;
}

// What a row does after an entry that is not a non-zero number: a zero skips the rest of
// the row, a refusal ends the pass.
RowEnd Stop(Entry entry) {
  return entry == Entry::kRefused ? RowEnd::kNewPass : RowEnd::kNextRow;
}

// A skipped row leaves its values alone, so without this a new pass would still hold the results
// of the last one. A new row value has to join the list.
void ZeroRowValues() {
  for (Number* value : {&P, &W, &R1, &REM1, &N, &W2, &R2, &REM2, &LO, &HI, &INC, &DELTA, &ENTER,
                        &IZTO, &AZ, &ANSWER}) {
    *value = Number{};
  }
}

}  // namespace

// ---- Main loop, frame and prompt ----------------------------------------------------------

void RunCalculator() {
  // Set before the first pass, so that an arithmetic error in a row already has a way to the
  // screen.
  SetRuntimeErrorHandler(ShowRuntimeError);
  for (;;) Pass();
}

void Pass() {
  ZeroRowValues();
  ClearScreen();
  ScreenFrame();
  if (PercentOfWhole() == RowEnd::kNewPass) return;
  if (PercentOfNumber() == RowEnd::kNewPass) return;
  if (DeltaIncrease() == RowEnd::kNewPass) return;
  if (Proportion() == RowEnd::kNewPass) return;
  MorePrompt();
}

void ScreenFrame() {
  SetForeground(11);
  SkipLines(1);
  WriteLine(kTitleLine);
  SkipLines(1);
  for (const MenuLine& line : kMenu) {
    SetForeground(line.colour);
    WriteLine(line.text);
  }
  // The box comes after the menu on rows 4 to 7, because its left side at column 16 replaces a
  // leading blank of each text.
  SetForeground(kBoxColour);
  DrawEdge(3);
  DrawEdge(8);
  for (const BoxGlyph& box : kBoxGlyphs) {
    PlaceCursor(box.column, box.row);
    PutByte(box.glyph);
  }
}

void MorePrompt() {
  PlaceCursor(33, 23);
  SetForeground(137);
  WriteLine(" MORE? (Y/N):? ");
  StartTone(350);
  Pause(50);
  StartTone(400);
  Pause(50);
  StartTone(550);
  Pause(50);
  StopTone();
  SetForeground(6);
  WriteLine(kNoticeLine);
  // Column 46 holds the question mark of the prompt, so what is echoed there replaces it.
  PlaceCursor(46, 23);
  answerKey = GetKey();
  // Only a to z become capitals. Other bytes, such as the 0 that starts an extended key, stay as
  // they are and lead to a new pass.
  const bool lower = answerKey >= 'a' && answerKey <= 'z';
  const auto upper = static_cast<std::uint8_t>(lower ? answerKey - 'a' + 'A' : answerKey);
  if (upper != 'N') return;
  PutByte(answerKey);
  // The background has to be black before ClearScreen, which fills the screen with the current
  // one.
  SetBackground(0);
  ClearScreen();
  EndConsole(0);
}

// ---- The four calculations ----------------------------------------------------------------

RowEnd PercentOfWhole() {
  SetForeground(12);
  WriteAt(14, 10, "1:      % ");
  if (const Entry entry = EntryStep(17, 10, P); entry != Entry::kNumber) return Stop(entry);
  WriteAt(24, 10, "of");
  if (const Entry entry = EntryStep(27, 10, W); entry != Entry::kNumber) return Stop(entry);
  WriteAt(21, 11, "Proof ");
  Show(P, 4, 2);
  WriteAt(33, 11, "X ");
  Show(W, 4, 2);
  WriteAt(43, 11, "/ 100   =");
  // 15 and 200 give 3000, then 30, and leave a remainder of 170. A percent above 100 makes the
  // remainder negative.
  R1 = P * W;
  R1 = R1 / kHundred;
  WriteAt(32, 10, "is ");
  Show(R1, 4, 2);
  WriteAt(52, 11, " ");
  Show(R1, 4, 2);
  SkipLines(1);
  REM1 = W - R1;
  WriteAt(44, 10, "The remainder = ");
  Show(REM1, 4, 2);
  return RowEnd::kNextRow;
}

RowEnd PercentOfNumber() {
  SetForeground(10);
  WriteAt(14, 13, "2: # ");
  if (const Entry entry = EntryStep(17, 13, N); entry != Entry::kNumber) return Stop(entry);
  WriteAt(24, 13, "of");
  if (const Entry entry = EntryStep(27, 13, W2); entry != Entry::kNumber) return Stop(entry);
  WriteAt(21, 14, "Proof ");
  Show(N, 4, 2);
  WriteAt(33, 14, "X 100");
  WriteAt(43, 14, "/ ");
  Show(W2, 4, 2);
  R2 = N * kHundred;
  // A zero W2 has already ended the row, so the divisor is not zero here. For 30 of 200 this is
  // 3000 / 200 = 15.
  R2 = R2 / W2;
  WriteAt(32, 13, "is ");
  Show(R2, 4, 2);
  // The result starts at column 35, which leaves it five characters: 100.00 loses its last digit
  // to the % sign, while the proof row shows it in full.
  WriteAt(40, 13, "%");
  WriteAt(51, 14, "= ");
  Show(R2, 4, 2);
  SkipLines(1);
  REM2 = W2 - N;
  WriteAt(44, 13, "The remainder = ");
  Show(REM2, 4, 2);
  return RowEnd::kNextRow;
}

RowEnd DeltaIncrease() {
  SetForeground(13);
  WriteAt(14, 16, "3: LO # ");
  if (const Entry entry = EntryStep(20, 16, LO); entry != Entry::kNumber) return Stop(entry);
  WriteAt(27, 16, "HI # ");
  if (const Entry entry = EntryStep(30, 16, HI); entry != Entry::kNumber) return Stop(entry);
  // HI may be below LO: 100 and 80 give an INC of -20 and a DELTA of -20 percent.
  INC = HI - LO;
  WriteAt(20, 17, "         The Increase is ");
  Show(INC, 5, 2);
  EndLine();
  DELTA = INC * kHundred;
  DELTA = DELTA / LO;
  WriteAt(35, 16, "  The DELTA % INCREASE is ");
  Show(DELTA, 4, 2);
  return RowEnd::kNextRow;
}

RowEnd Proportion() {
  SetForeground(14);
  WriteAt(14, 19, "4:           AZ  #       X       IZTO  #    ");
  WriteAt(14, 21, "          ENTER  #       =       IZTO  ?        ");
  SkipLines(1);
  PlaceCursor(31, 21);
  SetForeground(11);
  // ENTER is the divisor, so a zero here ends the row before the division. It is asked for first,
  // though it stands on the lower line.
  if (const Entry entry = EntryStep(31, 21, ENTER); entry != Entry::kNumber) return Stop(entry);
  if (const Entry entry = EntryStep(53, 19, IZTO); entry != Entry::kNumber) return Stop(entry);
  if (const Entry entry = EntryStep(31, 19, AZ); entry != Entry::kNumber) return Stop(entry);
  // With 4, 10 and 2 as ENTER, IZTO and AZ this is 2 * 10 = 20, then 20 / 4 = 5, shown as 5.0000.
  ANSWER = AZ * IZTO;
  ANSWER = ANSWER / ENTER;
  PlaceCursor(21, 21);
  WriteLine("Divide by");
  PlaceCursor(53, 19);
  Pause(100);
  // The label ends at column 52, so the answer starts at column 53 and replaces the question mark.
  WriteAt(47, 21, "IZTO  ");
  Show(ANSWER, 4, 4);
  return RowEnd::kNextRow;
}
