#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The six bytes of a Number as they are laid out: byte 0 the exponent, bytes 1 to 5 the
// 39-bit fraction from its least significant bits up, and the sign in the top bit of byte 5.
using NumberBytes = std::array<std::uint8_t, 6>;

// A real value of 40 significant bits: sign, 8-bit exponent (0 means zero) and a 39-bit
// fraction under an implied leading 1. Every arithmetic result is cut toward zero to 40 bits.
// Held in one 64-bit word so that it travels in a register: the sign in bit 63, the exponent
// in bits 40 to 47 and the 40-bit significand, leading 1 included, in bits 0 to 39. Zero is
// the all-zero word and no other pattern. Only the functions of number/ look at the word.
struct Number {
  std::uint64_t bits = 0;
};

inline constexpr std::uint64_t kNumberSignBit = std::uint64_t{1} << 63;
inline constexpr int kNumberExponentShift = 40;
inline constexpr std::uint64_t kNumberSignificandMask = (std::uint64_t{1} << 40) - 1;
inline constexpr std::uint64_t kNumberLeadingBit = std::uint64_t{1} << 39;

// Reads the six-byte form. A zero exponent byte gives zero whatever the other bytes hold.
constexpr Number NumberFromBytes(NumberBytes bytes) {
  if (bytes[0] == 0) return Number{};
  std::uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) {
    fraction = (fraction << 8) | bytes[static_cast<std::size_t>(i)];
  }
  const std::uint64_t sign = (fraction >> 39) & 1;
  fraction &= kNumberLeadingBit - 1;
  return Number{(sign << 63) | (std::uint64_t{bytes[0]} << kNumberExponentShift) |
                kNumberLeadingBit | fraction};
}

// Gives the six-byte form; zero is six zero bytes.
constexpr NumberBytes BytesOf(Number value) {
  NumberBytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(value.bits >> kNumberExponentShift);
  std::uint64_t fraction = value.bits & (kNumberLeadingBit - 1);
  if (value.bits & kNumberSignBit) fraction |= kNumberLeadingBit;
  for (std::size_t i = 1; i <= 5; ++i) {
    bytes[i] = static_cast<std::uint8_t>(fraction);
    fraction >>= 8;
  }
  return bytes;
}

constexpr bool IsZero(Number value) {
  return (value.bits >> kNumberExponentShift & 0xFF) == 0;
}

// The four operations. Each cuts its result toward zero to 40 significant bits (a difference
// first drops the low bits of the smaller operand), gives zero on underflow, and ends the
// program with fatal error 205 on overflow or 200 on a zero divisor.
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

// Reads a text of digits and at most one point as the largest Number not above the decimal
// value it denotes. A second point refuses the text at that point's position; so does any
// character that is neither a digit nor a point.
NumberReading ParseNumber(std::string_view text);
