/*
 * Computes the expected results of Number arithmetic, text reading and display by a second route.
 * A Number is opened by ExactOf into an integer times a power of two, the operation runs on
 * BigInt, and Truncated cuts the outcome back to 40 bits or gives nothing on overflow. Reading a
 * text ends in Truncated too. The display goes through ReferenceDigits, which scales the value
 * with the reference Product and Quotient and draws twelve decimal digits, and ReferenceFormat,
 * which rounds and lays out that string.
 */
#pragma once

// A slow reference for the tests of number/: exact big-integer arithmetic on the values,
// written without any of the library's shifts and word layouts, and the display steps
// done literally on strings. Only the tests include it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "number/Number.h"

namespace reference {

// ---------------------------------------------------------------------------------------
// Unsigned integers of any size, in 32-bit limbs from the least significant up.

class BigInt {
 public:
  // Zero is the empty limb vector, and the top limb of any other value is nonzero. IsZero,
  // BitLength and Compare depend on this, so an operation that may leave zero limbs on top must
  // end with Trim.
  BigInt() = default;
  explicit BigInt(std::uint64_t value) {
    while (value != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(value));
      value >>= 32;
    }
  }

  bool IsZero() const { return limbs_.empty(); }

  int BitLength() const {
    if (limbs_.empty()) return 0;
    int bits = static_cast<int>(limbs_.size() - 1) * 32;
    for (std::uint32_t top = limbs_.back(); top != 0; top >>= 1) ++bits;
    return bits;
  }

  // Bits past the top limb read as 0, so callers may look beyond the number's length; index must
  // not be negative.
  bool Bit(int index) const {
    const auto limb = static_cast<std::size_t>(index / 32);
    return limb < limbs_.size() && (limbs_[limb] >> (index % 32) & 1) != 0;
  }

  std::uint64_t Low64() const {
    std::uint64_t value = 0;
    if (!limbs_.empty()) value = limbs_[0];
    if (limbs_.size() > 1) value |= std::uint64_t{limbs_[1]} << 32;
    return value;
  }

  // Multiplies by 2^count (count >= 0) or divides by 2^-count, dropping the remainder.
  BigInt Scaled(int count) const {
    // Bit i of the result is bit i - count of the source. For 13 (binary 1101) and count -2 the
    // length falls from 4 to 2, and source bits 3 and 2 become bits 1 and 0, giving 3. When the
    // length falls to 0 or below, the loop does not run and the result is zero.
    BigInt result;
    const int length = BitLength() + count;
    for (int i = length - 1; i >= 0; --i) {
      if (i - count >= 0 && Bit(i - count)) result.SetBit(i);
    }
    return result;
  }

  friend int Compare(const BigInt& a, const BigInt& b) {
    // With no zero limbs on top, the number with more limbs is the larger one; only equal sizes
    // need the limbs compared, from the top down.
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  friend BigInt operator+(const BigInt& a, const BigInt& b) {
    BigInt sum;
    std::uint64_t carry = 0;
    // The loop also runs on a pending carry, so a sum that outgrows both operands gets its extra
    // limb.
    for (std::size_t i = 0; i < a.limbs_.size() || i < b.limbs_.size() || carry; ++i) {
      carry += (i < a.limbs_.size() ? a.limbs_[i] : 0u);
      carry += (i < b.limbs_.size() ? b.limbs_[i] : 0u);
      sum.limbs_.push_back(static_cast<std::uint32_t>(carry));
      carry >>= 32;
    }
    sum.Trim();
    return sum;
  }

  // a - b for a >= b.
  friend BigInt operator-(const BigInt& a, const BigInt& b) {
    BigInt difference = a;
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < difference.limbs_.size(); ++i) {
      // Signed 64-bit arithmetic lets a limb go below zero; adding 2^32 then brings it back into
      // range and the next limb pays the borrow.
      std::int64_t limb = std::int64_t{difference.limbs_[i]} - borrow -
                          (i < b.limbs_.size() ? std::int64_t{b.limbs_[i]} : 0);
      borrow = limb < 0 ? 1 : 0;
      if (limb < 0) limb += std::int64_t{1} << 32;
      difference.limbs_[i] = static_cast<std::uint32_t>(limb);
    }
    difference.Trim();
    return difference;
  }

