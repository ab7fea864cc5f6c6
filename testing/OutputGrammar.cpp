#include "testing/OutputGrammar.h"

#include <cstdint>
#include <cstdio>

namespace {

std::string Around(std::string_view bytes, std::size_t at) {
  std::string text;
  std::size_t from = at > 16 ? at - 16 : 0;
  for (std::size_t i = from; i < bytes.size() && i < at + 16; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, i == at ? "[%02X]" : "%02X ",
                  static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    text += hex;
  }
  return "offset " + std::to_string(at) + ": " + text;
}

bool IsDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether a CSI's parameters and final byte make a sequence of the grammar.
bool KnownCsi(bool privateMark, std::string_view params, char final) {
  if (privateMark) {
    return params == "25" && (final == 'l' || final == 'h');
  }
  switch (final) {
    case 'm':
      for (char c : params) {
        if (c != ';' && (c < '0' || c > '9')) return false;
      }
      return true;
    case 'J':
      return params == "2";
    case 'H': {
      std::size_t semicolon = params.find(';');
      if (semicolon == std::string_view::npos) return IsDigits(params);
      return IsDigits(params.substr(0, semicolon)) && IsDigits(params.substr(semicolon + 1));
    }
    case 'A':
    case 'B':
    case 'C':
    case 'D':
      return IsDigits(params);
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> FindRawOutput(std::string_view bytes, bool allowCutEnd) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    const std::size_t start = i;
    if ((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\b' || b == '\a') {
      ++i;
      continue;
    }
    if (b == 0x18) {
      constexpr std::string_view kCsi = "\x1b[";
      if (bytes.substr(i + 1, kCsi.size()) == kCsi) {
        ++i;
        continue;
      }
      if (allowCutEnd && kCsi.starts_with(bytes.substr(i + 1))) return std::nullopt;
      return "a CAN not followed by a sequence, " + Around(bytes, start);
    }
    if (b == 0x1B) {
      if (i + 1 >= bytes.size()) {
        return allowCutEnd ? std::nullopt : std::optional("a cut escape, " + Around(bytes, i));
      }
      if (bytes[i + 1] != '[') return "an escape that is not CSI, " + Around(bytes, start);
      i += 2;
      const bool privateMark = i < bytes.size() && bytes[i] == '?';
      if (privateMark) ++i;
      const std::size_t paramsStart = i;
      while (i < bytes.size() && (bytes[i] == ';' || (bytes[i] >= '0' && bytes[i] <= '9'))) ++i;
      if (i >= bytes.size()) {
        return allowCutEnd ? std::nullopt : std::optional("a cut CSI, " + Around(bytes, start));
      }
      if (!KnownCsi(privateMark, bytes.substr(paramsStart, i - paramsStart), bytes[i])) {
        return "an unknown CSI, " + Around(bytes, start);
      }
      ++i;
      continue;
    }
    // UTF-8 of a printable character: a lead byte, its continuation bytes, and a code point
    // that is neither a C1 control, nor a surrogate, nor encoded too long.
    int length = b >= 0xC2 && b <= 0xDF   ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    if (length == 0) return "a raw byte, " + Around(bytes, start);
    if (i + static_cast<std::size_t>(length) > bytes.size()) {
      return allowCutEnd ? std::nullopt : std::optional("a cut character, " + Around(bytes, i));
    }
    std::uint32_t code = b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto c = static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return "a broken character, " + Around(bytes, start);
      code = (code << 6) | (c & 0x3F);
    }
    const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code < 0xA0 || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
      return "a control or ill-formed character, " + Around(bytes, start);
    }
    i += static_cast<std::size_t>(length);
  }
  return std::nullopt;
}
