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
    return ((params == "25" || params == "1") && (final == 'l' || final == 'h')) ||
           (params == "6" && final == 'l') ||
           (params == "1036" && (final == 's' || final == 'h' || final == 'r'));
  }
  switch (final) {
    case 'm':
      for (char c : params) {
        if (c != ';' && (c < '0' || c > '9')) return false;
      }
      return true;
    case 'J':
      return params == "2" || params.empty();
    case 'r':
    case 'c':
      return params.empty();
    case 'l':
      return params == "4";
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

// The length of the operating system command at the start of bytes (ESC ] ... BEL) when it
// is one of the grammar's, 0 when it is not, or nothing when bytes end inside it.
std::optional<std::size_t> KnownOsc(std::string_view bytes) {
  const std::size_t end = bytes.find('\a');
  if (end == std::string_view::npos) {
    return bytes.size() < 32 ? std::nullopt : std::optional<std::size_t>(0);
  }
  const std::string_view command = bytes.substr(2, end - 2);
  if (command == "112" || command == "12;?") return end + 1;
  // rgb: and three groups of one to four hex digits: the renderer's two, or the colour a
  // terminal answered, given back.
  constexpr std::string_view kCursorColour = "12;rgb:";
  if (!command.starts_with(kCursorColour)) return 0;
  int groups = 1;
  int digits = 0;
  for (std::size_t i = kCursorColour.size(); i < command.size(); ++i) {
    const char c = command[i];
    if (c == '/' && digits > 0 && groups < 3) {
      ++groups;
      digits = 0;
    } else if (((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) &&
               digits < 4) {
      ++digits;
    } else {
      return 0;
    }
  }
  if (groups != 3 || digits == 0) return 0;
  return end + 1;
}

}  // namespace

std::optional<std::string> FindRawOutput(std::string_view bytes, bool allowCutEnd) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    const std::size_t start = i;
    if ((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\b' || b == '\a' || b == 0x0F) {
      ++i;
      continue;
    }
    if (b == 0x18) {
      // CAN begins the way out: the next byte must begin one of the sequences below.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\x1b') {
        ++i;
        continue;
      }
      if (allowCutEnd && i + 1 == bytes.size()) return std::nullopt;
      return "a CAN not followed by a sequence, " + Around(bytes, start);
    }
    if (b == 0x1B) {
      if (i + 1 >= bytes.size()) {
        return allowCutEnd ? std::nullopt : std::optional("a cut escape, " + Around(bytes, i));
      }
      if (bytes[i + 1] == '=' || bytes[i + 1] == '>') {  // keypad application, numeric
        i += 2;
        continue;
      }
      if (bytes.substr(i).starts_with("\x1b(B")) {  // ASCII in G0
        i += 3;
        continue;
      }
      if (bytes[i + 1] == ']') {
        const std::optional<std::size_t> length = KnownOsc(bytes.substr(i));
        if (!length) {
          return allowCutEnd ? std::nullopt : std::optional("a cut OSC, " + Around(bytes, start));
        }
        if (*length == 0) return "an unknown OSC, " + Around(bytes, start);
        i += *length;
        continue;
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