  friend BigInt operator*(const BigInt& a, const BigInt& b) {
    BigInt product;
    product.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
    for (std::size_t i = 0; i < a.limbs_.size(); ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < b.limbs_.size() || carry; ++j) {
        // Old limb, product and incoming carry together reach at most 2^64 - 1, so this sum cannot
        // overflow. Past the end of b the loop only carries on into higher limbs.
        carry += product.limbs_[i + j] +
                 std::uint64_t{a.limbs_[i]} * (j < b.limbs_.size() ? b.limbs_[j] : 0u);
        product.limbs_[i + j] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
      }
    }
    product.Trim();
    return product;
  }

  // Schoolbook division one bit at a time; the quotient, and the remainder through rest.
  friend BigInt Divide(const BigInt& a, const BigInt& b, BigInt* rest = nullptr) {
    BigInt quotient;
    BigInt remainder;
    for (int i = a.BitLength() - 1; i >= 0; --i) {
      // The remainder is below b before each step, so after doubling and taking in one bit a
      // single subtraction is enough. For 7 / 2 the remainders after each step are 1, 1 and 1,
      // quotient bits 1 and 0 are set, and the result is 3 with rest 1.
      remainder = remainder + remainder;
      if (a.Bit(i)) remainder = remainder + BigInt(1);
      if (Compare(remainder, b) >= 0) {
        remainder = remainder - b;
        quotient.SetBit(i);
      }
    }
    if (rest != nullptr) *rest = remainder;
    return quotient;
  }

 private:
  void SetBit(int index) {
    const auto limb = static_cast<std::size_t>(index / 32);
    // Grows only as far as the limb that receives the bit, so no zero limb is left on top and no
    // Trim is needed.
    if (limbs_.size() <= limb) limbs_.resize(limb + 1, 0);
    limbs_[limb] |= std::uint32_t{1} << (index % 32);
  }
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

inline BigInt PowerOf(std::uint64_t base, int exponent) {
  BigInt result(1);
  for (int i = 0; i < exponent; ++i) result = result * BigInt(base);
  return result;
}

// ---------------------------------------------------------------------------------------
// Exact values: (-1)^negative x n x 2^p.

struct Exact {
  // One value has many forms, since n may carry factors of two that p could hold. A zero n means
  // zero whatever the other two fields say.
  bool negative = false;
  BigInt n;
  int p = 0;
};

// The value of a Number, read from its six bytes.
inline Exact ExactOf(Number value) {
  const NumberBytes bytes = BytesOf(value);
  if (bytes[0] == 0) return {};
  std::uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) fraction = fraction * 256 + bytes[static_cast<std::size_t>(i)];
  const bool negative = fraction >= (std::uint64_t{1} << 39);
  if (negative) fraction -= std::uint64_t{1} << 39;
  // The implied leading 1 comes back as 2^39, and the exponent byte counts from 168 because n is a
  // whole number of 40 bits. For the value 1 the byte is 129, so n = 2^39 and p = -39.
  return {negative, BigInt(fraction) + BigInt(1).Scaled(39), bytes[0] - 168};
}

// The largest Number not above an exact value in magnitude, built byte by byte; nothing
// when its exponent would pass 255.
inline std::optional<Number> Truncated(const Exact& value) {
  if (value.n.IsZero()) return Number{};
  const int length = value.n.BitLength();
  // Exponent 129 stands for values from 1 up to 2, so the position of the top bit fixes the
  // exponent. For n = 5 and p = 0 the length is 3 and the exponent 131, the range from 4 up to 8.
  const int exponent = value.p + length - 1 + 129;
  if (exponent > 255) return std::nullopt;
  if (exponent <= 0) return Number{};
  // Scaled to exactly 40 bits, so Low64 loses nothing, and bits beyond the fortieth are dropped
  // toward zero. Removing the leading 1 leaves 39 bits, which keeps the top bit of byte 5 free for
  // the sign.
  const std::uint64_t significand = value.n.Scaled(40 - length).Low64();
  std::uint64_t fraction = significand - (std::uint64_t{1} << 39);
  NumberBytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(exponent);
  for (std::size_t i = 1; i <= 5; ++i) {
    bytes[i] = static_cast<std::uint8_t>(fraction % 256);
    fraction /= 256;
  }
  if (value.negative) bytes[5] = static_cast<std::uint8_t>(bytes[5] | 0x80);
  return NumberFromBytes(bytes);
}

