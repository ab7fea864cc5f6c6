#include <gtest/gtest.h>

#include <string>

#include "number/Number.h"
#include "number/RuntimeError.h"

namespace {

TEST(RuntimeErrorTest, LineHasThreeDigitsAndUppercaseHex) {
  EXPECT_EQ(RuntimeErrorLine(RuntimeError::kOverflow, 0x0001, 0xA2BF).View(),
            "Runtime error 205 at 0001:A2BF.");
  EXPECT_EQ(RuntimeErrorLine(RuntimeError::kDivisionByZero, 0, 0).View(),
            "Runtime error 200 at 0000:0000.");
  EXPECT_EQ(RuntimeErrorLine(RuntimeError::kOverflow, 0xFFFF, 0x0010).View(),
            "Runtime error 205 at FFFF:0010.");
}

// Kept apart so that the compiler cannot fold the operations away.
Number Largest() {
  return NumberFromBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
}
Number Two() {
  return ParseNumber("2").value;
}

// Death tests need a process to end; a WebAssembly build under Node has none.
#if GTEST_HAS_DEATH_TEST
using RuntimeErrorDeathTest = ::testing::Test;

TEST_F(RuntimeErrorDeathTest, OverflowEndsWithStatus205) {
  const char* kLine = "^Runtime error 205 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n$";
  EXPECT_EXIT(Largest() * Two(), ::testing::ExitedWithCode(205), kLine);
  EXPECT_EXIT(Largest() + Largest(), ::testing::ExitedWithCode(205), kLine);
  EXPECT_EXIT(Largest() / ParseNumber("0.5").value, ::testing::ExitedWithCode(205), kLine);
}

TEST_F(RuntimeErrorDeathTest, DivisionByZeroEndsWithStatus200) {
  EXPECT_EXIT(Two() / Number{}, ::testing::ExitedWithCode(200),
              "^Runtime error 200 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n$");
  EXPECT_EXIT(Number{} / Number{}, ::testing::ExitedWithCode(200), "Runtime error 200 at ");
}
#endif

// The position is that of the calling code, the same for the same call site.
std::string LastLine;
void RecordingHandler(RuntimeError error, std::uint16_t segment, std::uint16_t offset) {
  LastLine = std::string(RuntimeErrorLine(error, segment, offset).View());
  throw error;
}

[[gnu::noinline]] std::string OverflowAtOnePlace() {
  try {
    static_cast<void>(Largest() * Two());
  } catch (RuntimeError) {
  }
  return LastLine;
}

TEST(RuntimeErrorTest, PositionIsStableForOneCallSite) {
  SetRuntimeErrorHandler(RecordingHandler);
  const std::string first = OverflowAtOnePlace();
  const std::string second = OverflowAtOnePlace();
  SetRuntimeErrorHandler(nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.rfind("Runtime error 205 at ", 0), 0u) << first;
}

#if GTEST_HAS_DEATH_TEST
// A handler that returns does not let the failed operation go on.
void ReturningHandler(RuntimeError, std::uint16_t, std::uint16_t) {}

TEST_F(RuntimeErrorDeathTest, ReturningHandlerStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        SetRuntimeErrorHandler(ReturningHandler);
        static_cast<void>(Two() / Number{});
      },
      ::testing::ExitedWithCode(200), "");
}
#endif

}  // namespace
