/*
 * Checks how a Number becomes shown text, in three layers: the powers of ten used for scaling, the
 * twelve cut digits with their exponent from DecimalDigits, and the padded, rounded text from
 * FormatFixed. Fixed tables pin worked values by hand, bytes first, then digits, then text, so a
 * failure shows the layer where it starts. A sweep then runs a seeded set of operands through the
 * same calls and compares them with the step-by-step routines of the reference namespace. The
 * small helpers at the top turn texts into Numbers and results into strings that the test macros
 * can compare and print.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "number/FormatFixed.h"
#include "number/Number.h"
#include "testing/NumberReference.h"

namespace {

using reference::Hex;

// Drops the status that ParseNumber gives with the value, so a text it rejects comes back as zero
// without any sign of it. Texts here must therefore hold only digits and at most one point.
Number Read(const char* text) {
  return ParseNumber(text).value;
}
// Takes plain ints to keep the tables free of casts; both arguments must fit 16 bits, or the cast
// would change them before FormatFixed sees them.
std::string Text(Number value, int width, int decimals) {
  return std::string(
      FormatFixed(value, static_cast<std::int16_t>(width), static_cast<std::int16_t>(decimals))
          .View());
}
// The digit array has no terminating zero, so the length has to be given.
std::string DigitsOf(const DigitString& digits) {
  return std::string(digits.digits, 12);
}

// Multiples of four have no remainder to multiply in, so PowerOfTen must hand back the table entry
// bit for bit, up to 10^36 for k = 9.
TEST(PowerOfTenTest, TableEntries) {
  const NumberBytes table[10] = {
      {0x81, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x8E, 0x00, 0x00, 0x00, 0x40, 0x1C},
      {0x9B, 0x00, 0x00, 0x20, 0xBC, 0x3E}, {0xA8, 0x00, 0x10, 0xA5, 0xD4, 0x68},
      {0xB6, 0x04, 0xBF, 0xC9, 0x1B, 0x0E}, {0xC3, 0xAC, 0xC5, 0xEB, 0x78, 0x2D},
      {0xD0, 0xCD, 0xCE, 0x1B, 0xC2, 0x53}, {0xDE, 0xF9, 0x78, 0x39, 0x3F, 0x01},
      {0xEB, 0x2B, 0xA8, 0xAD, 0xC5, 0x1D}, {0xF8, 0xC9, 0x7B, 0xCE, 0x97, 0x40}};
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(BytesOf(PowerOfTen(4 * k)), table[k]) << "10^" << 4 * k;
  }
}

// Exact up to 10^17 (every power below 2^40 x 2^17 is a short significand); the rest come
// from the table by truncated products, as the reference makes them.
TEST(PowerOfTenTest, EveryPowerFollowsTheTable) {
  Number exact = Read("1");
  for (int n = 0; n <= 38; ++n) {
    if (n <= 17) {
      EXPECT_EQ(Hex(PowerOfTen(n)), Hex(exact)) << "10^" << n;
    }
    EXPECT_EQ(Hex(PowerOfTen(n)), Hex(reference::ReferencePowerOfTen(n))) << "10^" << n;
    // Stops before 10^39, which no Number can hold: the largest is about 1.7 x 10^38.
    if (n < 38) exact = exact * Read("10");
  }
}

// ---------------------------------------------------------------------------------------
// Worked examples

struct Example {
  const char* what;
  Number value;
  // The stored form expected for value. It separates an error in reading or arithmetic from one in
  // the display.
  NumberBytes bytes;
  // The twelve digits before any rounding. They are cut, and the scaling cuts too, so 10.125 gives
  // 101249999999 and not 101250000000.
  const char* digits;
  // The power of ten of the first digit: 30 has exponent 1, 0.5 has -1.
  int exponent;
  // The three texts are named by width, then decimals: this one is width 4 with 2 decimals.
  const char* text42;
  const char* text52;
  const char* text44;
};

std::vector<Example> Examples() {
  // Negative values are made by subtracting from zero, because ParseNumber takes a minus sign for
  // a wrong character.
  const Number zero{};
  const Number hundred = Read("100");
  const Number nines = Read("999999999");
  return {
      {"zero", zero, {}, "000000000000", 0, "0.00", " 0.00", "0.0000"},
      {"30", Read("30"), {0x85, 0, 0, 0, 0, 0x70}, "300000000000", 1, "30.00", "30.00", "30.0000"},
      {"5", Read("5"), {0x83, 0, 0, 0, 0, 0x20}, "500000000000", 0, "5.00", " 5.00", "5.0000"},
      {"0 - 5",
       zero - Read("5"),
       {0x83, 0, 0, 0, 0, 0xA0},
       "500000000000",
       0,
       "-5.00",
       "-5.00",
       "-5.0000"},
      {"0 - 100",
       zero - hundred,
       {0x87, 0, 0, 0, 0, 0xC8},
       "100000000000",
       2,
       "-100.00",
       "-100.00",
       "-100.0000"},
      {"0.5", Read("0.5"), {0x80, 0, 0, 0, 0, 0}, "500000000000", -1, "0.50", " 0.50", "0.5000"},
      {"0.125",
       Read("0.125"),
       {0x7E, 0, 0, 0, 0, 0},
       "125000000000",
       -1,
       "0.13",
       " 0.13",
       "0.1250"},
      {"0 - 0.125",
       zero - Read("0.125"),
       {0x7E, 0, 0, 0, 0, 0x80},
       "125000000000",
       -1,
       "-0.13",
       "-0.13",
       "-0.1250"},
      {"1.125",
       Read("1.125"),
       {0x81, 0, 0, 0, 0, 0x10},
       "112500000000",
       0,
       "1.13",
       " 1.13",
       "1.1250"},
      {"10.125",
       Read("10.125"),
       {0x84, 0, 0, 0, 0, 0x22},
       "101249999999",
       1,
       "10.12",
       "10.12",
       "10.1250"},
      {"100.125",
       Read("100.125"),
       {0x87, 0, 0, 0, 0x40, 0x48},
       "100124999999",
       2,
       "100.12",
       "100.12",
       "100.1250"},
      {"0.375",
       Read("0.375"),
       {0x7F, 0, 0, 0, 0, 0x40},
       "375000000000",
       -1,
       "0.38",
       " 0.38",
       "0.3750"},
      {"10.375",
       Read("10.375"),
       {0x84, 0, 0, 0, 0, 0x26},
       "103749999999",
       1,
       "10.37",
       "10.37",
       "10.3750"},
      {"1 / 32",
       Read("1") / Read("32"),
       {0x7C, 0, 0, 0, 0, 0},
       "312500000000",
       -2,
       "0.03",
       " 0.03",
       "0.0313"},
      {"0.005",
       Read("0.005"),
       {0x79, 0x70, 0x3D, 0x0A, 0xD7, 0x23},
       "499999999999",
       -3,
       "0.00",
       " 0.00",
       "0.0050"},
      {"0.006",
       Read("0.006"),
       {0x79, 0x53, 0xE3, 0xA5, 0x9B, 0x44},
       "599999999999",
       -3,
       "0.01",
       " 0.01",
       "0.0060"},
      {"2.675",
       Read("2.675"),
       {0x82, 0x33, 0x33, 0x33, 0x33, 0x2B},
       "267499999999",
       0,
       "2.67",
       " 2.67",
       "2.6750"},
      {"(1.5 * 1) / 100",
       (Read("1.5") * Read("1")) / hundred,
       {0x7A, 0x28, 0x5C, 0x8F, 0xC2, 0x75},
       "149999999999",
       -2,
       "0.01",
       " 0.01",
       "0.0150"},
      {"1 / 3",
       Read("1") / Read("3"),
       {0x7F, 0xAA, 0xAA, 0xAA, 0xAA, 0x2A},
       "333333333332",
       -1,
       "0.33",
       " 0.33",
       "0.3333"},
      {"2 / 3",
       Read("2") / Read("3"),
       {0x80, 0xAA, 0xAA, 0xAA, 0xAA, 0x2A},
       "666666666665",
       -1,
       "0.67",
       " 0.67",
       "0.6667"},
      {"2559 / 256",
       Read("2559") / Read("256"),
       {0x84, 0, 0, 0, 0xF0, 0x1F},
       "999609374998",
       0,
       "10.00",
       "10.00",
       "9.9961"},
      {"511 / 512",
       Read("511") / Read("512"),
       {0x80, 0, 0, 0, 0x80, 0x7F},
       "998046875000",
       -1,
       "1.00",
       " 1.00",
       "0.9980"},
      {"99.999 - 100",
       Read("99.999") - hundred,
       {0x77, 0, 0, 0x6F, 0x12, 0x83},
       "100000004749",
       -3,
       "-0.00",
       "-0.00",
       "-0.0010"},
      {"0.00000001",
       Read("0.00000001"),
       {0x66, 0x84, 0x11, 0x77, 0xCC, 0x2B},
       "999999999998",
       -9,
       "0.00",
       " 0.00",
       "0.0000"},
      {"999999999",
       nines,
       {0x9E, 0x00, 0xFC, 0x27, 0x6B, 0x6E},
       "999999998998",
       8,
       "999999999.00",
       "999999999.00",
       "999999999.0000"},
      {"(100000000 * 1) / 3",
       (Read("100000000") * Read("1")) / Read("3"),
       {0x99, 0xAA, 0xAA, 0x2A, 0x50, 0x7E},
       "333333333332",
       7,
       "33333333.33",
       "33333333.33",
       "33333333.3330"},
      {"(123456789 * 987654321) / 100",
       (Read("123456789") * Read("987654321")) / hundred,
       {0xB3, 0x7A, 0xF4, 0x10, 0x9F, 0x0A},
       "121932631112",
       15,
       "1219326311100000.00",
       "1219326311100000.00",
       "1219326311100000.0000"},
      {"(999999999 * 999999999) / 0.00000001",
       (nines * nines) / Read("0.00000001"),
       {0xD7, 0x02, 0xB4, 0xA5, 0x6F, 0x25},
       "999999997997",
       25,
       "99999999800000000000000000.00",
       "99999999800000000000000000.00",
       "99999999800000000000000000.0000"},
      {"largest",
       NumberFromBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       "170141183460",
       38,
       "170141183460000000000000000000000000000.00",
       "170141183460000000000000000000000000000.00",
       "170141183460000000000000000000000000000.0000"},
      {"smallest",
       NumberFromBytes({0x01, 0, 0, 0, 0, 0}),
       {0x01, 0, 0, 0, 0, 0},
       "293873587705",
       -39,
       "0.00",
       " 0.00",
       "0.0000"},
  };
}

// Rounding works on the cut digits, so equal-looking halves can part. 0.125 has digits 125... and
// exponent -1; the digit at index 2 is 5, which gives 0.13. 10.125 is divided by ten first and has
// digits 10124...; the digit at index 4 is 4, which gives 10.12. In 511 / 512 the carry runs
// through both nines and raises the exponent, so 0.998 shows as 1.00. A negative value keeps its
// sign even when its shown digits are all zero, as in -0.00.
TEST(FormatFixedTest, WorkedExamples) {
  for (const Example& example : Examples()) {
    SCOPED_TRACE(std::string(example.what) + ", " + Hex(example.value));
    EXPECT_EQ(BytesOf(example.value), example.bytes);
    const DigitString digits = DecimalDigits(example.value);
    EXPECT_EQ(DigitsOf(digits), example.digits);
    EXPECT_EQ(digits.exponent, example.exponent);
    EXPECT_EQ(Text(example.value, 4, 2), example.text42);
    EXPECT_EQ(Text(example.value, 5, 2), example.text52);
    EXPECT_EQ(Text(example.value, 4, 4), example.text44);
  }
}

// Covers the limits of the two arguments. Decimals are held to 0 to 11, so 12 and 300 give the
// same text as 11, and -3 the same as 0. A width below the text's length, negative ones included,
// adds no blanks and cuts nothing.
TEST(FormatFixedTest, OtherWidthsAndDecimals) {
  struct Case {
    const char* what;
    Number value;
    int width;
    int decimals;
    const char* text;
  };
  const Number zero{};
  // 0.004 and 0.0004 both show 0.00 but by different paths: the first is decided by its leading
  // digit, which is below 5, while the second lies a further place down, where all digits are
  // cleared without a rounding test.
  const Case cases[] = {
      {"0.004", Read("0.004"), 4, 2, "0.00"},
      {"0.0004", Read("0.0004"), 4, 2, "0.00"},
      {"-0.0004", zero - Read("0.0004"), 4, 2, "-0.00"},
      {"5", Read("5"), 8, 2, "    5.00"},
      {"-5", zero - Read("5"), 1, 2, "-5.00"},
      {"-5", zero - Read("5"), -7, 2, "-5.00"},
      {"0.125, 12 decimals", Read("0.125"), 4, 12, "0.12500000000"},
      {"0.125, 11 decimals", Read("0.125"), 4, 11, "0.12500000000"},
      {"0.125, 300 decimals", Read("0.125"), 0, 300, "0.12500000000"},
      {"2.5, no decimals", Read("2.5"), 4, 0, "   3"},
      {"12.5, no decimals", Read("12.5"), 4, 0, "  13"},
      {"12.5, negative decimals", Read("12.5"), 4, -3, "  13"},
      {"0.4, no decimals", Read("0.4"), 0, 0, "0"},
      {"0.6, no decimals", Read("0.6"), 0, 0, "1"},
      {"-0.6, no decimals", zero - Read("0.6"), 0, 0, "-1"},
      {"zero, no decimals", zero, 0, 0, "0"},
      {"9.5, no decimals: 9.5 / 10 truncates below 0.95", Read("9.5"), 0, 0, "9"},
      {"9.75, no decimals", Read("9.75"), 0, 0, "10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.value, c.width, c.decimals), c.text)
        << c.what << " (" << Hex(c.value) << ") at (" << c.width << ", " << c.decimals << ")";
  }
}

TEST(FormatFixedTest, BlanksStopAtTheBufferSize) {
  // The largest 16-bit width. The text "5.00" has 4 characters, so the blanks stop at 255 - 4 =
  // 251 and the number itself stays whole at the end.
  const std::string wide = Text(Read("5"), 32767, 2);
  EXPECT_EQ(wide.size(), 255u);
  EXPECT_EQ(wide.substr(wide.size() - 5), " 5.00");
  EXPECT_EQ(wide.find_first_not_of(' '), 251u);
  // Here the width itself asks for 255 characters, and in the next line for 254, one below the
  // limit, so neither is shortened.
  EXPECT_EQ(Text(Read("5"), 255, 2).size(), 255u);
  EXPECT_EQ(Text(Read("5"), 254, 2).size(), 254u);
}

// ---------------------------------------------------------------------------------------
// Sweep against the step-by-step reference

std::vector<Number> DisplayOperands() {
  // Zero is added by hand because the loop below starts at exponent byte 1.
  std::vector<Number> values = {Number{}};
  // The fixed seed lets a failing value come up again on the next run. An added or removed draw
  // changes the random values after it.
  std::mt19937_64 random(1222);
  // Every exponent with boundary and random fractions, and decimal texts near halves.
  for (int exponent = 1; exponent <= 255; ++exponent) {
    // The lowest fraction, the one next to it, the highest and a random one. They have 39 bits
    // because the top bit of the last byte is the sign.
    const std::uint64_t fractions[] = {0, 1, (std::uint64_t{1} << 39) - 1,
                                       random() & ((std::uint64_t{1} << 39) - 1)};
    for (std::uint64_t fraction : fractions) {
      NumberBytes bytes{};
      bytes[0] = static_cast<std::uint8_t>(exponent);
      // The fraction is stored low byte first in bytes 1 to 5, behind the exponent byte.
      for (std::size_t i = 1; i <= 5; ++i)
        bytes[i] = static_cast<std::uint8_t>(fraction >> (8 * (i - 1)));
      // Makes about a third of the values negative; the fraction has left this bit clear.
      if (random() % 3 == 0) bytes[5] = static_cast<std::uint8_t>(bytes[5] | 0x80);
      values.push_back(NumberFromBytes(bytes));
    }
  }
  // Many of these cannot be held exactly and are cut to just below the half. 0.995 reads as
  // 99499..., so two decimals show 0.99 and not 1.00.
  const char* texts[] = {"0.995",  "9.995",      "99.995", "0.9999", "9.99999", "0.00005",
                         "0.0005", "999999.995", "0.045",  "1.005",  "4.4445",  "99999999.9"};
  for (const char* text : texts) values.push_back(Read(text));
  for (int i = 0; i < 400; ++i) {
    // Results like those of the rows: an entry times an entry over an entry.
    const auto entry = [&random] {
      // At least 1, so the text starts with a digit other than 0. No entry is zero, and the
      // division below always has a divisor.
      const std::uint64_t digits = random() % 1'000'000'000 + 1;
      const int decimals = static_cast<int>(random() % 9);
      std::string text = std::to_string(digits);
      // With 123456789 and 4 decimals the text becomes 12345.6789 and is then cut to nine
      // characters, 12345.678; a short one such as 4.2 is filled up to 4.2000000. Without a point
      // the whole number stays as drawn.
      if (decimals > 0 && static_cast<std::size_t>(decimals) < text.size()) {
        text.insert(text.size() - static_cast<std::size_t>(decimals), ".");
        text.resize(9, '0');
      }
      return ParseNumber(text).value;
    };
    values.push_back((entry() * entry()) / entry());
  }
  return values;
}

TEST(FormatFixedTest, MatchesStepByStepReference) {
  // From no padding at all to padding on every text: the longest has a sign, 39 integer digits, a
  // point and 11 decimals, 52 characters, so 60 always leaves blanks.
  const int widths[] = {-1, 0, 4, 5, 9, 20, 60};
  for (const Number value : DisplayOperands()) {
    // Worked out once for each value and passed to every ReferenceFormat call below, since the
    // digits do not depend on width or decimals.
    const reference::Digits expected = reference::ReferenceDigits(value);
    const DigitString digits = DecimalDigits(value);
    // Digits and exponent come before the texts built from them. ASSERT ends the test at the first
    // difference, so one wrong value does not bring a flood of messages from the loops below.
    ASSERT_EQ(DigitsOf(digits), expected.digits) << Hex(value);
    ASSERT_EQ(digits.exponent, expected.exponent) << Hex(value);
    ASSERT_EQ(Text(value, 4, 2), reference::ReferenceFormat(value, 4, 2, expected)) << Hex(value);
    ASSERT_EQ(Text(value, 5, 2), reference::ReferenceFormat(value, 5, 2, expected)) << Hex(value);
    ASSERT_EQ(Text(value, 4, 4), reference::ReferenceFormat(value, 4, 4, expected)) << Hex(value);
    // Goes one past the limit of 11 decimals, so the reference has to agree on the limit as well.
    for (int decimals = 0; decimals <= 12; ++decimals) {
      for (int width : widths) {
        ASSERT_EQ(Text(value, width, decimals),
                  reference::ReferenceFormat(value, width, decimals, expected))
            << Hex(value) << " at (" << width << ", " << decimals << ")";
      }
    }
  }
}

}  // namespace
