#pragma once

#include <atomic>
#include <cstdint>
#include <span>

// The PC speaker's square wave as 16-bit samples at a fixed sample rate.
//
// The timer that drives the speaker counts at 1193181 Hz and flips the output every d / 2 of
// its ticks, so the tone is exactly 1193181 / d Hz. The renderer keeps its phase in integer
// units of 1 / (2 * rate) timer ticks: every sample adds 2 * 1193181 and a half-period is
// d * rate, so the frequency is the exact rational with no drift over any length of play.
//
// Start and Stop may be called from any thread (one atomic store each; Stop is also safe in a
// signal handler). Render belongs to one thread, the one feeding the audio device; a request
// takes effect at the start of the next Render call.
class ToneRenderer {
 public:
  static constexpr std::uint32_t kTimerHz = 1193181;
  static constexpr std::int16_t kDefaultAmplitude = 4096;

  // The timer divisor for a tone of hz: the whole part of 1193181 / hz, or 0 (no tone) for
  // hz up to 18, whose divisor would not fit the timer's 16 bits.
  static constexpr std::uint16_t Divisor(std::uint16_t hz) {
    if (hz <= 18) return 0;
    return static_cast<std::uint16_t>(kTimerHz / hz);
  }

  explicit ToneRenderer(std::uint32_t sampleRate, std::int16_t amplitude = kDefaultAmplitude);

  // Asks for a tone of hz (ignored for hz up to 18). A sounding tone changes at the end of its
  // current half-period, so the wave goes on without a gap.
  void Start(std::uint16_t hz) {
    const std::uint16_t divisor = Divisor(hz);
    if (divisor != 0) requested_.store(divisor, std::memory_order_relaxed);
  }

  // Asks for silence. Lock-free, so it may be called from a signal handler.
  void Stop() { requested_.store(0, std::memory_order_relaxed); }

  // Fills the samples with what the speaker gives next: the square wave at +-amplitude while a
  // tone sounds, zeros while it is silent.
  void Render(std::span<std::int16_t> samples);

  std::uint32_t SampleRate() const { return rate_; }

  // Whether the last Render ended in a tone; for the rendering thread, which stops feeding a
  // device that has only silence to play.
  bool Sounding() const { return divisor_ != 0; }

 private:
  std::atomic<std::uint16_t> requested_{0};
  static_assert(std::atomic<std::uint16_t>::is_always_lock_free);

  // Owned by the rendering thread.
  std::uint32_t rate_;
  std::int16_t amplitude_;
  std::uint16_t divisor_ = 0;      // the divisor sounding now; 0 when silent
  std::uint16_t nextDivisor_ = 0;  // the divisor taken at the next flip
  std::uint64_t phase_ = 0;        // progress into the current half-period
  std::uint64_t halfPeriod_ = 0;   // divisor_ * rate_
  bool high_ = true;               // the level of the current half-period
};
