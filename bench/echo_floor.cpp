// The floor the terminal benchmark measures the calculator against: the least a raw-mode
// terminal program can do. It puts the terminal in raw mode, clears the screen as its first
// frame, then echoes every byte it reads, one read() and one write() each, until end of input.
#include <termios.h>
#include <unistd.h>

int main() {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    return 1;
  }
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG;  // break keys stay signals, as in the calculator
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);

  static constexpr char kFirstFrame[] = "\x1b[H\x1b[2J";
  if (write(STDOUT_FILENO, kFirstFrame, sizeof kFirstFrame - 1) < 0) {
    return 1;
  }
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) == 1) {
    if (write(STDOUT_FILENO, &byte, 1) != 1) {
      break;
    }
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return 0;
}
