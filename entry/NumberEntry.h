#pragma once

#include "number/Number.h"

// The number entry field. The caller places the cursor on the field's first cell and sets
// the colour; ReadNumber takes keys until Enter, echoing digits and points (nine at most),
// and refuses every other key with an echo, a beep and its erasure.

// Reads one entry. Writes the value of the typed text (an empty text reads as "0") into
// target in any case, and gives whether the text is a number. Leaves the cursor after the
// last character shown.
bool ReadNumber(Number& target);

// The low beep of every refusal: 60 Hz for 100 ms, then silence.
void ErrorBeep();
