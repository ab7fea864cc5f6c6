// Fuzzes FormatFixed with any Number, width and count of decimals: the text must be the one
// the step-by-step reference builds, and, read back as a decimal, lie within rounding of
// the value: half a unit of the last decimal plus the few units of the twelfth significant
// digit that the truncating scaling and the eleven-digit cut can cost.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "number/FormatFixed.h"
#include "number/Number.h"
#include "testing/NumberReference.h"

namespace {

long double ValueOf(Number value) {
  const NumberBytes bytes = BytesOf(value);
  if (bytes[0] == 0) return 0;
  std::uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) fraction = fraction * 256 + bytes[static_cast<std::size_t>(i)];
  const bool negative = (fraction >> 39) != 0;
  const std::uint64_t significand =
      (fraction & ((std::uint64_t{1} << 39) - 1)) | (std::uint64_t{1} << 39);
  const long double magnitude = std::ldexp(static_cast<long double>(significand), bytes[0] - 168);
  return negative ? -magnitude : magnitude;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  NumberBytes bytes{};
  if (data[0] != 0) {
    for (std::size_t i = 0; i < 6; ++i) bytes[i] = data[i];
  }
  const Number value = NumberFromBytes(bytes);
  const auto width = static_cast<std::int16_t>(data[6] | (data[7] << 8));
  const auto decimals = static_cast<std::int16_t>(data[8] % 16);

  const std::string got(FormatFixed(value, width, decimals).View());
  const int cappedWidth = width > 255 ? 255 : width;
  const std::string expected = reference::ReferenceFormat(value, cappedWidth, decimals);
  const std::string what = reference::Hex(value) + " width " + std::to_string(width) +
                           " decimals " + std::to_string(decimals) + ": \"" + got +
                           "\", reference \"" + expected + "\"";
  Require(got == expected, what);

  // Independent of the reference: the shown text is near the value.
  const int places = decimals > 11 ? 11 : decimals;
  const long double exact = ValueOf(value);
  const long double shown = std::strtold(got.c_str(), nullptr);
  const long double allowed = 0.5L * std::pow(10.0L, -places) + std::fabs(exact) * 2e-10L;
  Require(std::fabs(shown - exact) <= allowed * (1 + 1e-9L), what + " is too far from the value");
  Require(width <= 0 || got.size() >= static_cast<std::size_t>(cappedWidth),
          what + " is shorter than its width");
  return 0;
}
