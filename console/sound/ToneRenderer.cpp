#include "console/sound/ToneRenderer.h"

#include <algorithm>

ToneRenderer::ToneRenderer(std::uint32_t sampleRate, std::uint32_t leadSamples,
                           std::int16_t amplitude)
    : rate_(sampleRate), lead_(leadSamples), amplitude_(amplitude) {}

// Queues a request for the rendering thread; a full queue drops it.
void ToneRenderer::Push(Request request) {
  const std::uint32_t head = head_.load(std::memory_order_relaxed);
  if (head - tailShared_.load(std::memory_order_acquire) >= kQueueSize) return;
  queue_[head % kQueueSize] = request;
  head_.store(head + 1, std::memory_order_release);
}

// A request at its sample: a stop silences and ends the run of sound; a start after silence
// begins afresh on a high half-period; a start during a tone is taken at the next flip.
void ToneRenderer::Apply(const Request& request) {
  if (request.divisor == 0) {
    divisor_ = 0;
    nextDivisor_ = 0;
    anchored_ = false;
  } else if (divisor_ == 0) {
    divisor_ = request.divisor;
    nextDivisor_ = request.divisor;
    halfPeriod_ = std::uint64_t{request.divisor} * rate_;
    phase_ = 0;
    high_ = true;
  } else {
    nextDivisor_ = request.divisor;
  }
}

// Takes a silence first, then renders up to each queued request's sample, applies it, and
// renders the rest; a request due past this block waits for the next call.
void ToneRenderer::Render(std::span<std::int16_t> samples) {
  const std::int64_t silenced = silencedAt_.load(std::memory_order_acquire);
  if (silenced != silencedSeen_) {
    silencedSeen_ = silenced;
    dropBefore_ = silenced;
    Apply(Request{silenced, 0});
  }
  const std::uint64_t end = frame_ + samples.size();
  std::size_t done = 0;
  while (tail_ != head_.load(std::memory_order_acquire)) {
    const Request request = queue_[tail_ % kQueueSize];
    std::uint64_t at = frame_ + done;
    if (request.at < dropBefore_ || (!anchored_ && request.divisor == 0)) {
      tailShared_.store(++tail_, std::memory_order_release);
      continue;
    }
    if (!anchored_) {
      anchored_ = true;
      anchorFrame_ = frame_ + done + lead_;
      anchorAt_ = request.at;
      at = anchorFrame_;
    } else {
      const std::uint64_t offset =
          request.at > anchorAt_
              ? static_cast<std::uint64_t>(request.at - anchorAt_) * rate_ / 1'000'000'000
              : 0;
      at = std::max(at, anchorFrame_ + offset);
    }
    at = std::max(at, frame_ + done);
    if (at >= end) break;
    Wave(samples.subspan(done, static_cast<std::size_t>(at - frame_) - done));
    done = static_cast<std::size_t>(at - frame_);
    Apply(request);
    tailShared_.store(++tail_, std::memory_order_release);
  }
  Wave(samples.subspan(done));
  frame_ = end;
}

// Writes one sample after another in the current state. A sample shows the level of the
// half-period it falls in; then the phase moves on by one sample's worth of timer ticks,
// flipping the level (and taking a changed divisor) each time a half-period is complete.
void ToneRenderer::Wave(std::span<std::int16_t> samples) {
  if (divisor_ == 0) {
    std::fill(samples.begin(), samples.end(), std::int16_t{0});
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
