#pragma once

#include <cstdint>
#include <string_view>

#include "number/Number.h"

// The calculator: passes of a frame, four calculation rows and a closing prompt, over the
// console that main has started.

// ---- Row values ---------------------------------------------------------------------------
// The entries and results of the four rows, named after their labels; every pass starts
// with all of them zero.

extern Number P, W, R1, REM1;           // row 1: P percent of W is R1, remainder REM1
extern Number N, W2, R2, REM2;          // row 2: N of W2 is R2 percent, remainder REM2
extern Number LO, HI, INC, DELTA;       // row 3: increase INC from LO to HI, DELTA percent
extern Number ENTER, IZTO, AZ, ANSWER;  // row 4: AZ is to ENTER as ANSWER is to IZTO

// ---- Texts of the frame and the prompt ----------------------------------------------------

extern const std::string_view kTitleLine;   // row 2, 79 characters
extern const std::string_view kNoticeLine;  // row 24 at the prompt, 79 characters

// ---- Procedures ---------------------------------------------------------------------------

// How a calculation row ended: go on with the next row (or the prompt after row 4), or start
// a fresh pass because an entry was not a number.
enum class RowEnd { kNextRow, kNewPass };

// Wires fatal arithmetic errors to the console, then runs passes until the prompt or the
// break key ends the program.
[[noreturn]] void RunCalculator();

// One pass: zero the row values, clear the screen, draw the frame, run the rows in order and
// ask for more. Returns when a new pass is wanted; ends the program on N or n.
void Pass();

// The title, the menu of the four calculations and the double-line box around it.
void ScreenFrame();

// The blinking prompt, its chirp and the notice; reads one key. Returns for a new pass,
// or clears the screen to black and ends the program with status 0 on N or n.
void MorePrompt();

RowEnd PercentOfWhole();
RowEnd PercentOfNumber();
RowEnd DeltaIncrease();
RowEnd Proportion();
