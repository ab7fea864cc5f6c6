#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>

// A pipe that wakes a sound thread from its wait. Both ends are non-blocking and closed on
// exec, so a wake never holds up its caller and a full pipe only means a wake is pending.
class WakePipe {
 public:
  WakePipe() {
    if (pipe(ends_.data()) != 0) {
      ends_ = {-1, -1};
      return;
    }
    for (const int end : ends_) {
      fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
      fcntl(end, F_SETFD, FD_CLOEXEC);
    }
  }
  ~WakePipe() {
    for (const int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  // False when the pipe could not be made.
  bool Valid() const { return ends_[0] >= 0; }

  // The end to poll for reading.
  int Fd() const { return ends_[0]; }

  // Makes Fd readable. Only a write, so it is safe anywhere.
  void Wake() const {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(ends_[1], &byte, 1);
  }

  // Empties the pipe once the wake has been seen.
  void Drain() const {
    std::array<char, 64> bytes{};
    while (read(ends_[0], bytes.data(), bytes.size()) > 0) {
    }
  }

 private:
  std::array<int, 2> ends_{-1, -1};
};
