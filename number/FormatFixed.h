#pragma once

#include <cstdint>
#include <string_view>

#include "number/Number.h"

// The text of a shown number, held in a fixed buffer.
class FixedText {
 public:
  std::string_view View() const { return {chars_, length_}; }

 private:
  friend FixedText FormatFixed(Number value, std::int16_t width, std::int16_t decimals);
  char chars_[256];
  std::uint8_t length_ = 0;
};

// Twelve decimal digits d0..d11 of a magnitude and its decimal exponent E.
struct DigitString {
  char digits[12];
  int exponent = 0;
};

Number PowerOfTen(int n);
DigitString DecimalDigits(Number value);
FixedText FormatFixed(Number value, std::int16_t width, std::int16_t decimals);