// Exact signed sum.
inline Exact Sum(const Exact& a, const Exact& b) {
  if (a.n.IsZero()) return b;
  if (b.n.IsZero()) return a;
  // Aligning to the smaller power makes both shifts go left, so no bit is lost.
  const int p = a.p < b.p ? a.p : b.p;
  const BigInt x = a.n.Scaled(a.p - p);
  const BigInt y = b.n.Scaled(b.p - p);
  if (a.negative == b.negative) return {a.negative, x + y, p};
  const int order = Compare(x, y);
  if (order == 0) return {};
  return order > 0 ? Exact{a.negative, x - y, p} : Exact{b.negative, y - x, p};
}

inline int ExponentByte(Number value) {
  return BytesOf(value)[0];
}

// The results of the four operations; nothing stands for overflow. A zero divisor is not
// modelled here.
inline std::optional<Number> Product(Number a, Number b) {
  if (ExponentByte(a) == 0 || ExponentByte(b) == 0) return Number{};
  // Tested on the exponent bytes, because Truncated alone would accept some of these products.
  // 2^63 x 2^63 has bytes 192 + 192 = 384, and its value 2^126 would fit exponent 255, yet
  // Multiply reports overflow there.
  if (ExponentByte(a) + ExponentByte(b) >= 384) return std::nullopt;
  const Exact x = ExactOf(a);
  const Exact y = ExactOf(b);
  return Truncated({x.negative != y.negative, x.n * y.n, x.p + y.p});
}

inline std::optional<Number> Quotient(Number a, Number b) {
  if (ExponentByte(a) == 0) return Number{};
  const Exact x = ExactOf(a);
  const Exact y = ExactOf(b);
  // The ratio of two 40-bit significands lies between 1/2 and 2, so 100 extra places give a
  // quotient of at least 100 bits. Cutting that to 40 gives the same result as cutting the exact
  // quotient.
  constexpr int kExtra = 100;
  return Truncated({x.negative != y.negative, Divide(x.n.Scaled(kExtra), y.n), x.p - y.p - kExtra});
}

// Like signs: the exact sum, truncated. Opposite signs: the operand with the smaller
// exponent (a when equal) first loses every part below the other's last place 2^(e - 168).
inline std::optional<Number> SumOf(Number a, Number b) {
  if (ExponentByte(b) == 0) return a;
  if (ExponentByte(a) == 0) return b;
  const bool bLarger = ExponentByte(b) >= ExponentByte(a);
  Exact large = ExactOf(bLarger ? b : a);
  Exact small = ExactOf(bLarger ? a : b);
  // Only opposite signs need the early cut; with like signs the final truncation drops the same
  // bits. For 1 - 2^-41 the last place is 2^-39, the smaller operand vanishes and the result is 1,
  // although the exact difference cut to 40 bits would be 1 - 2^-40.
  if (large.negative != small.negative) {
    const int lastPlace = (bLarger ? ExponentByte(b) : ExponentByte(a)) - 168;
    small = {small.negative, small.n.Scaled(small.p - lastPlace), lastPlace};
  }
  return Truncated(Sum(large, small));
}

inline Number Negated(Number value) {
  NumberBytes bytes = BytesOf(value);
  // Zero is left alone, so no sign bit is put on it.
  if (bytes[0] != 0) bytes[5] = static_cast<std::uint8_t>(bytes[5] ^ 0x80);
  return NumberFromBytes(bytes);
}

