/*
 * Parses a line-based text table into passes and answers lookups on the result. The first
 * character marks screen rows and comments; other lines are split into words, the first choosing
 * what the rest fill in. A pass stays open from its "pass" line to "end", and the lines between
 * add to it.
 */
#include "testing/PassTable.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

// Column 3 of row 1 reads colours[2], where 'A' gives 10. A column beyond the string gives -1, but
// a row beyond the screen makes at() throw std::out_of_range.
int Pass::Foreground(int column, int row) const {
  const std::string& colours = screen.at(static_cast<std::size_t>(row - 1)).colours;
  const auto index = static_cast<std::size_t>(column - 1);
  if (index >= colours.size() || colours[index] == '.') return -1;
  return std::stoi(std::string(1, colours[index]), nullptr, 16);
}

// One pass at a time, one line at a time; a screen is 25 pairs of "|" and ":" lines.
std::vector<Pass> ReadPassTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Pass> passes;
  Pass* pass = nullptr;
  std::string line;
  int number = 0;
  // Always throws, so the code after a failed check can rely on pass being non-null.
  const auto fail = [&](const std::string& why) {
    throw std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '|' || line[0] == ':') {
      if (pass == nullptr) fail("a screen row outside a pass");
      if (line[0] == '|') {
        pass->screen.push_back({line.substr(1), ""});
      } else {
        // Empty colours mean the last text row still awaits its ":" line.
        if (pass->screen.empty() || !pass->screen.back().colours.empty()) fail("colours alone");
        pass->screen.back().colours = line.substr(1);
      }
      continue;
    }
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "pass") {
      // Growing the vector may move earlier passes, so the pointer is taken afresh from the new
      // element.
      pass = &passes.emplace_back();
      words >> pass->name;
    } else if (pass == nullptr) {
      fail("\"" + word + "\" outside a pass");
    } else if (word == "field") {
      PassField& field = pass->fields.emplace_back();
      words >> field.column >> field.row;
      words >> field.keys;  // may be absent: Enter alone
    } else if (word == "cursor") {
      words >> pass->cursorColumn >> pass->cursorRow;
    } else if (word == "blink") {
      words >> pass->blinkColumn >> pass->blinkRow >> pass->blinkCount;
    } else if (word == "screen") {
    } else if (word == "end") {
      if (pass->screen.size() != 25) fail("pass " + pass->name + " has no 25 screen rows");
      pass = nullptr;
    } else {
      fail("unknown word \"" + word + "\"");
    }
  }
  if (pass != nullptr) fail("pass " + pass->name + " has no end");
  return passes;
}

// The first match wins. The reference points into passes, which must outlive it and not be resized
// meanwhile.
const Pass& FindPass(const std::vector<Pass>& passes, std::string_view name) {
  for (const Pass& pass : passes) {
    if (pass.name == name) return pass;
  }
  throw std::runtime_error("no pass named " + std::string(name));
}
