#pragma once

#include <array>
#include <bit>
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
  for (std::size_t i = 5; i >= 1; --i) fraction = (fraction << 8) | bytes[i];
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

// ---------------------------------------------------------------------------------------
// Arithmetic. Inline, so that a loop of operations runs without calls; every result leaves
// through PackTruncated.

namespace number_core {

// End the program with fatal error 205 or 200. Kept out of line, so that the position they
// report is the return address of their call: the place in the calling code, where the
// operation was inlined, that asked for the failing operation.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseOverflow();
[[noreturn, gnu::cold, gnu::noinline]] void RaiseDivisionByZero();

constexpr int ExponentOf(Number value) {
  return static_cast<int>(value.bits >> kNumberExponentShift & 0xFF);
}
constexpr std::uint64_t SignificandOf(Number value) {
  return value.bits & kNumberSignificandMask;
}
constexpr std::uint64_t SignOf(Number value) {
  return value.bits & kNumberSignBit;
}

// ---------------------------------------------------------------------------------------
// Wide products and quotients of 40-bit significands. Each has a plain form in 64-bit words
// and shifts, which builds on every machine, and beside it a fast twin where the compiler
// has 128-bit integers or the x86-64 division; the twins give the same results. Which one
// runs is fixed at compile time, and PERCENT_PORTABLE_NUMBER makes it the plain form
// everywhere, so that the plain path is built and tested on a machine with the fast one too.

// WebAssembly has 128-bit integers but no wide multiplication: there the 128-bit product is a
// library call, and measured under node it took half as long again as the plain product.
#if !defined(PERCENT_PORTABLE_NUMBER) && defined(__SIZEOF_INT128__) && !defined(__wasm__)
#define PERCENT_NUMBER_INT128 1
#endif
#if !defined(PERCENT_PORTABLE_NUMBER) && defined(__x86_64__)
#define PERCENT_NUMBER_DIVQ 1
#endif

// Whether this build runs the plain forms only, for code outside this header to pick its own
// twins by.
#if defined(PERCENT_PORTABLE_NUMBER)
inline constexpr bool kPlainNumberOnly = true;
#else
inline constexpr bool kPlainNumberOnly = false;
#endif

// floor(a x b / 2^shift) for a and b below 2^40 and shift 36 to 40, in 64-bit words. a is
// split at bit 20, so that a x b = high x 2^20 + low with both partial products below 2^60;
// the bits of high that the shift keeps whole are added apart from the rest.
constexpr std::uint64_t PlainProductShifted(std::uint64_t a, std::uint64_t b, int shift) {
  const std::uint64_t high = (a >> 20) * b;
  const std::uint64_t low = (a & ((std::uint64_t{1} << 20) - 1)) * b;
  const int highShift = shift - 20;  // high x 2^20 / 2^shift is high / 2^highShift
  const std::uint64_t highRest = high & ((std::uint64_t{1} << highShift) - 1);
  return (high >> highShift) + (((highRest << 20) + low) >> shift);
}

// floor(ma x 2^40 / mb) for significands of 40 bits with their top bits set, in two 64-bit
// divisions that bring down 20 bits of the dividend each, as long division by hand goes:
// ma x 2^20 and then the first remainder x 2^20 stay below 2^60. The quotient lies below
// 2^41.
constexpr std::uint64_t PlainScaledQuotient(std::uint64_t ma, std::uint64_t mb) {
  const std::uint64_t upper = (ma << 20) / mb;
  const std::uint64_t remainder = (ma << 20) % mb;
  return (upper << 20) + (remainder << 20) / mb;
}

#if defined(PERCENT_NUMBER_INT128)
__extension__ typedef unsigned __int128 Wide;  // 128-bit products

// The twin of PlainProductShifted: one 64-by-64-bit multiplication into 128 bits.
constexpr std::uint64_t WideProductShifted(std::uint64_t a, std::uint64_t b, int shift) {
  return static_cast<std::uint64_t>(static_cast<Wide>(a) * b >> shift);
}
#endif

#if defined(PERCENT_NUMBER_DIVQ)
// The twin of PlainScaledQuotient: the quotient lies below 2^41, so one 128-by-64-bit
// hardware division gives it.
inline std::uint64_t DivqScaledQuotient(std::uint64_t ma, std::uint64_t mb) {
  std::uint64_t quotient;
  std::uint64_t remainder;
  asm("divq %[divisor]"
      : "=a"(quotient), "=d"(remainder)
      : "a"(ma << 40), "d"(ma >> 24), [divisor] "r"(mb)
      : "cc");
  static_cast<void>(remainder);
  return quotient;
}
#endif

// The forms this build runs.
constexpr std::uint64_t ProductShifted(std::uint64_t a, std::uint64_t b, int shift) {
#if defined(PERCENT_NUMBER_INT128)
  return WideProductShifted(a, b, shift);
#else
  return PlainProductShifted(a, b, shift);
#endif
}

inline std::uint64_t ScaledQuotient(std::uint64_t ma, std::uint64_t mb) {
#if defined(PERCENT_NUMBER_DIVQ)
  return DivqScaledQuotient(ma, mb);
#else
  return PlainScaledQuotient(ma, mb);
#endif
}

// ---------------------------------------------------------------------------------------
// The operations

// The one exit of every arithmetic result: takes the sign, an exponent and a significand
// standing for m x 2^(exponent - 168) with 2^39 <= m < 2^41, drops the lowest bit of an m of
// 41 bits, and gives zero when the exponent ends at 0 or below. An exponent past 255 is
// overflow, fatal error 205.
constexpr Number PackTruncated(std::uint64_t sign, int exponent, std::uint64_t significand) {
  const auto carry = static_cast<int>(significand >> 40);
  significand >>= carry;
  exponent += carry;
  if (static_cast<unsigned>(exponent - 1) > 254u) {
    if (exponent > 255) RaiseOverflow();
    return Number{};
  }
  return Number{sign | static_cast<std::uint64_t>(exponent) << kNumberExponentShift | significand};
}

// a x b: the exact 80-bit product of the significands cut to 40 bits. An exponent sum of
// 384 or more overflows even where the normalised product would still fit.
constexpr Number Multiply(Number a, Number b) {
  if ((a.bits == 0) | (b.bits == 0)) return Number{};
  const int exponent = ExponentOf(a) + ExponentOf(b) - 128;
  if (static_cast<unsigned>(exponent) > 255u) {
    if (exponent > 255) RaiseOverflow();
    return Number{};
  }
  return PackTruncated(SignOf(a) ^ SignOf(b), exponent - 1,
                       ProductShifted(SignificandOf(a), SignificandOf(b), 39));
}

// a / b: the exact quotient cut to 40 bits; a zero divisor is fatal error 200.
inline Number Divide(Number a, Number b) {
  if (b.bits == 0) RaiseDivisionByZero();
  if (a.bits == 0) return Number{};
  const int exponent = ExponentOf(a) - ExponentOf(b) + 128;
  return PackTruncated(SignOf(a) ^ SignOf(b), exponent,
                       ScaledQuotient(SignificandOf(a), SignificandOf(b)));
}

// a + b. The operand with the smaller exponent loses the bits below the other's last place
// before the two are added, with no guard bits, so a difference can come out above the exact
// one in magnitude. The larger operand is picked by magnitude: where the exponents are equal
// nothing is dropped and either order gives the same result. A zero operand needs no test of
// its own: it is the smaller one and adds nothing.
constexpr Number Add(Number a, Number b) {
  // Sign cleared, a word orders by magnitude. The larger is picked without a branch, which
  // would be guessed wrong half the time on random operands.
  const std::uint64_t magnitudeA = a.bits & ~kNumberSignBit;
  const std::uint64_t magnitudeB = b.bits & ~kNumberSignBit;
  const bool bLarger = __builtin_expect_with_probability(magnitudeB >= magnitudeA, 1, 0.5);
  const std::uint64_t large = bLarger ? magnitudeB : magnitudeA;
  const std::uint64_t small = bLarger ? magnitudeA : magnitudeB;
  const std::uint64_t sign = (bLarger ? b.bits : a.bits) & kNumberSignBit;
  const auto largeExponent = static_cast<int>(large >> kNumberExponentShift);
  const int distance = largeExponent - static_cast<int>(small >> kNumberExponentShift);
  // From 40 places on nothing is left of the smaller significand and the result is the larger
  // operand unchanged; the shift is capped rather than branched around.
  const std::uint64_t smallPart =
      (small & kNumberSignificandMask) >> (distance < 63 ? distance : 63);
  if (((a.bits ^ b.bits) & kNumberSignBit) == 0) {
    return PackTruncated(sign, largeExponent, (large & kNumberSignificandMask) + smallPart);
  }
  const std::uint64_t difference = (large & kNumberSignificandMask) - smallPart;
  // Bring the difference back to 40 bits, filling the freed low places with zeros. Unless the
  // exponents are within one of each other it has lost at most its top bit, which is found
  // without a bit scan (slow on some processors).
  int shift;
  if (difference >= kNumberLeadingBit >> 1) [[likely]] {
    shift = static_cast<int>((difference >> 39) ^ 1);
  } else {
    if (difference == 0) return Number{};
    shift = std::countl_zero(difference) - 24;
  }
  return PackTruncated(sign, largeExponent - shift, difference << shift);
}

// a - b: the sum with b's sign inverted.
constexpr Number Subtract(Number a, Number b) {
  return Add(a, Number{b.bits ^ kNumberSignBit});
}

}  // namespace number_core

// The four operations. Each cuts its result toward zero to 40 significant bits (a difference
// first drops the low bits of the smaller operand), gives zero on underflow, and ends the
// program with fatal error 205 on overflow or 200 on a zero divisor.
inline Number operator+(Number a, Number b) {
  return number_core::Add(a, b);
}
inline Number operator-(Number a, Number b) {
  return number_core::Subtract(a, b);
}
inline Number operator*(Number a, Number b) {
  return number_core::Multiply(a, b);
}
inline Number operator/(Number a, Number b) {
  return number_core::Divide(a, b);
}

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
