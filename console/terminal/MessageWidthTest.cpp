#include <gtest/gtest.h>

#include <string>

#include "console/terminal/MessageWidth.h"

namespace {

struct FitCase {
  const char* words;
  std::size_t room;
  const char* fitted;
};

TEST(FitWords, KeepsWordsThatFitAndCutsTheMiddleOfLongerOnes) {
  const FitCase cases[] = {
      {"extra", 10, "extra"},
      {"exactly10!", 10, "exactly10!"},
      {"", 0, ""},
      // The start takes the larger half of what is kept around the "...".
      {"abcdefghijk", 10, "abcd...ijk"},
      {"/home/ada/.local/state/percent/percent.log", 24, "/home/ada/....ercent.log"},
      // Never inside a character: each half backs off to a boundary, giving up a column
      // rather than a byte of one (\u00e9 is two bytes).
      {"a\u00e9\u00e9\u00e9\u00e9\u00e9b", 8, "a\u00e9...b"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 9, "\u00e9...\u00e9"},
      // Room for less than the cut mark itself.
      {"abcdef", 2, ".."},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(std::string(c.words) + " in " + std::to_string(c.room));
    const std::string fitted = FitWords(c.words, c.room);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_LE(fitted.size(), c.room);
  }
}

}  // namespace
