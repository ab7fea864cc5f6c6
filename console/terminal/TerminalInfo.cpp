#include "console/terminal/TerminalInfo.h"

#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <utility>

// term.h defines macros named after every capability (columns, lines, bell...), so it comes
// last and this file uses none of those names.
#include <term.h>

namespace {

// The key capabilities read, with the PC key (0 and the scan code) each stands for.
struct KeyCapability {
  const char* name;
  std::uint8_t scanCode;
};
constexpr KeyCapability kKeyCapabilities[] = {
    {"kdch1", 83}, {"kich1", 82}, {"khome", 71}, {"kend", 79},  {"kpp", 73},
    {"knp", 81},   {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77},
    {"kf1", 59},   {"kf2", 60},   {"kf3", 61},   {"kf4", 62},   {"kf5", 63},
    {"kf6", 64},   {"kf7", 65},   {"kf8", 66},   {"kf9", 67},   {"kf10", 68},
};

// A string capability without its padding ($<5>, $<2*/>), or empty when the entry has none.
std::string StringCapability(const char* name) {
  const char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return {};
  std::string bytes;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t padding = rest.find("$<");
    const std::size_t end =
        padding == std::string_view::npos ? std::string_view::npos : rest.find('>', padding);
    if (end == std::string_view::npos) {
      bytes += rest;
      break;
    }
    bytes += rest.substr(0, padding);
    rest.remove_prefix(end + 1);
  }
  return bytes;
}

// Whether the cursor addressing string places the cursor as ANSI terminals do: row 5,
// column 10 comes out as CSI 5 ; 10 H, padding aside (vt52's ESC Y and the like do not).
bool AnsiCursorAddressing(const char* cup) {
  const char* expanded = tiparm(cup, 4, 9);
  if (expanded == nullptr) return false;
  std::string_view text = expanded;
  if (const std::size_t padding = text.find("$<"); padding != std::string_view::npos) {
    text = text.substr(0, padding);
  }
  return text == "\x1b[5;10H";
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
  const char* text = tigetstr(name);
  return text != nullptr && text != reinterpret_cast<const char*>(-1);
}

}  // namespace

TerminalInfo ReadTerminalInfo(const char* name) {
  TerminalInfo info;
  if (name == nullptr || *name == '\0') return info;
  int status = 0;
  // With a status to fill, setupterm reports a missing entry there instead of on stderr.
  if (setupterm(name, STDOUT_FILENO, &status) != 0 || status != 1) return info;
  info.known = true;
  const char* cup = tigetstr("cup");
  info.cursorAddressing = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  info.ansiCursor = info.cursorAddressing && AnsiCursorAddressing(cup);
  const int colours = tigetnum("colors");
  info.colours = colours > 0 ? colours : -1;
  info.directColour = HasCapability("RGB") || HasCapability("Tc");
  info.keypadTransmit = StringCapability("smkx");
  info.keypadLocal = StringCapability("rmkx");
  for (const KeyCapability& capability : kKeyCapabilities) {
    std::string bytes = StringCapability(capability.name);
    if (!bytes.empty()) info.keys.push_back({std::move(bytes), PcKey{0, capability.scanCode}});
  }
  if (IsSt(name)) {
    info.keys.push_back({"\x1b[P", PcKey{0, 83}});
    info.keys.push_back({"\x1b[4h", PcKey{0, 82}});
  }
  del_curterm(cur_term);
  return info;
}
