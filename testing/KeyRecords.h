#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/Device.h"

// The bytes a real terminal sent for each key of a table, as recorded by the terminal tests
// and kept as data, one file per terminal. A file holds one record a line:
//
//   # a comment
//   <key>  <PC key>  <bytes>
//
// where <key> names the key as typed (xdotool's name: "F1", "alt+n", "ctrl+j"), <PC key> is
// what it must decode to ("49" for a character, "0,59" for a key without one, "none" when the
// terminal keeps the key and sends nothing) and <bytes> the bytes read, in hex ("1b 4f 50"),
// or "-" for none.
struct KeyRecord {
  std::string key;
  std::optional<PcKey> expected;  // nothing: the terminal sends no bytes for the key
  std::string bytes;
};

// Parses a file's text; gives nothing when a line is malformed, and names it in error.
std::optional<std::vector<KeyRecord>> ParseKeyRecords(std::string_view text, std::string& error);

// The text of one record's line, in the form ParseKeyRecords reads.
std::string FormatKeyRecord(const KeyRecord& record);

// Bytes as the files write them: "1b 4f 50", or "-" for none.
std::string HexBytes(std::string_view bytes);

// A PC key as the files write it: "49", "0,59" or "none".
std::string FormatPcKey(const std::optional<PcKey>& key);
