#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "console/Device.h"

// Turns the bytes a terminal sends into PC keys. Pure: bytes and the time come from the caller.
class KeyDecoder {
 public:
  static constexpr int kEscapeWaitMs = 50;

  explicit KeyDecoder(std::uint8_t eraseByte = 127);

  // Takes bytes read at nowMs (a monotonic clock in milliseconds).
  void Feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs);

  // The next complete key, if one is ready at nowMs.
  std::optional<PcKey> Next(std::int64_t nowMs);

  // Milliseconds to wait for more bytes before Next can give an incomplete key (a lone
  // Escape); -1 when nothing is pending.
  int WaitMs(std::int64_t nowMs) const;

  // Forgets every byte not yet given out as a key.
  void Clear();
};
