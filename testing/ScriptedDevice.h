#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/Device.h"
#include "console/Screen.h"

// A console device for tests and fuzzers: keys come from a queue, time is a virtual clock
// that only Pause advances, and every tone, pause and bell is logged with the time it
// happened. End unwinds with ProgramEnded instead of ending the process.

// Thrown by End: the program ended with this status.
struct ProgramEnded {
  int status = 0;
};

// Thrown by ReadKey when the queue is empty and no break was asked for then: the script is
// over while the program still waits for a key.
struct KeysExhausted {};

struct DeviceEvent {
  enum class Kind { kToneStart, kToneStop, kPause, kBell };
  Kind kind = Kind::kBell;
  std::uint16_t value = 0;  // hz of a tone start, ms of a pause, 0 otherwise
  std::uint64_t atMilliseconds = 0;
  friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
};

// Extended keys as the PC keyboard gives them: 0, then the scan code.
inline constexpr PcKey kUpKey{0, 72};
inline constexpr PcKey kRightKey{0, 77};

// Row 1 to 25 of a dump made by ScriptedDevice, without its line end.
std::string DumpRow(std::string_view dump, int row);

class ScriptedDevice : public ConsoleDevice {
 public:
  // ---- The script ----
  void QueueKey(PcKey key) { keys_.push_back(key); }
  // Queues one key per byte, each with that byte as its character (so "\r" is Enter).
  void QueueKeys(std::string_view bytes);
  // Once this many keys have been read, the break key is pressed: the next read finds it.
  void BreakAfterKeys(int count) { breakAfterKeys_ = count; }
  // When the queue runs dry, the break key is pressed instead of KeysExhausted being thrown.
  void BreakWhenKeysRunOut() { breakWhenKeysRunOut_ = true; }
  // Presses the break key now.
  void RequestBreak() { breakRequested_ = true; }

  // ---- What happened ----
  const std::vector<DeviceEvent>& Events() const { return events_; }
  // The log, one event a line: "@0 tone 60", "@100 stop", "@100 pause 200", "@0 bell".
  std::string EventText() const;
  std::uint64_t Now() const { return now_; }
  int KeysRead() const { return keysRead_; }
  std::size_t KeysLeft() const { return keys_.size(); }
  std::optional<int> EndStatus() const { return endStatus_; }

  // The screen as 25 lines of text, trailing blanks cut: printable ASCII as itself, 0 as a
  // blank, the double-line box characters as their Unicode box glyphs (UTF-8), and any other
  // byte as a middle dot.
  std::string ScreenText() const;
  // One character per cell, trailing blanks cut: a non-blank cell's foreground as a hex digit
  // 0-F, a blank cell (32 or 0) as a blank.
  std::string ForegroundMap() const;
  // One digit per cell, every cell: the background 0-7.
  std::string BackgroundMap() const;
  // One character per cell, trailing blanks cut: "*" where a non-blank cell blinks.
  std::string BlinkMap() const;
  const Screen& ShownScreen() const { return *screen_; }

  // ---- ConsoleDevice ----
  void Attach(const Screen& screen) override { screen_ = &screen; }
  std::optional<PcKey> ReadKey() override;
  bool BreakRequested() override { return breakRequested_; }
  void DiscardKeys() override { keys_.clear(); }
  void Bell() override { Log(DeviceEvent::Kind::kBell, 0); }
  void StartTone(std::uint16_t hz) override { Log(DeviceEvent::Kind::kToneStart, hz); }
  void StopTone() override { Log(DeviceEvent::Kind::kToneStop, 0); }
  void Pause(std::uint16_t milliseconds) override;
  [[noreturn]] void End(int status) override;

 private:
  void Log(DeviceEvent::Kind kind, std::uint16_t value);

  std::deque<PcKey> keys_;
  std::optional<int> breakAfterKeys_;
  bool breakWhenKeysRunOut_ = false;
  bool breakRequested_ = false;
  int keysRead_ = 0;
  std::uint64_t now_ = 0;
  std::vector<DeviceEvent> events_;
  std::optional<int> endStatus_;
  const Screen* screen_ = nullptr;
};
