#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "number/Number.h"
#include "number/RuntimeError.h"
#include "testing/NumberReference.h"

namespace {

using reference::Hex;

// A fatal error inside the sweeps becomes an exception, so that overflow can be compared
// with the reference without ending the test process.
struct FatalError {
  RuntimeError error;
};

void ThrowingHandler(RuntimeError error, std::uint16_t, std::uint16_t) {
  throw FatalError{error};
}

class NumberTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRuntimeErrorHandler(ThrowingHandler); }
  void TearDown() override { SetRuntimeErrorHandler(nullptr); }
};

Number FromBytes(NumberBytes bytes) {
  return NumberFromBytes(bytes);
}
Number Read(const char* text) {
  return ParseNumber(text).value;
}

// The result of an operation, or nothing when it raised overflow.
template <typename Operation>
std::optional<Number> Outcome(Operation operation) {
  try {
    return operation();
  } catch (const FatalError& fatal) {
    EXPECT_EQ(fatal.error, RuntimeError::kOverflow);
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------
// The six-byte form

TEST_F(NumberTest, BytesOfKnownValues) {
  struct Case {
    const char* text;
    NumberBytes bytes;
  };
  const Case cases[] = {
      {"1", {0x81, 0, 0, 0, 0, 0}},
      {"0.5", {0x80, 0, 0, 0, 0, 0}},
      {"5", {0x83, 0, 0, 0, 0, 0x20}},
      {"100", {0x87, 0, 0, 0, 0, 0x48}},
  };
  for (const Case& c : cases) {
    const Number read = Read(c.text);
    EXPECT_EQ(BytesOf(read), c.bytes) << c.text << " read as " << Hex(read);
    EXPECT_EQ(BytesOf(NumberFromBytes(c.bytes)), c.bytes) << c.text;
  }
}

TEST_F(NumberTest, ZeroIsSixZeroBytesWhateverTheFraction) {
  EXPECT_TRUE(IsZero(Number{}));
  EXPECT_EQ(BytesOf(Number{}), (NumberBytes{}));
  const Number zeroExponent = FromBytes({0, 0x12, 0x34, 0, 0, 0x80});
  EXPECT_TRUE(IsZero(zeroExponent));
  EXPECT_EQ(BytesOf(zeroExponent), (NumberBytes{})) << Hex(zeroExponent);
  EXPECT_FALSE(IsZero(FromBytes({1, 0, 0, 0, 0, 0})));
}

// ---------------------------------------------------------------------------------------
// Reading

TEST_F(NumberTest, ParseNumberTable) {
  struct Case {
    const char* text;
    bool accepted;
    int stop;
    NumberBytes bytes;
  };
  const Case cases[] = {
      {"5", true, 0, {0x83, 0x00, 0x00, 0x00, 0x00, 0x20}},
      {"007", true, 0, {0x83, 0x00, 0x00, 0x00, 0x00, 0x60}},
      {"5.", true, 0, {0x83, 0x00, 0x00, 0x00, 0x00, 0x20}},
      {".5", true, 0, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {".", true, 0, {}},
      {"..", false, 2, {}},
      {"1.2", true, 0, {0x81, 0x99, 0x99, 0x99, 0x99, 0x19}},
      {"1.2.3", false, 4, {}},
      {"0.0", true, 0, {}},
      {"000000000", true, 0, {}},
      {"123456789", true, 0, {0x9B, 0x00, 0xA0, 0xA2, 0x79, 0x6B}},
      {"999999999", true, 0, {0x9E, 0x00, 0xFC, 0x27, 0x6B, 0x6E}},
      {".00000001", true, 0, {0x66, 0x84, 0x11, 0x77, 0xCC, 0x2B}},
      {"0.1", true, 0, {0x7D, 0xCC, 0xCC, 0xCC, 0xCC, 0x4C}},
      {"0.25", true, 0, {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"0.375", true, 0, {0x7F, 0x00, 0x00, 0x00, 0x00, 0x40}},
      {"", true, 0, {}},
      {"1-2", false, 2, {}},
      {" 1", false, 1, {}},
  };
  for (const Case& c : cases) {
    const NumberReading reading = ParseNumber(c.text);
    EXPECT_EQ(reading.accepted, c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(reading.stopPosition, c.stop) << '"' << c.text << '"';
    EXPECT_EQ(BytesOf(reading.value), c.bytes)
        << '"' << c.text << "\" read as " << Hex(reading.value);
  }
}

// Every text of up to six characters over "0", "7" and ".": at most one point is accepted,
// and a refusal stops at the second point.
TEST_F(NumberTest, ParseNumberAcceptsAtMostOnePoint) {
  const char alphabet[] = {'0', '7', '.'};
  for (int length = 1; length <= 6; ++length) {
    int count = 1;
    for (int i = 0; i < length; ++i) count *= 3;
    for (int code = 0; code < count; ++code) {
      std::string text;
      for (int i = 0, rest = code; i < length; ++i, rest /= 3) text += alphabet[rest % 3];
      const reference::Reading expected = reference::ReadText(text);
      const NumberReading reading = ParseNumber(text);
      ASSERT_EQ(reading.accepted, expected.accepted) << text;
      ASSERT_EQ(reading.stopPosition, expected.stopPosition) << text;
      if (!reading.accepted) {
        ASSERT_TRUE(IsZero(reading.value)) << text;
      }
    }
  }
}

// Texts of every shape up to nine characters (leading zeros, points first and last, two
// points, all zeros, all nines, random digits) against the exact decimal value.
TEST_F(NumberTest, ParseNumberMatchesExactReading) {
  std::vector<std::string> texts = {"0",         ".",         "0.",        ".0",
                                    "000000001", "100000000", "999999999", ".99999999",
                                    "99999999.", "0.0000001", "00000000.", "1.0000001",
                                    ".12345678", "87654321.", "4.5.6",     "9..9"};
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 6000; ++i) {
    const int length = 1 + static_cast<int>(random() % 9);
    const int points = static_cast<int>(random() % 4);  // 0, 1 or (rarely) 2 points
    std::string text;
    for (int j = 0; j < length; ++j) {
      const auto draw = random() % 10;
      text += draw < 3 ? '0' : (draw < 5 ? '9' : static_cast<char>('0' + random() % 10));
    }
    for (int p = 0; p < (points == 3 ? 2 : points); ++p) {
      text[static_cast<std::size_t>(random() % static_cast<std::uint64_t>(length))] = '.';
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const reference::Reading expected = reference::ReadText(text);
    const NumberReading reading = ParseNumber(text);
    ASSERT_EQ(reading.accepted, expected.accepted) << text;
    ASSERT_EQ(reading.stopPosition, expected.stopPosition) << text;
    ASSERT_EQ(BytesOf(reading.value), BytesOf(*expected.value))
        << '"' << text << "\" read as " << Hex(reading.value) << ", exact reading "
        << Hex(expected.value);
  }
}

// Beyond the nine characters of the entry field the reading stays close to the value.
TEST_F(NumberTest, ParseNumberReadsLongTexts) {
  struct Case {
    const char* text;
    NumberBytes bytes;
  };
  const Case cases[] = {
      {"1099511627776", {0xA9, 0, 0, 0, 0, 0}},             // 2^40, exact
      {"0.00000000000000000000000000000000000000001", {}},  // below the smallest
      {"000000000000000000000000000000000000000000005", {0x83, 0, 0, 0, 0, 0x20}},
      {"5.00000000000000000000000000000000000000000", {0x83, 0, 0, 0, 0, 0x20}},
  };
  for (const Case& c : cases) {
    const Number read = Read(c.text);
    EXPECT_EQ(BytesOf(read), c.bytes) << c.text << " read as " << Hex(read);
  }
  EXPECT_EQ(Outcome([] { return Read("9999999999999999999999999999999999999999"); }), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Worked examples of the arithmetic

TEST_F(NumberTest, ArithmeticExamples) {
  const Number one = Read("1");
  const Number tenth = Read("0.1");
  const Number hundred = Read("100");
  const Number nines = Read("999999999");
  struct Case {
    const char* what;
    Number result;
    NumberBytes bytes;
  };
  const Case cases[] = {
      {"1 / 3", one / Read("3"), {0x7F, 0xAA, 0xAA, 0xAA, 0xAA, 0x2A}},
      {"3 * (1 / 3)", Read("3") * (one / Read("3")), {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"0.1 * 100", tenth * hundred, {0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}},
      {"(12.5 * 8) / 100", (Read("12.5") * Read("8")) / hundred, {0x81, 0, 0, 0, 0, 0}},
      {"(15 * 200) / 100", (Read("15") * Read("200")) / hundred, {0x85, 0, 0, 0, 0, 0x70}},
      {"(1.5 * 1) / 100", (Read("1.5") * one) / hundred, {0x7A, 0x28, 0x5C, 0x8F, 0xC2, 0x75}},
      {"(33.3 * 10) / 100",
       (Read("33.3") * Read("10")) / hundred,
       {0x82, 0xEA, 0x51, 0xB8, 0x1E, 0x55}},
      {"10 - (33.3 * 10) / 100",
       Read("10") - (Read("33.3") * Read("10")) / hundred,
       {0x83, 0x0C, 0xD7, 0xA3, 0x70, 0x55}},
      {"999999999 * 999999999", nines * nines, {0xBC, 0x02, 0x33, 0x6B, 0x0B, 0x5E}},
      {"1 - 0.1", one - tenth, {0x80, 0x68, 0x66, 0x66, 0x66, 0x66}},
      {"0.1 - 1", tenth - one, {0x80, 0x68, 0x66, 0x66, 0x66, 0xE6}},
      {"100 - 0.1", hundred - tenth, {0x87, 0xCD, 0xCC, 0xCC, 0xCC, 0x47}},
      {"1.5 - 1.25", Read("1.5") - Read("1.25"), {0x7F, 0, 0, 0, 0, 0}},
      {"1.25 - 1.5", Read("1.25") - Read("1.5"), {0x7F, 0, 0, 0, 0, 0x80}},
      {"3 - 4", Read("3") - Read("4"), {0x81, 0, 0, 0, 0, 0x80}},
      {"0.1 - 0.1", tenth - tenth, {}},
      {"(0 - 5) + 5", (Number{} - Read("5")) + Read("5"), {}},
      {"1 + -2^-40", one + FromBytes({0x59, 0, 0, 0, 0, 0x80}), {0x81, 0, 0, 0, 0, 0}},
      {"1 + -2^-39",
       one + FromBytes({0x5A, 0, 0, 0, 0, 0x80}),
       {0x80, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"smallest * 0.5", FromBytes({1, 0, 0, 0, 0, 0}) * Read("0.5"), {}},
      {"smallest / 2", FromBytes({1, 0, 0, 0, 0, 0}) / Read("2"), {}},
      {"0 / 7", Number{} / Read("7"), {}},
      {"0 * -7", Number{} * (Number{} - Read("7")), {}},
      {"-0.5 * 0", (Number{} - Read("0.5")) * Number{}, {}},
      {"0 - 0", Number{} - Number{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BytesOf(c.result), c.bytes) << c.what << " gave " << Hex(c.result);
  }
}

TEST_F(NumberTest, OverflowAtTheLimits) {
  const Number largest = FromBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  const Number two = Read("2");
  const Number half = Read("0.5");
  EXPECT_EQ(Outcome([&] { return largest * two; }), std::nullopt);
  EXPECT_EQ(Outcome([&] { return largest + largest; }), std::nullopt);
  EXPECT_EQ(Outcome([&] { return largest / half; }), std::nullopt);
  EXPECT_EQ(Outcome([&] { return (Number{} - largest) - largest; }), std::nullopt);
  // ea + eb = 384 overflows even though the product, 2^126 or the largest times 1, would fit.
  EXPECT_EQ(Outcome([] {
              return FromBytes({0xC0, 0, 0, 0, 0, 0}) * FromBytes({0xC0, 0, 0, 0, 0, 0});
            }),
            std::nullopt);
  const std::optional<Number> justBelow = Outcome([] {
    return FromBytes({0xC0, 0, 0, 0, 0, 0}) * FromBytes({0xBF, 0, 0, 0, 0, 0});
  });
  ASSERT_TRUE(justBelow.has_value());
  EXPECT_EQ(BytesOf(*justBelow), (NumberBytes{0xFE, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Outcome([&] { return largest * Read("1"); }), std::nullopt);
  EXPECT_EQ(BytesOf(largest / Read("1")), BytesOf(largest));
}

// ---------------------------------------------------------------------------------------
// The wide steps of the arithmetic: the plain forms and the ones this build runs (their fast
// twins where the machine has them) against exact integers.

TEST(NumberWideStepsTest, ProductsAndQuotientsOfSignificands) {
  constexpr std::uint64_t kLow = std::uint64_t{1} << 39;
  std::vector<std::uint64_t> significands = {
      kLow, kLow + 1, 2 * kLow - 1, 2 * kLow - 2, kLow | (kLow >> 1), kLow | ((kLow >> 1) - 1)};
  for (int bit = 0; bit < 39; bit += 5) significands.push_back(kLow | std::uint64_t{1} << bit);
  std::mt19937_64 random(3940);
  for (int i = 0; i < 40; ++i) significands.push_back(kLow | (random() & (kLow - 1)));
  // The display multiplies by 10^11, with shifts 36 to 39.
  std::vector<std::uint64_t> factors = significands;
  factors.push_back(100'000'000'000u);
  for (const std::uint64_t a : significands) {
    for (const std::uint64_t b : factors) {
      for (int shift = 36; shift <= 40; ++shift) {
        const std::uint64_t exact =
            (reference::BigInt(a) * reference::BigInt(b)).Scaled(-shift).Low64();
        ASSERT_EQ(number_core::PlainProductShifted(a, b, shift), exact)
            << std::hex << a << " x " << b << " >> " << std::dec << shift;
        ASSERT_EQ(number_core::ProductShifted(a, b, shift), exact)
            << std::hex << a << " x " << b << " >> " << std::dec << shift;
      }
      if (b == factors.back()) continue;
      const std::uint64_t exact =
          Divide(reference::BigInt(a).Scaled(40), reference::BigInt(b)).Low64();
      ASSERT_EQ(number_core::PlainScaledQuotient(a, b), exact) << std::hex << a << " / " << b;
      ASSERT_EQ(number_core::ScaledQuotient(a, b), exact) << std::hex << a << " / " << b;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Sweeps against the exact reference

// Operands at the exponent extremes and around 1, with significands 2^39, 2^39 + 1, all
// ones and single bits, beside seeded random ones; either sign.
std::vector<Number> SweepOperands() {
  std::vector<Number> operands = {Number{}};
  std::mt19937_64 random(4040);
  const int exponents[] = {1,   2,   3,   40,  64,  100, 127, 128, 129, 130,
                           150, 168, 191, 192, 200, 250, 253, 254, 255};
  std::vector<std::uint64_t> fractions = {0, 1, (std::uint64_t{1} << 39) - 1,
                                          (std::uint64_t{1} << 38), (std::uint64_t{1} << 38) - 1};
  for (int bit = 1; bit < 38; bit += 6) fractions.push_back(std::uint64_t{1} << bit);
  for (int i = 0; i < 6; ++i) fractions.push_back(random() & ((std::uint64_t{1} << 39) - 1));
  for (int exponent : exponents) {
    for (std::uint64_t fraction : fractions) {
      NumberBytes bytes{};
      bytes[0] = static_cast<std::uint8_t>(exponent);
      for (std::size_t i = 1; i <= 5; ++i)
        bytes[i] = static_cast<std::uint8_t>(fraction >> (8 * (i - 1)));
      if (random() % 2) bytes[5] = static_cast<std::uint8_t>(bytes[5] | 0x80);
      operands.push_back(NumberFromBytes(bytes));
    }
  }
  for (int i = 0; i < 300; ++i) {
    NumberBytes bytes{};
    const std::uint64_t word = random();
    for (std::size_t j = 0; j < 6; ++j) bytes[j] = static_cast<std::uint8_t>(word >> (8 * j));
    if (bytes[0] == 0) bytes[0] = 1;
    if (i % 2 == 0) bytes[0] = static_cast<std::uint8_t>(100 + word % 60);  // near 1
    operands.push_back(NumberFromBytes(bytes));
  }
  return operands;
}

// Pairs of operands: every boundary operand with a few others, plus pairs of neighbouring
// exponents so that sums and differences meet at every distance.
template <typename Check>
void ForOperandPairs(Check check) {
  const std::vector<Number> operands = SweepOperands();
  std::mt19937_64 random(77);
  for (std::size_t i = 0; i < operands.size(); ++i) {
    for (int j = 0; j < 24; ++j) {
      check(operands[i], operands[static_cast<std::size_t>(random() % operands.size())]);
    }
    NumberBytes near = BytesOf(operands[i]);
    if (near[0] != 0) {
      near[0] = static_cast<std::uint8_t>(near[0] > 45 ? near[0] - random() % 45 : near[0]);
      near[1] = static_cast<std::uint8_t>(random());
      check(operands[i], NumberFromBytes(near));
      check(NumberFromBytes(near), operands[i]);
      check(operands[i], operands[i]);
      check(operands[i], reference::Negated(operands[i]));
    }
  }
}

TEST_F(NumberTest, ProductsMatchExactReference) {
  ForOperandPairs([](Number a, Number b) {
    const std::optional<Number> expected = reference::Product(a, b);
    const std::optional<Number> actual = Outcome([&] { return a * b; });
    ASSERT_EQ(Hex(actual), Hex(expected)) << Hex(a) << " * " << Hex(b);
  });
}

TEST_F(NumberTest, QuotientsMatchExactReference) {
  ForOperandPairs([](Number a, Number b) {
    if (IsZero(b)) return;
    const std::optional<Number> expected = reference::Quotient(a, b);
    const std::optional<Number> actual = Outcome([&] { return a / b; });
    ASSERT_EQ(Hex(actual), Hex(expected)) << Hex(a) << " / " << Hex(b);
  });
}

TEST_F(NumberTest, SumsMatchExactReference) {
  ForOperandPairs([](Number a, Number b) {
    const std::optional<Number> expected = reference::SumOf(a, b);
    const std::optional<Number> actual = Outcome([&] { return a + b; });
    ASSERT_EQ(Hex(actual), Hex(expected)) << Hex(a) << " + " << Hex(b);
  });
}

TEST_F(NumberTest, DifferencesMatchExactReference) {
  ForOperandPairs([](Number a, Number b) {
    const std::optional<Number> expected = reference::DifferenceOf(a, b);
    const std::optional<Number> actual = Outcome([&] { return a - b; });
    ASSERT_EQ(Hex(actual), Hex(expected)) << Hex(a) << " - " << Hex(b);
  });
}

}  // namespace
