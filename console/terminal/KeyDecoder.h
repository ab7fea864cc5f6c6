#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "console/Device.h"

// Turns the bytes a terminal sends into PC keys. Pure: bytes and the time come from the caller.
// Holds no more than kCapacity bytes not yet given out as keys; bytes fed beyond that are
// dropped, so a caller feeds at most Room() bytes. A sequence longer than that is still
// dropped whole, up to its end. Never allocates.
//
// The caller reads every byte the terminal holds (as far as Room allows) before it asks for a
// key, and calls StartWait when it comes back to wait after doing other things: a sequence cut
// by a read then never reaches Next half read, and the wait for a lone Escape runs while the
// caller listens, not while it was busy.
class KeyDecoder {
 public:
  static constexpr int kEscapeWaitMs = 50;
  static constexpr std::size_t kCapacity = 512;

  // eraseByte is the terminal's erase character (VERASE), given out as Backspace (8) like
  // 8 and 127; 0 means none. With utf8 false, bytes from 128 up are read as Latin-1.
  explicit KeyDecoder(std::uint8_t eraseByte = 127, bool utf8 = true);

  // Takes bytes read at nowMs (a monotonic clock in milliseconds).
  void Feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);

  // How many more bytes Feed can take.
  std::size_t Room() const { return kCapacity - count_; }

  // The caller starts to wait for keys at nowMs: bytes that lay unread while it was busy
  // are not late, so an unfinished sequence gets the whole Escape wait from now.
  void StartWait(std::int64_t nowMs);

  // The next complete key, if one is ready at nowMs.
  std::optional<PcKey> Next(std::int64_t nowMs);

  // Milliseconds to wait for more bytes before Next can give an incomplete key (a lone
  // Escape); 0 when Next has a key now; -1 when nothing is pending.
  int WaitMs(std::int64_t nowMs) const;

  // Forgets every byte not yet given out as a key.
  void Clear();

  // Sequences the terminal's own description names for keys, decoded before the built-in
  // table (which stays for what they leave out). Copies of the first kMaxTerminalKeys are
  // kept; one that does not start with ESC, is ESC alone, is longer than
  // kMaxTerminalKeyBytes, or is a keypad key's application form (SS3 j to y, M, X) is left
  // out.
  struct TerminalKey {
    std::string_view bytes;
    PcKey key;
  };
  static constexpr std::size_t kMaxTerminalKeys = 32;
  static constexpr std::size_t kMaxTerminalKeyBytes = 15;
  void SetTerminalKeys(std::span<const TerminalKey> keys);

  // What the bytes at the front make: a key, bytes to drop, or too few bytes to tell yet.
  struct Token {
    enum class Kind { kKey, kSwallow, kIncomplete } kind = Kind::kIncomplete;
    std::size_t length = 0;
    PcKey key;
  };

 private:
  // A sequence too long for the buffer, being dropped byte by byte until it ends: a control
  // sequence at its final byte, a string at BEL or ST.
  enum class Skipping : std::uint8_t { kNone, kControl, kString };
  struct SkipScan {
    std::size_t length = 0;   // bytes at the front that belong to the skipped sequence
    bool ends = false;        // the sequence ends within them
    bool incomplete = false;  // an ESC at the very end may start its ST
  };
  SkipScan ScanSkipped(bool timedOut) const;
  void Drop(std::size_t length);

  Token Scan(std::size_t from, bool timedOut) const;
  Token MatchTerminalKey(std::size_t from, bool timedOut) const;
  Token ScanString(std::size_t from, std::size_t opening, bool timedOut) const;
  int EightBitStAt(std::size_t i) const;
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
  Skipping skipping_ = Skipping::kNone;
  struct KeySequence {
    std::array<std::uint8_t, kMaxTerminalKeyBytes> bytes{};
    std::uint8_t size = 0;
    PcKey key;
  };
  std::array<KeySequence, kMaxTerminalKeys> terminalKeys_{};
  std::size_t terminalKeyCount_ = 0;
};
