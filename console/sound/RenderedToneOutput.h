#pragma once

#include <atomic>
#include <cstdint>

#include "console/sound/ToneOutput.h"
#include "console/sound/ToneRenderer.h"
#include "console/sound/WakePipe.h"

// A speaker whose samples a sound thread of its own renders. The requests go to the renderer
// with their time on the monotonic clock, and a start after silence wakes that thread through
// a pipe, so the thread may sleep without a deadline while nothing sounds. Every request is
// a few atomic stores and at most one write, safe in a signal handler.
class RenderedToneOutput : public ToneOutput {
 public:
  void Start(std::uint16_t hz) override {
    renderer_.Start(hz, MonotonicNanoseconds());
    if (!sounding_.exchange(true, std::memory_order_relaxed)) wake_.Wake();
  }
  void Stop() override {
    renderer_.Stop(MonotonicNanoseconds());
    sounding_.store(false, std::memory_order_relaxed);
  }
  void Silence() override {
    renderer_.Silence(MonotonicNanoseconds());
    sounding_.store(false, std::memory_order_relaxed);
  }

 protected:
  // leadSamples: how far behind its request's time a run of sound begins (see ToneRenderer).
  RenderedToneOutput(std::uint32_t sampleRate, std::uint32_t leadSamples)
      : renderer_(sampleRate, leadSamples) {}

  // Whether the last request was a start.
  bool Sounding() const { return sounding_.load(std::memory_order_relaxed); }

  ToneRenderer renderer_;
  WakePipe wake_;

 private:
  std::atomic<bool> sounding_{false};
};
