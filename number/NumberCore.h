#pragma once

// The arithmetic of Number, inline, for number/'s own sources. Everything outside number/
// uses the operators of Number.h.

#include <bit>
#include <cstdint>

#include "number/Number.h"
#include "number/RuntimeError.h"

namespace number_core {

__extension__ typedef unsigned __int128 Wide;  // 128-bit products and dividends

constexpr int ExponentOf(Number value) {
  return static_cast<int>(value.bits >> kNumberExponentShift & 0xFF);
}
constexpr std::uint64_t SignificandOf(Number value) {
  return value.bits & kNumberSignificandMask;
}
constexpr std::uint64_t SignOf(Number value) {
  return value.bits & kNumberSignBit;
}

// The one exit of every arithmetic result: takes the sign, an exponent and a significand of
// any size standing for m x 2^(exponent - 168), brings the significand to 40 significant bits
// (the bits shifted out are dropped), and gives zero when the exponent ends at 0 or below.
// An exponent past 255 is overflow, fatal error 205 shown at caller.
constexpr Number PackTruncated(std::uint64_t sign, int exponent, std::uint64_t significand,
                               const void* caller) {
  if (significand == 0) return Number{};
  const int shift = 24 - std::countl_zero(significand);
  if (shift >= 0) {
    significand >>= shift;
  } else {
    significand <<= -shift;
  }
  exponent += shift;
  if (exponent <= 0) return Number{};
  if (exponent > 255) RaiseRuntimeError(RuntimeError::kOverflow, caller);
  return Number{sign | static_cast<std::uint64_t>(exponent) << kNumberExponentShift | significand};
}

// a x b: the exact 80-bit product of the significands cut to 40 bits. An exponent sum of
// 384 or more overflows even where the normalised product would still fit.
constexpr Number Multiply(Number a, Number b, const void* caller) {
  if (a.bits == 0 || b.bits == 0) return Number{};
  const int exponent = ExponentOf(a) + ExponentOf(b) - 128;
  if (exponent >= 256) RaiseRuntimeError(RuntimeError::kOverflow, caller);
  if (exponent < 0) return Number{};
  const Wide product = static_cast<Wide>(SignificandOf(a)) * SignificandOf(b);
  return PackTruncated(SignOf(a) ^ SignOf(b), exponent - 1,
                       static_cast<std::uint64_t>(product >> 39), caller);
}

// floor(ma x 2^40 / mb) for significands of 40 bits, mb with its top bit set: the quotient
// lies below 2^41, so one 128-by-64-bit hardware division gives it.
inline std::uint64_t ScaledQuotient(std::uint64_t ma, std::uint64_t mb) {
#if defined(__x86_64__)
  std::uint64_t quotient;
  std::uint64_t remainder;
  asm("divq %[divisor]"
      : "=a"(quotient), "=d"(remainder)
      : "a"(ma << 40), "d"(ma >> 24), [divisor] "r"(mb)
      : "cc");
  (void)remainder;
  return quotient;
#else
  return static_cast<std::uint64_t>((static_cast<Wide>(ma) << 40) / mb);
#endif
}

// a / b: the exact quotient cut to 40 bits; a zero divisor is fatal error 200.
inline Number Divide(Number a, Number b, const void* caller) {
  if (b.bits == 0) RaiseRuntimeError(RuntimeError::kDivisionByZero, caller);
  if (a.bits == 0) return Number{};
  const int exponent = ExponentOf(a) - ExponentOf(b) + 128;
  return PackTruncated(SignOf(a) ^ SignOf(b), exponent,
                       ScaledQuotient(SignificandOf(a), SignificandOf(b)), caller);
}

// a + b. The operand with the smaller exponent (a, when they are equal) loses the bits
// below the other's last place before the two are added, with no guard bits, so a
// difference can come out above the exact one in magnitude.
constexpr Number Add(Number a, Number b, const void* caller) {
  if (b.bits == 0) return a;
  if (a.bits == 0) return b;
  const bool bLarger = ExponentOf(b) >= ExponentOf(a);
  const Number large = bLarger ? b : a;
  const Number small = bLarger ? a : b;
  const int distance = ExponentOf(large) - ExponentOf(small);
  if (distance >= 40) return large;
  const std::uint64_t smallPart = SignificandOf(small) >> distance;
  if (SignOf(large) == SignOf(small)) {
    return PackTruncated(SignOf(large), ExponentOf(large), SignificandOf(large) + smallPart,
                         caller);
  }
  const std::uint64_t largePart = SignificandOf(large);
  if (largePart >= smallPart) {
    return PackTruncated(SignOf(large), ExponentOf(large), largePart - smallPart, caller);
  }
  return PackTruncated(SignOf(small), ExponentOf(large), smallPart - largePart, caller);
}

// a - b: the sum with b's sign inverted.
constexpr Number Subtract(Number a, Number b, const void* caller) {
  if (b.bits == 0) return a;
  return Add(a, Number{b.bits ^ kNumberSignBit}, caller);
}

}  // namespace number_core
