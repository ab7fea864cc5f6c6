#include "console/terminal/TerminalInfo.h"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

// term.h defines macros named after every capability (columns, lines, bell...), so it comes
// last and this file uses none of those names.
#include <term.h>

namespace {

// The key capabilities read, with the PC key (0 and the scan code) each stands for.
struct KeyName {
  const char* name;
  std::uint8_t scanCode;
};
constexpr KeyName kKeyCapabilities[] = {
    {"kdch1", 83}, {"kich1", 82}, {"khome", 71}, {"kend", 79},  {"kpp", 73},
    {"knp", 81},   {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77},
    {"kf1", 59},   {"kf2", 60},   {"kf3", 61},   {"kf4", 62},   {"kf5", 63},
    {"kf6", 64},   {"kf7", 65},   {"kf8", 66},   {"kf9", 67},   {"kf10", 68},
};
static_assert(std::size(kKeyCapabilities) + 2 == TerminalInfo::kMaxKeys);

// ---- Padding ----------------------------------------------------------------------------
// A padding is "$<", a number of milliseconds (digits, a point and a tenth), the flags "*"
// (per line affected) and "/" (mandatory), and ">": $<5>, $<2*/>, $<.5>.

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the padding text begins with, as tputs reads one; 0 when it begins with
// none (or with a damaged one that tputs would show as text, such as an unclosed "$<5").
std::size_t PaddingLength(std::string_view text) {
  if (!text.starts_with("$<") || text.size() < 3 || !(IsDigit(text[2]) || text[2] == '.')) {
    return 0;
  }
  std::size_t i = 2;
  while (i < text.size() && IsDigit(text[i])) ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  while (i < text.size() && (text[i] == '*' || text[i] == '/')) ++i;
  return i < text.size() && text[i] == '>' ? i + 1 : 0;
}

// The capability's text with its damaged paddings left out ("$<" and what of a padding
// follows it, a ">" included), and the whole ones too unless keepWhole.
std::string WithoutPadding(std::string_view text, bool keepWhole) {
  std::string kept;
  while (!text.empty()) {
    const std::size_t at = text.find("$<");
    kept += text.substr(0, at);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at);
    if (const std::size_t whole = PaddingLength(text); whole > 0) {
      if (keepWhole) kept += text.substr(0, whole);
      text.remove_prefix(whole);
      continue;
    }
    std::size_t damaged = 2;
    while (damaged < text.size() && (IsDigit(text[damaged]) || text[damaged] == '.' ||
                                     text[damaged] == '*' || text[damaged] == '/')) {
      ++damaged;
    }
    if (damaged < text.size() && text[damaged] == '>') ++damaged;
    text.remove_prefix(damaged);
  }
  return kept;
}

// The text of a string capability, or nothing when the entry has none.
std::optional<std::string_view> Capability(const char* name) {
  const char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return std::nullopt;
  return text;
}

// A key's sequence, without padding (which only output has), or empty when the entry has
// none.
std::string KeyCapability(const char* name) {
  const std::optional<std::string_view> text = Capability(name);
  return text ? WithoutPadding(*text, false) : std::string();
}

// Where OutputCapability's tputs puts the bytes.
std::string* gOutput = nullptr;

int PutOutput(int c) {
  gOutput->push_back(static_cast<char>(c));
  return c;
}

// The bytes that send a capability without parameters, made by terminfo's own tparm and
// tputs: the padding the entry asks for as tputs gives it (nothing, or pad characters where
// it is mandatory), never as text; damaged padding is left out first, since tputs would pass
// it on as text. Empty when the entry has none.
std::string OutputCapability(const char* name) {
  const std::optional<std::string_view> text = Capability(name);
  if (!text) return {};
  // Without parameters or padding both would give the text as it is (the usual case).
  if (text->find_first_of("%$") == std::string_view::npos) return std::string(*text);
  const std::string cleaned = WithoutPadding(*text, true);
  const char* expanded = tiparm(cleaned.c_str());
  if (expanded == nullptr) return {};
  std::string bytes;
  gOutput = &bytes;
  tputs(expanded, 1, PutOutput);
  gOutput = nullptr;
  return bytes;
}

// Whether the cursor addressing string places the cursor as ANSI terminals do: row 5,
// column 10 comes out as CSI 5 ; 10 H, padding aside (vt52's ESC Y and the like do not).
bool AnsiCursorAddressing(const char* cup) {
  if (std::string_view(cup) == "\x1b[%i%p1%d;%p2%dH") return true;  // most entries' own words
  const char* expanded = tiparm(cup, 4, 9);
  if (expanded == nullptr) return false;
  std::string_view text = expanded;
  if (const std::size_t padding = text.find("$<"); padding != std::string_view::npos) {
    text = text.substr(0, padding);
  }
  return text == "\x1b[5;10H";
}

