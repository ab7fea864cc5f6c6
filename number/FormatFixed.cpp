#include "number/FormatFixed.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using number_core::ExponentOf;
using number_core::SignificandOf;

constexpr Number kTen = NumberFromBytes({0x84, 0x00, 0x00, 0x00, 0x00, 0x20});

// 10^(4k) rounded to the nearest Number, k = 0 to 9.
constexpr std::array<Number, 10> kPowerTable = {
    NumberFromBytes({0x81, 0x00, 0x00, 0x00, 0x00, 0x00}),
    NumberFromBytes({0x8E, 0x00, 0x00, 0x00, 0x40, 0x1C}),
    NumberFromBytes({0x9B, 0x00, 0x00, 0x20, 0xBC, 0x3E}),
    NumberFromBytes({0xA8, 0x00, 0x10, 0xA5, 0xD4, 0x68}),
    NumberFromBytes({0xB6, 0x04, 0xBF, 0xC9, 0x1B, 0x0E}),
    NumberFromBytes({0xC3, 0xAC, 0xC5, 0xEB, 0x78, 0x2D}),
    NumberFromBytes({0xD0, 0xCD, 0xCE, 0x1B, 0xC2, 0x53}),
    NumberFromBytes({0xDE, 0xF9, 0x78, 0x39, 0x3F, 0x01}),
    NumberFromBytes({0xEB, 0x2B, 0xA8, 0xAD, 0xC5, 0x1D}),
    NumberFromBytes({0xF8, 0xC9, 0x7B, 0xCE, 0x97, 0x40}),
};

// Entry n div 4 of the table multiplied by ten n mod 4 times, one truncated product after
// the other; worked out once, at compile time, for n = 0 to 38.
constexpr std::array<Number, 39> kPowersOfTen = [] {
  std::array<Number, 39> powers{};
  for (std::size_t n = 0; n < powers.size(); ++n) {
    Number power = kPowerTable[n / 4];
    for (std::size_t i = 0; i < n % 4; ++i) power = number_core::Multiply(power, kTen);
    powers[n] = power;
  }
  return powers;
}();

// The two-digit texts "00" to "99" as 16-bit words, the first digit in the low byte.
constexpr std::array<std::uint16_t, 100> kDigitPairs = [] {
  std::array<std::uint16_t, 100> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[i] = static_cast<std::uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
  }
  return pairs;
}();

// Four digit pairs of a value below 10^8 as eight characters in one word, first digit in the
// low byte. Built in a register and stored once: bytes stored one by one and then read back
// as a word would stall the load.
std::uint64_t EightDigits(std::uint64_t value) {
  const std::uint64_t high = value / 10000;
  const std::uint64_t low = value % 10000;
  return std::uint64_t{kDigitPairs[high / 100]} | std::uint64_t{kDigitPairs[high % 100]} << 16 |
         std::uint64_t{kDigitPairs[low / 100]} << 32 | std::uint64_t{kDigitPairs[low % 100]} << 48;
}

}  // namespace

// Powers past 38 keep multiplying by ten (10^39 already overflows); a negative n gives
// 1 / 10^-n. Neither is ever asked for by the display.
Number PowerOfTen(int n) {
  if (n >= 0 && n <= 38) return kPowersOfTen[static_cast<std::size_t>(n)];
  if (n < 0) return number_core::Divide(kPowerTable[0], PowerOfTen(-n));
  Number power = kPowersOfTen[38];
  for (int i = 38; i < n; ++i) power = number_core::Multiply(power, kTen);
  return power;
}

