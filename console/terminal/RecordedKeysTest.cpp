// The bytes real terminals send for a table of keys, recorded in each terminal by the
// emulator tests and kept as data: each key's bytes must decode to the PC key recorded with
// them, taken in one read or cut into single bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "console/terminal/KeyDecoder.h"
#include "testing/KeyRecords.h"

namespace {

std::vector<std::string> RecordedTerminals() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TERMINAL_KEYS_DIR)) {
    if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every key the bytes give, fed in pieces of at most piece bytes a millisecond apart, then
// once the Escape wait is long over.
std::vector<PcKey> Decode(const std::string& bytes, std::size_t piece) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  std::int64_t now = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece, ++now) {
    const std::size_t size = std::min(piece, bytes.size() - at);
    decoder.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), size), now);
    while (const auto key = decoder.Next(now)) keys.push_back(*key);
  }
  while (const auto key = decoder.Next(now + 1000)) keys.push_back(*key);
  return keys;
}

std::string Describe(const std::vector<PcKey>& keys) {
  std::string text;
  for (const PcKey& key : keys) text += (text.empty() ? "" : " ") + FormatPcKey(key);
  return text.empty() ? "nothing" : text;
}

class RecordedKeysTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordedKeysTest, EachKeyDecodesToItsPcKey) {
  std::ifstream in(std::string(TERMINAL_KEYS_DIR) + "/" + GetParam() + ".txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  const auto records = ParseKeyRecords(text.str(), error);
  ASSERT_TRUE(records) << error;
  ASSERT_FALSE(records->empty());
  for (const KeyRecord& record : *records) {
    const std::vector<PcKey> wanted =
        record.expected ? std::vector<PcKey>{*record.expected} : std::vector<PcKey>{};
    for (const std::size_t piece : {record.bytes.size(), std::size_t{1}}) {
      if (piece == 0) continue;
      EXPECT_EQ(Decode(record.bytes, piece), wanted)
          << record.key << ": " << HexBytes(record.bytes) << " in pieces of " << piece << " give "
          << Describe(Decode(record.bytes, piece)) << ", want " << FormatPcKey(record.expected);
    }
    if (!record.expected) {
      EXPECT_TRUE(record.bytes.empty()) << record.key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RecordedKeysTest, ::testing::ValuesIn(RecordedTerminals()),
                         [](const auto& info) { return info.param; });

// The file format, read and written back.
TEST(KeyRecordsTest, ReadsWhatItWritesAndRefusesMalformedLines) {
  const std::vector<KeyRecord> records = {
      {"F1", PcKey{0, 59}, "\x1bOP"}, {"a", PcKey{'a', 0}, "a"}, {"F10", std::nullopt, ""}};
  std::string text = "# a comment\n\n";
  for (const KeyRecord& record : records) text += FormatKeyRecord(record) + "\n";
  std::string error;
  const auto read = ParseKeyRecords(text, error);
  ASSERT_TRUE(read) << error;
  ASSERT_EQ(read->size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ((*read)[i].key, records[i].key);
    EXPECT_EQ((*read)[i].expected, records[i].expected);
    EXPECT_EQ((*read)[i].bytes, records[i].bytes);
  }
  for (const char* bad : {"F1 0,59", "F1 1,59 1b", "F1 0,300 1b", "F1 0,59 1g", "F1 0,59 - 1b",
                          "F1 none", "F1 x 1b"}) {
    EXPECT_FALSE(ParseKeyRecords(bad, error)) << bad;
  }
}

}  // namespace
