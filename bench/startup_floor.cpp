// The floor the terminal benchmark measures the calculator's start against: the same library
// work the calculator does before its first frame and nothing else. It loads the C++ runtime,
// reads the terminal's terminfo entry (setupterm) and asks it for the capabilities the
// calculator reads, takes the locale's character type (setlocale, nl_langinfo), puts the
// terminal in raw mode and writes the frame it is given in PERCENT_FLOOR_FRAME (the
// calculator's own first frame, byte for byte) in one write. Then it waits until end of input.
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// term.h defines macros named after every capability, so it comes last.
#include <term.h>

int main() {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    return 1;
  }
  const char* term = std::getenv("TERM");
  int status = 0;
  if (term == nullptr || setupterm(term, STDOUT_FILENO, &status) != 0 || status != 1) {
    return 1;
  }
  // Cursor addressing, colours, direct colour, keypad transmit and the keys' sequences.
  static const char* const kStrings[] = {"cup",   "smkx", "rmkx", "kdch1", "kich1", "khome",
                                         "kend",  "kpp",  "knp",  "kcuu1", "kcud1", "kcub1",
                                         "kcuf1", "kf1",  "kf2",  "kf3",   "kf4",   "kf5",
                                         "kf6",   "kf7",  "kf8",  "kf9",   "kf10"};
  std::size_t found = 0;
  for (const char* name : kStrings) {
    const char* text = tigetstr(name);
    if (text != nullptr && text != reinterpret_cast<const char*>(-1)) found += std::strlen(text);
  }
  for (const char* name : {"RGB", "Tc"}) {
    found += static_cast<std::size_t>(tigetflag(name) > 0) +
             static_cast<std::size_t>(tigetnum(name) > 0) +
             static_cast<std::size_t>(tigetstr(name) != nullptr);
  }
  found += static_cast<std::size_t>(tigetnum("colors") > 0);
  del_curterm(cur_term);
  if (found == 0) {
    return 1;
  }
  std::setlocale(LC_CTYPE, "");
  if (nl_langinfo(CODESET) == nullptr) {
    return 1;
  }
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG;  // break keys stay signals, as in the calculator
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);

  const char* frame = std::getenv("PERCENT_FLOOR_FRAME");
  if (frame == nullptr) {
    return 1;
  }
  const std::size_t size = std::strlen(frame);
  if (write(STDOUT_FILENO, frame, size) != static_cast<ssize_t>(size)) {
    return 1;
  }
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) == 1) {
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return 0;
}