inline std::optional<Number> DifferenceOf(Number a, Number b) {
  return SumOf(a, Negated(b));
}

// The reading of a text: accepted when it has at most one point, refused at the second.
struct Reading {
  // Nothing here means that the text was accepted but its value is too large for a Number.
  std::optional<Number> value;
  bool accepted = false;
  int stopPosition = 0;
};

inline Reading ReadText(const std::string& text) {
  int points = 0;
  BigInt digits;
  int decimals = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (++points == 2) return {Number{}, false, static_cast<int>(i) + 1};
      continue;
    }
    // The text may hold only digits and points; other characters are not detected here. The point
    // is left out of the integer and counted through decimals: "1.25" becomes 125 with 2 decimals.
    digits = digits * BigInt(10) + BigInt(static_cast<std::uint64_t>(text[i] - '0'));
    if (points == 1) ++decimals;
  }
  // The smallest nonzero Number is 2^-128, so 200 extra places leave at least 73 bits of quotient
  // for any value that is not cut to zero.
  constexpr int kExtra = 200;
  return {Truncated({false, Divide(digits.Scaled(kExtra), PowerOf(10, decimals)), -kExtra}), true,
          0};
}

// ---------------------------------------------------------------------------------------
// The display, step by step.

inline Number Must(std::optional<Number> value) {
  // An overflow throws std::bad_optional_access here, so the display steps must stay within range.
  return value.value();
}

inline Number ReferencePowerOfTen(int n) {
  static const NumberBytes kTable[10] = {
      {0x81, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x8E, 0x00, 0x00, 0x00, 0x40, 0x1C},
      {0x9B, 0x00, 0x00, 0x20, 0xBC, 0x3E}, {0xA8, 0x00, 0x10, 0xA5, 0xD4, 0x68},
      {0xB6, 0x04, 0xBF, 0xC9, 0x1B, 0x0E}, {0xC3, 0xAC, 0xC5, 0xEB, 0x78, 0x2D},
      {0xD0, 0xCD, 0xCE, 0x1B, 0xC2, 0x53}, {0xDE, 0xF9, 0x78, 0x39, 0x3F, 0x01},
      {0xEB, 0x2B, 0xA8, 0xAD, 0xC5, 0x1D}, {0xF8, 0xC9, 0x7B, 0xCE, 0x97, 0x40}};
  const Number ten = NumberFromBytes({0x84, 0, 0, 0, 0, 0x20});
  Number power = NumberFromBytes(kTable[n / 4]);
  // Each multiplication truncates, so the result depends on the starting entry as well as on n.
  // For n = 38 it starts from entry 9 and multiplies twice.
  for (int i = 0; i < n % 4; ++i) power = Must(Product(power, ten));
  return power;
}

