// Fuzzes the four operations of Number against the slow exact reference, the plain forms of
// their wide steps against the forms the build runs, and ParseNumber against the exact
// reading of the text. The first input byte picks the operation; fatal errors are caught
// through the runtime error handler and must happen exactly where the reference says:
// overflow (205) where it has no value, division by zero (200) for a zero divisor.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "number/Number.h"
#include "number/RuntimeError.h"
#include "testing/NumberReference.h"

namespace {

struct Fatal {
  RuntimeError error;
};

void Throw(RuntimeError error, std::uint16_t, std::uint16_t) {
  throw Fatal{error};
}

// Six bytes as a Number; an exponent of 0 makes it the one zero there is.
Number NumberAt(const std::uint8_t* data) {
  NumberBytes bytes{};
  if (data[0] != 0) {
    for (std::size_t i = 0; i < 6; ++i) bytes[i] = data[i];
  }
  return NumberFromBytes(bytes);
}

std::string Show(const char* op, Number a, Number b) {
  return reference::Hex(a) + " " + op + " " + reference::Hex(b);
}

void CheckOperation(int op, Number a, Number b) {
  static const char* const kNames[] = {"+", "-", "*", "/"};
  std::optional<Number> expected;
  bool divisionByZero = false;
  switch (op) {
    case 0:
      expected = reference::SumOf(a, b);
      break;
    case 1:
      expected = reference::DifferenceOf(a, b);
      break;
    case 2:
      expected = reference::Product(a, b);
      break;
    default:
      divisionByZero = IsZero(b);
      if (!divisionByZero) expected = reference::Quotient(a, b);
      break;
  }
  std::optional<Number> got;
  std::optional<RuntimeError> error;
  try {
    switch (op) {
      case 0:
        got = a + b;
        break;
      case 1:
        got = a - b;
        break;
      case 2:
        got = a * b;
        break;
      default:
        got = a / b;
        break;
    }
  } catch (const Fatal& fatal) {
    error = fatal.error;
  }
  const std::string what =
      Show(kNames[op], a, b) + " gave " +
      (got ? reference::Hex(*got) : "error " + std::to_string(static_cast<int>(*error))) +
      ", reference " + (divisionByZero ? std::string("error 200") : reference::Hex(expected));
  if (divisionByZero) {
    Require(error == RuntimeError::kDivisionByZero, what);
  } else if (!expected) {
    Require(error == RuntimeError::kOverflow, what);
  } else {
    Require(got && BytesOf(*got) == BytesOf(*expected), what);
  }
}

// The plain forms of the wide steps give what the forms this build runs give (their fast twins
// on this machine), for the significands of any two non-zero operands.
void CheckTwins(Number a, Number b) {
  if (IsZero(a) || IsZero(b)) return;
  const std::uint64_t ma = number_core::SignificandOf(a);
  const std::uint64_t mb = number_core::SignificandOf(b);
  const std::string what = reference::Hex(a) + " and " + reference::Hex(b);
  Require(number_core::PlainScaledQuotient(ma, mb) == number_core::ScaledQuotient(ma, mb),
          "plain quotient differs for " + what);
  for (int shift = 36; shift <= 40; ++shift) {
    Require(number_core::PlainProductShifted(ma, mb, shift) ==
                number_core::ProductShifted(ma, mb, shift),
            "plain product differs for " + what + " at shift " + std::to_string(shift));
  }
}

void CheckReading(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size && text.size() < 9; ++i) {
    text += data[i] % 11 == 10 ? '.' : static_cast<char>('0' + data[i] % 11);
  }
  if (text.empty()) text = "0";
  const NumberReading got = ParseNumber(text);
  const reference::Reading expected = reference::ReadText(text);
  const std::string what =
      "\"" + text + "\" gave " + reference::Hex(got.value) + " accepted " +
      std::to_string(got.accepted) + " at " + std::to_string(got.stopPosition) + ", reference " +
      reference::Hex(expected.value) + " accepted " + std::to_string(expected.accepted) + " at " +
      std::to_string(expected.stopPosition);
  Require(got.accepted == expected.accepted && got.stopPosition == expected.stopPosition &&
              expected.value && BytesOf(got.value) == BytesOf(*expected.value),
          what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetRuntimeErrorHandler(Throw);
  if (size < 1) return 0;
  const int op = data[0] % 5;
  if (op == 4) {
    CheckReading(data + 1, size - 1);
  } else if (size >= 13) {
    CheckOperation(op, NumberAt(data + 1), NumberAt(data + 7));
    CheckTwins(NumberAt(data + 1), NumberAt(data + 7));
  }
  return 0;
}
