/*
 * Converts key record files between text and KeyRecord values. ParseKeyRecords splits each line
 * into words and passes them to the small parsers above it, which report a bad word by an empty or
 * false result; one malformed line gives up the whole parse. The Format functions and HexBytes
 * build a line from the same spellings.
 */
#include "testing/KeyRecords.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

// A whole decimal number from 0 to 255, or nothing.
std::optional<int> Byte(const std::string& text) {
  // At most three digits keep value at 999 or below, so "256" reaches the range test and is
  // refused there, while "0255" is refused here.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value <= 255 ? std::optional<int>(value) : std::nullopt;
}

// "49", "0,59" or "none"; false when the text is none of these.
bool ParsePcKey(const std::string& text, std::optional<PcKey>& key) {
  if (text == "none") {
    key.reset();
    return true;
  }
  const std::size_t comma = text.find(',');
  const std::optional<int> first = Byte(text.substr(0, comma));
  if (!first) return false;
  if (comma == std::string::npos) {
    key = PcKey{static_cast<std::uint8_t>(*first), 0};
    return true;
  }
  const std::optional<int> second = Byte(text.substr(comma + 1));
  // A scan code is taken only beside character 0: "0,59" passes, "49,2" does not.
  if (*first != 0 || !second) return false;
  key = PcKey{0, static_cast<std::uint8_t>(*second)};
  return true;
}

// Two hex digits, or nothing.
std::optional<char> HexByte(const std::string& text) {
  if (text.size() != 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value |= c - 'a' + 10;
    } else {
      return std::nullopt;
    }
  }
  return static_cast<char>(value);
}

}  // namespace

std::optional<std::vector<KeyRecord>> ParseKeyRecords(std::string_view text, std::string& error) {
  std::vector<KeyRecord> records;
  std::istringstream lines{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    KeyRecord record;
    std::string key;
    // Blank lines and comments are skipped but still counted, so an error names the line's place
    // in the text.
    if (!(words >> record.key) || record.key[0] == '#') continue;
    std::string word;
    bool ok = static_cast<bool>(words >> key) && ParsePcKey(key, record.expected);
    bool none = false;
    while (ok && words >> word) {
      // "-" must be the only word in the bytes column; after it, even a second "-" fails.
      if (word == "-" && record.bytes.empty() && !none) {
        none = true;
      } else if (const std::optional<char> byte = HexByte(word); byte && !none) {
        record.bytes += *byte;
      } else {
        ok = false;
      }
    }
    if (!ok || (!none && record.bytes.empty())) {
      error = "line " + std::to_string(number) + ": " + line;
      return std::nullopt;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::string FormatPcKey(const std::optional<PcKey>& key) {
  if (!key) return "none";
  if (key->character != 0) return std::to_string(key->character);
  return "0," + std::to_string(key->scanCode);
}

std::string FormatKeyRecord(const KeyRecord& record) {
  std::string line = record.key;
  // Pads to column 14, or by one space after a longer name, so that the words stay separable.
  line.resize(std::max<std::size_t>(line.size() + 1, 14), ' ');
  std::string key = FormatPcKey(record.expected);
  key.resize(std::max<std::size_t>(key.size() + 1, 8), ' ');
  return line + key + HexBytes(record.bytes);
}

std::string HexBytes(std::string_view bytes) {
  if (bytes.empty()) return "-";
  std::string text;
  for (const char byte : bytes) {
    char hex[4];
    // Without the cast, a byte from 80 up would be sign-extended where char is signed and print as
    // "fff".
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
    text += (text.empty() ? "" : " ");
    text += hex;
  }
  return text;
}
