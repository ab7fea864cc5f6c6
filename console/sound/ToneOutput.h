#pragma once

#include <cstdint>
#include <memory>

// The speaker: a square wave that sounds until stopped.
class ToneOutput {
 public:
  virtual ~ToneOutput() = default;

  // Sounds a square wave of 1193181 / d Hz, d the whole part of 1193181 / hz (hz above 18),
  // until Stop. Replaces a sounding tone without a gap. Returns at once.
  virtual void Start(std::uint16_t hz) = 0;

  // Silences the speaker. Returns at once; only an atomic store, so it is safe in a signal
  // handler and during exit. Sound already handed to the audio device (at most about 25 ms)
  // still plays out, and ends when the process does.
  virtual void Stop() = 0;
};

// The best speaker the machine offers, chosen once: PulseAudio, then ALSA, then silence.
// Never fails; loads the sound libraries at run time, so the program starts without them.
// The object lives until the process ends.
ToneOutput& OpenToneOutput();

// ---------------------------------------------------------------------------------------------
// The back ends one by one, for tests and tools. Each gives nullptr when its library, server or
// device is missing, without a word on standard error. Destroying one silences it and closes
// the device.

// A playback stream on the PulseAudio server (PipeWire's too), never starting a server.
std::unique_ptr<ToneOutput> OpenPulseToneOutput();

// The ALSA device of that name (for example "default"), opened without blocking.
std::unique_ptr<ToneOutput> OpenAlsaToneOutput(const char* deviceName);

// No sound at all; never fails.
std::unique_ptr<ToneOutput> OpenSilentToneOutput();
