#include "number/FormatFixed.h"

#include <array>
#include <bit>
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

// The two-digit texts "00" to "99", the first digit first: pair v at 2v and 2v + 1.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t v = 0; v < 100; ++v) {
    pairs[2 * v] = static_cast<char>('0' + v / 10);
    pairs[2 * v + 1] = static_cast<char>('0' + v % 10);
  }
  return pairs;
}();

// The plain way to the characters of the digit string: digits (below 10^12) two at a time
// from the table, last pair first, one character after the other. Independent of byte order.
void PlainPutDigits(std::uint64_t digits, char* out) {
  for (std::size_t place = 12; place > 0; place -= 2) {
    const auto pair = static_cast<std::size_t>(digits % 100);
    digits /= 100;
    out[place - 2] = kDigitPairs[2 * pair];
    out[place - 1] = kDigitPairs[2 * pair + 1];
  }
}

// The same pairs as 16-bit words with the first digit in the low byte, for the fast twin
// below on machines that store the low byte first.
constexpr std::array<std::uint16_t, 100> kDigitPairWords = [] {
  std::array<std::uint16_t, 100> words{};
  for (std::size_t v = 0; v < 100; ++v) {
    words[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(kDigitPairs[2 * v]) |
                                          static_cast<unsigned char>(kDigitPairs[2 * v + 1]) << 8);
  }
  return words;
}();

// Four digit pairs of a value below 10^8 as eight characters in one word, first digit in the
// low byte: the characters in memory order only where the low byte is stored first. Built in
// a register and stored once: bytes stored one by one and then read back as a word would
// stall the load.
std::uint64_t EightDigits(std::size_t value) {
  const std::size_t high = value / 10000;
  const std::size_t low = value % 10000;
  return std::uint64_t{kDigitPairWords[high / 100]} |
         std::uint64_t{kDigitPairWords[high % 100]} << 16 |
         std::uint64_t{kDigitPairWords[low / 100]} << 32 |
         std::uint64_t{kDigitPairWords[low % 100]} << 48;
}

// Whether this machine writes the digit string as words. Both forms are compiled everywhere.
constexpr bool kWordDigitStores =
    !number_core::kPlainNumberOnly && std::endian::native == std::endian::little;

// The fast twin of PlainPutDigits, followed by the exponent, for little-endian machines: the
// whole digit string is written as two words, the exponent inside the second, for the same
// reason as in EightDigits.
void WordPutDigits(std::uint64_t digits, int exponent, DigitString& result) {
  static_assert(sizeof(DigitString) == 16 && offsetof(DigitString, exponent) == 12 &&
                sizeof(int) == 4);
  const auto rest = static_cast<std::size_t>(digits % 10000);
  const std::uint64_t last =
      std::uint64_t{kDigitPairWords[rest / 100]} | std::uint64_t{kDigitPairWords[rest % 100]} << 16;
  const std::uint64_t words[2] = {EightDigits(static_cast<std::size_t>(digits / 10000)),
                                  last | std::uint64_t{static_cast<std::uint32_t>(exponent)} << 32};
  std::memcpy(&result, words, sizeof words);
}

}  // namespace

// 10^n for 0 <= n <= 38, the powers the display scales by.
Number PowerOfTen(int n) {
  return kPowersOfTen[static_cast<std::size_t>(n)];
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
  const std::uint64_t digits =
      number_core::ProductShifted(SignificandOf(scaled), 100'000'000'000u, shift);
  if (kWordDigitStores) {
    WordPutDigits(digits, exponent, result);
  } else {
    PlainPutDigits(digits, result.digits);
    result.exponent = exponent;
  }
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
    for (std::size_t i = 0; i < 12; ++i) digits[i] = '0';
  } else {
    const auto cut = static_cast<std::size_t>(reach > 11 ? 11 : reach);
    const bool roundUp = digits[cut] >= '5';
    for (std::size_t i = cut; i < 12; ++i) digits[i] = '0';
    if (roundUp) {
      // i is the count of digits in front of the one the carry reaches.
      std::size_t i = cut;
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i > 0) {
        ++digits[i - 1];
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
    return position >= 0 && position <= 11 ? digits[static_cast<std::size_t>(position)] : '0';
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
