#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "console/Device.h"

// Turns the bytes a terminal sends into PC keys. Pure: bytes and the time come from the caller.
// Holds no more than kCapacity bytes not yet given out as keys; bytes fed beyond that are
// dropped. Never allocates.
class KeyDecoder {
 public:
  static constexpr int kEscapeWaitMs = 50;
  static constexpr std::size_t kCapacity = 512;

  // eraseByte is the terminal's erase character (VERASE), given out as Backspace (8) like
  // 8 and 127; 0 means none. With utf8 false, bytes from 128 up are read as Latin-1.
  explicit KeyDecoder(std::uint8_t eraseByte = 127, bool utf8 = true);

  // Takes bytes read at nowMs (a monotonic clock in milliseconds).
  void Feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);

  // The next complete key, if one is ready at nowMs.
  std::optional<PcKey> Next(std::int64_t nowMs);

  // Milliseconds to wait for more bytes before Next can give an incomplete key (a lone
  // Escape); 0 when Next has a key now; -1 when nothing is pending.
  int WaitMs(std::int64_t nowMs) const;

  // Forgets every byte not yet given out as a key.
  void Clear();

  // What the bytes at the front make: a key, bytes to drop, or too few bytes to tell yet.
  struct Token {
    enum class Kind { kKey, kSwallow, kIncomplete } kind = Kind::kIncomplete;
    std::size_t length = 0;
    PcKey key;
  };

 private:
  Token Scan(std::size_t from, bool timedOut) const;
  Token ScanEscape(std::size_t from, bool timedOut) const;
  Token ScanCsi(std::size_t from, bool timedOut, int prefix) const;
  Token ScanSs3(std::size_t from, bool timedOut, int prefix) const;
  Token ScanText(std::size_t from, bool timedOut) const;
  Token PlainKey(std::uint32_t c, std::size_t length) const;
  Token ModifiedCharacter(std::size_t length, std::uint32_t c, int modifiers) const;
  bool TimedOut(std::int64_t nowMs) const { return nowMs - lastFeedMs_ >= kEscapeWaitMs; }

  std::array<std::uint8_t, kCapacity> bytes_{};
  std::size_t count_ = 0;
  std::int64_t lastFeedMs_ = 0;
  std::uint8_t eraseByte_;
  bool utf8_;
};
