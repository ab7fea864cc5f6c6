#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The six bytes of a Number as they are laid out: byte 0 the exponent, bytes 1 to 5 the
// 39-bit fraction from its least significant bits up, and the sign in the top bit of byte 5.
using NumberBytes = std::array<std::uint8_t, 6>;

// A real value of 40 significant bits: sign, 8-bit exponent (0 means zero) and a 39-bit
// fraction under an implied leading 1. Every arithmetic result is cut toward zero to 40 bits.
// (The storage inside is chosen for speed; only the functions below look at it.)
struct Number {
  std::uint64_t bits = 0;  // placeholder representation, owned by number/
};

constexpr Number NumberFromBytes(NumberBytes bytes);
constexpr NumberBytes BytesOf(Number value);
constexpr bool IsZero(Number value);

Number operator+(Number a, Number b);
Number operator-(Number a, Number b);
Number operator*(Number a, Number b);
Number operator/(Number a, Number b);

// The reading of an entry text: the value (zero when refused), whether the text is a
// number, and the 1-based position where the reading stopped (0 when accepted).
struct NumberReading {
  Number value;
  bool accepted = false;
  int stopPosition = 0;
};

NumberReading ParseNumber(std::string_view text);
