/*
 * Switches a terminal to raw input and back. SaveTerminalModes must succeed first: it records the
 * modes it finds and derives the raw ones from them, and EnterRawMode and RestoreTerminalModes
 * work from that shared state. Restoring does nothing unless raw mode is on, so repeated calls are
 * harmless.
 */
#include "console/terminal/RawMode.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

termios gFound{};
termios gRaw{};
int gFd = -1;
int gOutFd = -1;
volatile std::sig_atomic_t gRawOn = 0;

}  // namespace

termios MakeRawMode(const termios& found) {
  termios raw = found;
  // With ICRNL off, Enter arrives as 13 and stays distinct from Ctrl-J, which is 10.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | INPCK);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // Ctrl-C and the other signal characters still raise signals instead of arriving as bytes.
  raw.c_lflag |= ISIG;
  // With VTIME 0, a blocking read waits without limit for its first byte, then returns what is
  // there.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool SaveTerminalModes(int inFd, int outFd) {
  if (tcgetattr(inFd, &gFound) != 0) return false;
  gRaw = MakeRawMode(gFound);
  gFd = inFd;
  gOutFd = outFd;
  return true;
}

const termios& SavedTerminalModes() {
  return gFound;
}

bool EnterRawMode() {
  if (gFd < 0) return false;
  while (tcsetattr(gFd, TCSANOW, &gRaw) != 0) {
    if (errno != EINTR) return false;
  }
  gRawOn = 1;
  return true;
}

bool RawModeOn() {
  return gRawOn != 0;
}

void RestoreTerminalModes(bool leaveSequenceSent) {
  if (gRawOn == 0) return;
  // Cleared before the work, so a call that interrupts this one from a signal handler returns at
  // once.
  gRawOn = 0;
  const int savedErrno = errno;
  std::size_t done = leaveSequenceSent ? kLeaveSequence.size() : 0;
  while (done < kLeaveSequence.size()) {
    const ssize_t n = write(gOutFd, kLeaveSequence.data() + done, kLeaveSequence.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A failed write gives up the rest of the sequence, but the modes are still restored below.
      break;
    }
  }
  while (tcsetattr(gFd, TCSANOW, &gFound) != 0 && errno == EINTR) {
  }
  errno = savedErrno;
}