// Scales the magnitude into [1, 10) by a truncated division or multiplication by a power
// of ten, then reads the twelve digits off its binary fraction, cutting the expansion.
DigitString DecimalDigits(Number value) {
  DigitString result;
  if (IsZero(value)) {
    for (char& digit : result.digits) digit = '0';
    return result;
  }
  const Number magnitude{value.bits & ~kNumberSignBit};
  int exponent = ((ExponentOf(value) - 128) * 77 + 5) >> 8;  // floors toward minus infinity
  if (exponent == -39) exponent = -38;
  Number scaled =
      exponent > 0
          ? number_core::Divide(magnitude, kPowersOfTen[static_cast<std::size_t>(exponent)])
          : number_core::Multiply(magnitude, kPowersOfTen[static_cast<std::size_t>(-exponent)]);
  // Below 1 about half the time, so the product by ten is made anyway and picked without a
  // branch that would often be guessed wrong.
  const Number timesTen = number_core::Multiply(scaled, kTen);
  const bool belowOne = ExponentOf(scaled) < 129;
  scaled = belowOne ? timesTen : scaled;
  exponent -= belowOne ? 1 : 0;
  // scaled = m / 2^shift with 1 <= scaled < 10 and shift 36 to 39. Its first twelve digits,
  // the expansion cut there, are the integer floor(m x 10^11 / 2^shift), below 10^12.
  const int shift = 168 - ExponentOf(scaled);
  const auto digits = static_cast<std::uint64_t>(
      static_cast<number_core::Wide>(SignificandOf(scaled)) * 100'000'000'000u >> shift);
  const std::uint64_t first = EightDigits(digits / 10000);
  const std::uint64_t rest = digits % 10000;
  const std::uint64_t last =
      std::uint64_t{kDigitPairs[rest / 100]} | std::uint64_t{kDigitPairs[rest % 100]} << 16;
  // The struct is written as two whole words, the exponent inside the second, for the same
  // reason as in EightDigits.
  static_assert(sizeof(DigitString) == 16 && offsetof(DigitString, exponent) == 12);
  const std::uint64_t words[2] = {first,
                                  last | std::uint64_t{static_cast<std::uint32_t>(exponent)} << 32};
  std::memcpy(&result, words, sizeof words);
  return result;
}

// Rounds the digit string half up at the last decimal shown (at most eleven significant
// digits), then lays out sign, integer part, point and decimals, with blanks in front up
// to the width. The text is never cut; the blanks stop where the buffer's 255 characters do.
FixedText FormatFixed(Number value, std::int16_t width, std::int16_t decimals) {
  const int places = decimals > 11 ? 11 : (decimals < 0 ? 0 : decimals);
  DigitString digitString = DecimalDigits(value);
  char* digits = digitString.digits;
  int exponent = digitString.exponent;

  const int reach = places + exponent + 1;
  if (reach < 0) {
    for (int i = 0; i < 12; ++i) digits[i] = '0';
  } else {
    const int cut = reach > 11 ? 11 : reach;
    const bool roundUp = digits[cut] >= '5';
    for (int i = cut; i < 12; ++i) digits[i] = '0';
    if (roundUp) {
      int i = cut - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        digits[0] = '1';
        ++exponent;
      }
    }
  }

  const bool negative = (value.bits & kNumberSignBit) != 0;
  const int integerDigits = exponent < 0 ? 1 : exponent + 1;
  const int length = (negative ? 1 : 0) + integerDigits + (places > 0 ? places + 1 : 0);
  int blanks = width > length ? width - length : 0;
  if (blanks > 255 - length) blanks = 255 - length;

  FixedText text;
  char* out = text.chars_;
  for (int i = 0; i < blanks; ++i) *out++ = ' ';
  if (negative) *out++ = '-';
  // Digit position p of the text stands for digits[p] when 0 <= p <= 11 and for "0" else.
  const auto digitAt = [digits](int position) {
    return position >= 0 && position <= 11 ? digits[position] : '0';
  };
  if (exponent < 0) {
    *out++ = '0';
  } else {
    for (int p = 0; p <= exponent; ++p) *out++ = digitAt(p);
  }
  if (places > 0) {
    *out++ = '.';
    for (int j = 1; j <= places; ++j) *out++ = digitAt(exponent + j);
  }
  text.length_ = static_cast<std::uint8_t>(out - text.chars_);
  return text;
}
