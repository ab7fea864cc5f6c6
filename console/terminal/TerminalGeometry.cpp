/*
 * Decides how many screen rows a terminal can show, and breaks the request to enlarge it into
 * lines, filling each with as many words as fit; no state is kept between calls.
 */
#include "console/terminal/TerminalGeometry.h"

#include <algorithm>

#include "console/Screen.h"

int VisibleRowsFor(int columns, int rows) {
  if (columns == 0 || rows == 0) return kScreenRows;
  if (columns < kScreenColumns || rows < kScreenRows - 2) return 0;
  return std::min(rows, kScreenRows);
}

std::size_t LayOutEnlargeRequest(int columns, int rows, std::span<char> out) {
  const auto width = static_cast<std::size_t>(std::max(columns - 1, 1));
  std::size_t size = 0;
  std::size_t lineLength = 0;
  int lines = 1;
  const auto put = [&](char c) {
    if (size < out.size()) out[size++] = c;
  };
  // Ends the line; false when the rows are all used.
  const auto newLine = [&] {
    if (rows > 0 && lines >= rows) return false;
    put('\r');
    put('\n');
    ++lines;
    lineLength = 0;
    return true;
  };
  std::string_view rest = kEnlargeRequest;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // The 1 is the joining space: 20 columns give a width of 19, so "Please enlarge the" (18)
    // cannot take "terminal" (18 + 1 + 8 = 27).
    if (lineLength > 0 && lineLength + 1 + word.size() > width) {
      if (!newLine()) return size;
    } else if (lineLength > 0) {
      put(' ');
      ++lineLength;
    }
    // Entered only with an empty line, since a word joined to others has been found to fit.
    while (word.size() > width - lineLength) {  // only below 20 columns
      for (const char c : word.substr(0, width - lineLength)) put(c);
      word.remove_prefix(width - lineLength);
      if (!newLine()) return size;
    }
    for (const char c : word) put(c);
    lineLength += word.size();
  }
  return size;
}
