#pragma once

#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

// Nanoseconds on the monotonic clock, the time requests carry. Safe in a signal handler.
inline std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The PC speaker's square wave as 16-bit samples at a fixed sample rate.
//
// The timer that drives the speaker counts at 1193181 Hz and flips the output every d / 2 of
// its ticks, so the tone is exactly 1193181 / d Hz. The renderer keeps its phase in integer
// units of 1 / (2 * rate) timer ticks: every sample adds 2 * 1193181 and a half-period is
// d * rate, so the frequency is the exact rational with no drift over any length of play.
//
// Requests carry the time they were made at (nanoseconds on the monotonic clock), and take
// effect at the sample that time falls on, so a tone lasts exactly as long as its caller
// waited, however unevenly the audio device asks for samples. The first start after silence
// falls on the sample lead samples after the next one to be rendered, and fixes where every
// later request of the same run of sound falls; the lead is the room a device's refills need,
// so later requests are not yet rendered when they arrive.
//
// Start and Stop belong to one thread, the program's (they queue the request; when the queue
// is full the request is dropped). Silence may be called from any thread and from a signal
// handler. Render belongs to one thread, the one feeding the audio device.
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

  explicit ToneRenderer(std::uint32_t sampleRate, std::uint32_t leadSamples = 0,
                        std::int16_t amplitude = kDefaultAmplitude);

  // Asks for a tone of hz from the time given (ignored for hz up to 18). A sounding tone
  // changes at the end of its current half-period, so the wave goes on without a gap.
  void Start(std::uint16_t hz, std::int64_t atNanoseconds) {
    const std::uint16_t divisor = Divisor(hz);
    if (divisor != 0) Push(Request{atNanoseconds, divisor});
  }

  // Asks for silence from the time given.
  void Stop(std::int64_t atNanoseconds) { Push(Request{atNanoseconds, 0}); }

  // Silence from the next Render on, dropping the requests made before the time given. Only
  // an atomic store, so it may be called from a signal handler.
  void Silence(std::int64_t atNanoseconds) {
    silencedAt_.store(atNanoseconds, std::memory_order_release);
  }

  // Fills the samples with what the speaker gives next: the square wave at +-amplitude while a
  // tone sounds, zeros while it is silent.
  void Render(std::span<std::int16_t> samples);

  std::uint32_t SampleRate() const { return rate_; }

  // Whether a tone sounded at the end of the last Render, or one is still due; for the
  // rendering thread, which stops feeding a device that has only silence to play.
  bool Busy() const {
    return divisor_ != 0 || anchored_ || tail_ != head_.load(std::memory_order_acquire);
  }

 private:
  struct Request {
    std::int64_t at;        // nanoseconds on the monotonic clock
    std::uint16_t divisor;  // 0: stop
  };
  static constexpr std::uint32_t kQueueSize = 64;

  void Push(Request request);
  void Apply(const Request& request);
  void Wave(std::span<std::int16_t> samples);

  // The queue from the program's thread to the rendering thread.
  std::array<Request, kQueueSize> queue_{};
  std::atomic<std::uint32_t> head_{0};        // written by the program's thread
  std::atomic<std::uint32_t> tailShared_{0};  // written by the rendering thread
  std::atomic<std::int64_t> silencedAt_{-1};
  static_assert(std::atomic<std::int64_t>::is_always_lock_free);

  // Owned by the rendering thread.
  std::uint32_t tail_ = 0;
  std::int64_t silencedSeen_ = -1;
  std::int64_t dropBefore_ = -1;
  std::uint32_t rate_;
  std::uint32_t lead_;
  std::int16_t amplitude_;
  std::uint64_t frame_ = 0;        // the index of the next sample to render
  bool anchored_ = false;          // a run of sound has begun: requests fall on fixed samples
  std::uint64_t anchorFrame_ = 0;  // the sample the run's first start fell on
  std::int64_t anchorAt_ = 0;      // and that start's time
  std::uint16_t divisor_ = 0;      // the divisor sounding now; 0 when silent
  std::uint16_t nextDivisor_ = 0;  // the divisor taken at the next flip
  std::uint64_t phase_ = 0;        // progress into the current half-period
  std::uint64_t halfPeriod_ = 0;   // divisor_ * rate_
  bool high_ = true;               // the level of the current half-period
};