inline int FloorDivide(int a, int b) {
  // C++ division rounds toward zero; a remainder with operands of unlike sign takes one more off.
  // -9774 / 256 gives -38 and becomes -39.
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

struct Digits {
  std::string digits;  // twelve characters
  int exponent = 0;
};

inline Digits ReferenceDigits(Number x) {
  if (ExponentByte(x) == 0) return {std::string(12, '0'), 0};
  NumberBytes bytes = BytesOf(x);
  bytes[5] = static_cast<std::uint8_t>(bytes[5] & 0x7F);
  const Number a = NumberFromBytes(bytes);
  int e0 = FloorDivide((bytes[0] - 128) * 77 + 5, 256);
  // Exponent byte 1 yields -39, but ten to the 39th lies beyond the largest Number, so the scaling
  // stops at 38.
  if (e0 == -39) e0 = -38;
  Number s = e0 > 0 ? Must(Quotient(a, ReferencePowerOfTen(e0)))
                    : Must(Product(a, ReferencePowerOfTen(-e0)));
  int exponent = e0;
  // The estimate uses the binary exponent alone and can be one too high. For 8 the byte is 132, e0
  // is 1 and s is about 0.8, below 1; multiplying by ten and lowering the exponent to 0 corrects
  // it.
  if (ExponentByte(s) < 129) {
    s = Must(Product(s, NumberFromBytes({0x84, 0, 0, 0, 0, 0x20})));
    exponent = e0 - 1;
  }
  // s = n x 2^p exactly with p < 0: digit i is the integer part of the remainder times 10.
  const Exact exact = ExactOf(s);
  const BigInt denominator = BigInt(1).Scaled(-exact.p);
  BigInt rest;
  BigInt digit = Divide(exact.n, denominator, &rest);
  std::string digits;
  for (int i = 0; i < 12; ++i) {
    digits += static_cast<char>('0' + digit.Low64());
    // The remainder is carried exactly, so no rounding enters the digits after s is fixed.
    digit = Divide(rest * BigInt(10), denominator, &rest);
  }
  return {digits, exponent};
}

// The text of a value from its digit string, as ReferenceDigits gives it.
inline std::string ReferenceFormat(Number value, int width, int decimals, const Digits& digits) {
  const int places = decimals > 11 ? 11 : (decimals < 0 ? 0 : decimals);
  Digits digitString = digits;
  std::string& d = digitString.digits;
  int& exponent = digitString.exponent;
  // k is the number of digits kept, and digit k decides the rounding. For digits 12345 with
  // exponent 1 and 2 places, k is 4, the 5 rounds up and the text is 12.35. A negative k means the
  // value is too small to round up to the last place.
  const int k = places + exponent + 1;
  if (k < 0) {
    d = std::string(12, '0');
  } else {
    // Capped at 11, so the twelfth digit serves only for rounding and is never printed itself.
    const int c = k >= 12 ? 11 : k;
    const char remembered = d[static_cast<std::size_t>(c)];
    for (int i = c; i < 12; ++i) d[static_cast<std::size_t>(i)] = '0';
    if (remembered >= '5') {
      bool allNines = true;
      for (int i = 0; i < c; ++i) allNines = allNines && d[static_cast<std::size_t>(i)] == '9';
      // This also holds when c is 0 and nothing is kept: 0.06 to one place has k = 0, becomes
      // digit 1 with exponent -1, and prints 0.1.
      if (allNines) {
        d = "1" + std::string(11, '0');
        ++exponent;
      } else {
        // Needs no lower bound, since some digit before c is not 9 and ends the carry.
        for (int i = c - 1;; --i) {
          char& digit = d[static_cast<std::size_t>(i)];
          if (digit == '9') {
            digit = '0';
          } else {
            ++digit;
            break;
          }
        }
      }
    }
  }
  const auto at = [&d](int i) { return i >= 0 && i < 12 ? d[static_cast<std::size_t>(i)] : '0'; };
  // The sign comes from the value, not the rounded digits, so -0.001 to two places prints -0.00.
  std::string text = (BytesOf(value)[5] & 0x80) != 0 ? "-" : "";
  if (exponent < 0) {
    text += '0';
  } else {
    for (int i = 0; i <= exponent; ++i) text += at(i);
  }
  if (places > 0) {
    text += '.';
    if (exponent >= 0) {
      for (int i = exponent + 1; i <= exponent + places; ++i) text += at(i);
    } else {
      // Zeros between the point and the first digit, at most as many as there are places. Exponent
      // -3 with 5 places gives two zeros and three digits, as in 0.00123.
      const int zeros = -exponent - 1 < places ? -exponent - 1 : places;
      text += std::string(static_cast<std::size_t>(zeros), '0');
      for (int i = 0; i < places - zeros; ++i) text += at(i);
    }
  }
  // Pads on the left and never shortens; comparing as int makes a zero or negative width add
  // nothing.
  if (width > static_cast<int>(text.size())) {
    text = std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
  }
  return text;
}

inline std::string ReferenceFormat(Number value, int width, int decimals) {
  return ReferenceFormat(value, width, decimals, ReferenceDigits(value));
}

// ---------------------------------------------------------------------------------------
// Printing for failure messages.

inline std::string Hex(Number value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : BytesOf(value)) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

inline std::string Hex(const std::optional<Number>& value) {
  return value ? Hex(*value) : std::string("overflow");
}

}  // namespace reference
