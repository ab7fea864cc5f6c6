#include "number/Number.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "number/RuntimeError.h"

// ---------------------------------------------------------------------------------------
// Fatal errors

void number_core::RaiseOverflow() {
  RaiseRuntimeError(RuntimeError::kOverflow, __builtin_return_address(0));
}

void number_core::RaiseDivisionByZero() {
  RaiseRuntimeError(RuntimeError::kDivisionByZero, __builtin_return_address(0));
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

// A whole number as a Number: exact below 2^40, cut toward zero to 40 bits above.
constexpr Number FromInteger(std::uint64_t integer) {
  if (integer == 0) return Number{};
  const int shift = 24 - std::countl_zero(integer);
  const std::uint64_t significand = shift >= 0 ? integer >> shift : integer << -shift;
  return number_core::PackTruncated(0, 168 + shift, significand);
}

// 10^0 to 10^17, all held exactly: 10^17 is 5^17 x 2^17 and 5^17 lies below 2^40.
constexpr std::array<Number, 18> kExactPowers = [] {
  std::array<Number, 18> powers{};
  std::uint64_t power = 1;
  for (Number& entry : powers) {
    entry = FromInteger(power);
    power *= 10;
  }
  return powers;
}();

// The reading of a text too long for the entry field: up to nineteen significant digits are
// kept, and the integer D they form (less the zeros that end the fraction) is cut to 40 bits
// and scaled by exact powers of ten, 10^17 at most at a time. That is exact while D fits in
// 40 bits and at most 17 decimals remain; past that each further step can cut the value by a
// unit of the last place.
Number ReadLongText(std::uint64_t digits, int scale) {
  constexpr int kStep = static_cast<int>(kExactPowers.size()) - 1;
  for (; scale < 0 && digits % 10 == 0; ++scale) digits /= 10;
  Number value = FromInteger(digits);
  for (; scale > 0; scale -= kStep) {
    value = number_core::Multiply(
        value, kExactPowers[static_cast<std::size_t>(scale > kStep ? kStep : scale)]);
  }
  for (; scale < 0; scale += kStep) {
    value = number_core::Divide(
        value, kExactPowers[static_cast<std::size_t>(scale < -kStep ? kStep : -scale)]);
  }
  return value;
}

}  // namespace

// Takes every digit of the text as one integer D and, when k digits follow the point,
// divides D by 10^k with the truncating division; both are exact for the nine characters
// of the entry field, so the result is the largest Number not above the text's value.
NumberReading ParseNumber(std::string_view text) {
  constexpr std::uint64_t kDigitLimit = 1'000'000'000'000'000'000;  // 10^18
  std::uint64_t digits = 0;
  int scale = 0;  // the value is digits x 10^scale
  bool point = false;
  bool longText = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) return {Number{}, false, static_cast<int>(i + 1)};
      point = true;
      continue;
    }
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (digit > 9) return {Number{}, false, static_cast<int>(i + 1)};
    if (digits < kDigitLimit) {
      digits = digits * 10 + digit;
      scale -= point ? 1 : 0;
    } else {
      longText = true;
      scale += point ? 0 : 1;
    }
  }
  if (digits == 0) return {Number{}, true, 0};
  if (longText || digits >> 40 != 0 || scale < -8) {
    return {ReadLongText(digits, scale), true, 0};
  }
  Number value = FromInteger(digits);
  if (scale < 0) {
    value = number_core::Divide(value, kExactPowers[static_cast<std::size_t>(-scale)]);
  }
  return {value, true, 0};
}
