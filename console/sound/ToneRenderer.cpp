#include "console/sound/ToneRenderer.h"

ToneRenderer::ToneRenderer(std::uint32_t sampleRate, std::int16_t amplitude)
    : rate_(sampleRate), amplitude_(amplitude) {}

// Takes the latest request once, then writes one sample after another. A sample shows the
// level of the half-period it falls in; then the phase moves on by one sample's worth of timer
// ticks, flipping the level (and taking a changed divisor) each time a half-period is complete.
void ToneRenderer::Render(std::span<std::int16_t> samples) {
  const std::uint16_t requested = requested_.load(std::memory_order_relaxed);
  if (requested == 0) {
    divisor_ = 0;
  } else if (divisor_ == 0) {
    divisor_ = requested;
    halfPeriod_ = std::uint64_t{requested} * rate_;
    phase_ = 0;
    high_ = true;
  }
  nextDivisor_ = requested;

  if (divisor_ == 0) {
    for (std::int16_t& sample : samples) sample = 0;
    return;
  }
  const std::int16_t high = amplitude_;
  const auto low = static_cast<std::int16_t>(-amplitude_);
  constexpr std::uint64_t kStep = 2 * std::uint64_t{kTimerHz};
  for (std::int16_t& sample : samples) {
    sample = high_ ? high : low;
    phase_ += kStep;
    while (phase_ >= halfPeriod_) {
      phase_ -= halfPeriod_;
      high_ = !high_;
      if (divisor_ != nextDivisor_) {
        divisor_ = nextDivisor_;
        halfPeriod_ = std::uint64_t{divisor_} * rate_;
      }
    }
  }
}
