#pragma once

#include <cstdint>
#include <optional>

#include "console/Screen.h"

// A key as the PC keyboard gives it: a character, or 0 and a scan code for a key without one
// (function, cursor and Alt keys).
struct PcKey {
  std::uint8_t character = 0;
  std::uint8_t scanCode = 0;
  friend constexpr bool operator==(PcKey, PcKey) = default;
};

// The console's window on the outside world. The console services keep the screen model;
// a device shows it and supplies keys, sound and time. Every call that waits or sounds first
// makes what the user sees match the model, so each statement is visible before anyone looks.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Called once by StartConsole: the model this device shows from now on. The model keeps
  // its address for the rest of the run.
  virtual void Attach(const Screen& screen) = 0;

  // Waits for the next key. Gives nothing when a break arrived instead.
  virtual std::optional<PcKey> ReadKey() = 0;

  // Whether the break key (Ctrl-Break, Ctrl-C, SIGINT) has been pressed since the start.
  virtual bool BreakRequested() = 0;

  // Drops every key typed but not yet read.
  virtual void DiscardKeys() = 0;

  virtual void Bell() = 0;
  virtual void StartTone(std::uint16_t hz) = 0;  // hz above 18; replaces a sounding tone
  virtual void StopTone() = 0;
  virtual void Pause(std::uint16_t milliseconds) = 0;

  // Shows the model a last time, silences the speaker, gives the terminal back as it was
  // found and ends the process with the status. A test device may unwind instead.
  [[noreturn]] virtual void End(int status) = 0;
};
