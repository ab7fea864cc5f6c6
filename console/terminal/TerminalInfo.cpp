#include "console/terminal/TerminalInfo.h"

#include <unistd.h>

// term.h defines macros named after every capability (columns, lines, bell...), so it comes
// last and this file uses none of those names.
#include <term.h>

namespace {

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
  const int colours = tigetnum("colors");
  info.colours = colours > 0 ? colours : -1;
  info.directColour = HasCapability("RGB") || HasCapability("Tc");
  del_curterm(cur_term);
  return info;
}