// Whether the capability, given params, expands to want, padding aside.
// Most entries spell a capability as form, or with no parameters and no padding at all: those
// are settled by comparing, as tiparm costs the start more than the rest of the reading.
bool Expands(const char* name, std::string_view want, std::string_view form = {}, int first = 0,
             int second = 0) {
  const std::optional<std::string_view> text = Capability(name);
  if (!text) return false;
  if (!form.empty() && *text == form) return true;
  if (text->find_first_of("$%") == std::string_view::npos) return *text == want;
  const std::string cleaned = WithoutPadding(*text, false);
  if (cleaned.find('%') == std::string::npos) return cleaned == want;
  const char* expanded = tiparm(cleaned.c_str(), first, second);
  return expanded != nullptr && std::string_view(expanded) == want;
}

// Whether the capability holds part, padding aside.
bool Holds(const char* name, std::string_view part) {
  const std::optional<std::string_view> text = Capability(name);
  return text && WithoutPadding(*text, false).find(part) != std::string::npos;
}

// Whether Cs sets the cursor colour as the renderer sends it, OSC 12 ; colour BEL, padding
// aside. Cs takes the colour as a string parameter; most entries spell it as xterm's does,
// which is settled by comparing.
bool SetsCursorColourAsXterm() {
  const std::optional<std::string_view> text = Capability("Cs");
  if (!text) return false;
  if (*text == "\x1b]12;%p1%s\a") return true;
  const std::string cleaned = WithoutPadding(*text, false);
  const char* expanded = tiparm(cleaned.c_str(), "rgb:aa/55/00");
  return expanded != nullptr && std::string_view(expanded) == "\x1b]12;rgb:aa/55/00\a";
}

// The renderer's sequences as the entry has them.
TerminalSequences ReadSequences() {
  TerminalSequences s;
  s.relativeMoves =
      Expands("cuu", "\x1b[5A", "\x1b[%p1%dA", 5) && Expands("cud", "\x1b[5B", "\x1b[%p1%dB", 5) &&
      Expands("cuf", "\x1b[5C", "\x1b[%p1%dC", 5) && Expands("cub", "\x1b[5D", "\x1b[%p1%dD", 5);
  s.backspace = Expands("cub1", "\b");
  s.returnFeed = Expands("cr", "\r") && Expands("cud1", "\n");
  s.hideCursor = Holds("civis", "\x1b[?25l") && Holds("cnorm", "\x1b[?25h");
  s.eraseAll = Holds("clear", "\x1b[2J");
  s.eraseBelow = Expands("ed", "\x1b[J");
  s.scrollRegion = Expands("csr", "\x1b[1;25r", "\x1b[%i%p1%d;%p2%dr", 0, 24);
  s.originMode = s.scrollRegion;
  s.insertMode = Expands("rmir", "\x1b[4l");
  s.charsetG0 = Holds("sgr0", "\x1b(B");
  s.shiftIn = Holds("sgr0", "\x0f");
  return s;
}

// Whether the name is st's (st, st-256color, stterm-256color...).
bool IsSt(std::string_view name) {
  for (const std::string_view family : {"st", "stterm"}) {
    if (name == family || (name.starts_with(family) && name[family.size()] == '-')) return true;
  }
  return false;
}

// Whether an extended capability is set, in whichever of the three kinds the entry gives it
// (RGB is a flag in some entries, a number or a string in others).
bool HasCapability(const char* name) {
  if (tigetflag(name) > 0) return true;
  if (tigetnum(name) > 0) return true;
  return Capability(name).has_value();
}

}  // namespace

TerminalInfo ReadTerminalInfo(const char* name) {
  TerminalInfo info;
  if (name == nullptr || *name == '\0') return info;
  int status = 0;
  // With a status to fill, setupterm reports a missing entry there instead of on stderr.
  if (setupterm(name, STDOUT_FILENO, &status) != 0 || status != 1) return info;
  info.known = true;
  const std::optional<std::string_view> cup = Capability("cup");
  info.cursorAddressing = cup.has_value();
  info.ansiCursor = cup && AnsiCursorAddressing(cup->data());  // tigetstr's text, NUL-ended
  const int colours = tigetnum("colors");
  info.colours = colours > 0 ? colours : -1;
  info.directColour = HasCapability("RGB") || HasCapability("Tc");
  info.sequences = ReadSequences();
  if (SetsCursorColourAsXterm() && Capability("Cr")) {
    info.cursorColourAsFound = OutputCapability("Cr");
    info.cursorColour = !info.cursorColourAsFound.empty();
  }
  // Keypad transmit only where the entry says how to turn it off again: on without rmkx it
  // would stay on after the program, and no other string is sure to be this terminal's.
  info.keypadTransmit = OutputCapability("smkx");
  info.keypadLocal = OutputCapability("rmkx");
  if (info.keypadTransmit.empty() || info.keypadLocal.empty()) {
    info.keypadTransmit.clear();
    info.keypadLocal.clear();
  }
  for (const KeyName& capability : kKeyCapabilities) {
    std::string bytes = KeyCapability(capability.name);
    if (!bytes.empty()) {
      info.keys[info.keyCount++] = {std::move(bytes), PcKey{0, capability.scanCode}};
    }
  }
  if (IsSt(name)) {
    info.keys[info.keyCount++] = {"\x1b[P", PcKey{0, 83}};
    info.keys[info.keyCount++] = {"\x1b[4h", PcKey{0, 82}};
  }
  del_curterm(cur_term);
  return info;
}
