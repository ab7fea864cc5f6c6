#pragma once

#include <cstdint>
#include <memory>

// The speaker: a square wave that sounds until stopped.
class ToneOutput {
 public:
  virtual ~ToneOutput() = default;

  // Sounds a square wave of 1193181 / d Hz, d the whole part of 1193181 / hz (hz above 18),
  // until Stop. Replaces a sounding tone without a gap. Returns at once and never blocks.
  // Start and Stop belong to the program's thread; each takes effect as long after the call
  // as the device plays behind (some tens of milliseconds, the same for every request), so
  // a tone lasts exactly as long as its caller waited between the two.
  virtual void Start(std::uint16_t hz) = 0;
  virtual void Stop() = 0;

  // Silences the speaker as soon as the device lets it, from any thread. Only atomic
  // operations, so it is safe in a signal handler and during exit. Sound already handed to
  // the audio device still plays out, and ends when the process does.
  virtual void Silence() = 0;

  // Whether the tones are heard: a sound device is open and playing. False while the device
  // is still being looked for, and for good when none answered.
  virtual bool Plays() const = 0;
};

// The program's speaker, made once. Returns at once: the sound device is looked for on a
// thread of its own (PulseAudio, then ALSA's default device), which never takes the program's
// signals, and may wait as long as a sound server keeps it waiting. Until a device answers,
// and for good if none does, tones are silent; Plays tells which. In an SSH session that
// does not forward a sound server (SSH_CONNECTION set, PULSE_SERVER not), no device is looked
// for: tones would sound on the far machine. The object lives until the process ends.
ToneOutput& OpenToneOutput();

// ---------------------------------------------------------------------------------------------
// The back ends one by one, for the search above, tests and tools. Each may block while it
// connects (PulseAudio at most a second), and gives nullptr when its library, server or
// device is missing or was left out of the build, without a word on standard error.
// Destroying one silences it and closes the device.

// A playback stream on the PulseAudio server (PipeWire's too), never starting a server.
std::unique_ptr<ToneOutput> OpenPulseToneOutput();

// The ALSA device of that name (for example "default"), opened without blocking.
std::unique_ptr<ToneOutput> OpenAlsaToneOutput(const char* deviceName);

// No sound at all; never fails, and never plays.
std::unique_ptr<ToneOutput> OpenSilentToneOutput();

// Whether the build has each back end; one left out always gives nullptr.
bool HasPulseToneOutput();
bool HasAlsaToneOutput();
