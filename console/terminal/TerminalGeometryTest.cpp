/*
 * Checks the row count against a table of sizes, and the wrapped request by rules over many widths
 * and by exact lines for tiny terminals. Both request tests use one helper that splits the output
 * at each CR LF, so an empty line would show as an empty string.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/TerminalGeometry.h"

namespace {

struct SizeCase {
  int columns;
  int rows;
  int visible;
};

TEST(TerminalGeometryTest, RowsShownForEachSize) {
  // Sizes on both sides of each limit: 79 and 80 columns, 22 and 23 rows.
  const SizeCase cases[] = {
      {80, 25, 25},  {200, 60, 25}, {80, 24, 24}, {132, 24, 24}, {80, 23, 23},
      {100, 23, 23}, {79, 25, 0},   {80, 22, 0},  {79, 23, 0},   {40, 12, 0},
      {1, 1, 0},     {0, 0, 25},    {80, 0, 25},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(VisibleRowsFor(c.columns, c.rows), c.visible) << c.columns << "x" << c.rows;
  }
}

std::vector<std::string> RequestLines(int columns, int rows) {
  std::string out(kMaxEnlargeRequestBytes, '\0');
  // The call writes into the full-sized buffer before resize cuts it to the count returned.
  out.resize(LayOutEnlargeRequest(columns, rows, out));
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = out.find("\r\n", at);
    lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return lines;
    at = end + 2;
  }
}

TEST(TerminalGeometryTest, TheRequestWrapsAtWholeWordsFromTwentyColumns) {
  for (int columns = 20; columns <= 200; ++columns) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const std::vector<std::string> lines = RequestLines(columns, 0);
    std::string joined;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(columns - 1)) << line;
      EXPECT_FALSE(line.empty() || line.front() == ' ' || line.back() == ' ') << line;
      joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, kEnlargeRequest);
    // The request has 63 characters, so 64 columns is the first size to hold it on one line.
    if (columns > static_cast<int>(kEnlargeRequest.size())) {
      EXPECT_EQ(lines.size(), 1u);
    }
  }
}

TEST(TerminalGeometryTest, TheRequestFitsTinyTerminals) {
  // At 60 columns the width is 59: the text up to "23" takes 57, "rows." would make 63, and one
  // row leaves no second line.
  const struct {
    int columns;
    int rows;
    std::vector<std::string> lines;
  } cases[] = {
      {20, 2, {"Please enlarge the", "terminal to at"}},
      {60, 1, {"Please enlarge the terminal to at least 80 columns and 23"}},
      {8, 3, {"Please", "enlarge", "the"}},
      {5, 3, {"Plea", "se", "enla"}},  // words cut only where no line can hold them
      {1, 2, {"P", "l"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestLines(c.columns, c.rows), c.lines) << c.columns << "x" << c.rows;
  }
}

}  // namespace
