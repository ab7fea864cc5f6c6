#pragma once

#include <cstdint>

// The speaker: a square wave that sounds until stopped.
class ToneOutput {
 public:
  virtual ~ToneOutput() = default;

  // Sounds a square wave of 1193181 / d Hz, d the whole part of 1193181 / hz (hz above 18),
  // until Stop. Replaces a sounding tone without a gap. Returns at once.
  virtual void Start(std::uint16_t hz) = 0;

  // Silences the speaker. Returns at once.
  virtual void Stop() = 0;
};

// The best speaker the machine offers, chosen once: PulseAudio, then ALSA, then silence.
// Never fails; loads the sound libraries at run time, so the program starts without them.
ToneOutput& OpenToneOutput();
