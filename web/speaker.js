// The PC speaker in Web Audio: one square-wave oscillator for each stretch of sound, whose
// frequency steps on the audio clock, so a run of tones (the chirp) plays without a gap.
// Browsers start audio only after a user gesture: the page calls unlock() from its first key.
// A second after the last sound the audio context is suspended, so a silent page costs
// nothing; a key resumes it (unlock() again), ahead of the tone the key may bring.

const kTimerHz = 1193181;  // the PC timer's input clock: a tone is this divided by a whole number
const kVolume = 0.08;
const kRestMs = 1000;  // silence after which the audio context is suspended

// The frequency the PC's timer really makes for a wanted hz: 1193181 / d, d the whole part of
// 1193181 / hz.
export function speakerFrequency(hz) { return kTimerHz / Math.floor(kTimerHz / hz); }

export class Speaker {
  constructor() {
    this.log = [];  // every tone begun: {frequency, start, duration}, ms
    this.context = null;
    this.output = null;      // the gain node every oscillator feeds: the volume and the mute
    this.oscillator = null;  // the oscillator of the stretch of sound in progress
    this.at = 0;             // audio time, in s, of the program's "now" while sound plays
    this.muted = false;
    this.restTimer = null;  // suspends the context once the sound has rested kRestMs
  }

  // Makes or resumes the audio context; called from a user gesture.
  unlock() {
    if (!this.context) {
      const Context = globalThis.AudioContext ?? globalThis.webkitAudioContext;
      if (!Context) return;
      this.context = new Context();
      this.output = this.context.createGain();
      this.output.gain.value = this.muted ? 0 : kVolume;
      this.output.connect(this.context.destination);
    }
    this.wake();
    this.rest();
  }

  wake() {
    clearTimeout(this.restTimer);
    this.restTimer = null;
    if (this.context?.state === 'suspended') this.context.resume();
  }

  // Suspends the context kRestMs after the sound that plays now, if none has begun by then.
  rest() {
    clearTimeout(this.restTimer);
    const playing = this.context ? Math.max(0, this.at - this.context.currentTime) * 1000 : 0;
    this.restTimer = setTimeout(() => {
      this.restTimer = null;
      if (!this.oscillator && this.context.state === 'running') this.context.suspend();
    }, playing + kRestMs);
  }

  setMuted(muted) {
    this.muted = muted;
    if (this.output) this.output.gain.setValueAtTime(muted ? 0 : kVolume, this.context.currentTime);
  }

  sounding() {
    const last = this.log[this.log.length - 1];
    return last !== undefined && last.duration === null;
  }

  // Sounds hz until stop(), replacing a sounding tone at once.
  start(hz) {
    const now = performance.now();
    this.closeTone(now);
    const frequency = speakerFrequency(hz);
    this.log.push({frequency, start: now, duration: null});
    if (!this.context || this.context.state === 'closed') return;
    this.wake();
    const at = Math.max(this.context.currentTime, this.oscillator ? this.at : 0);
    if (!this.oscillator) {
      this.oscillator = this.context.createOscillator();
      this.oscillator.type = 'square';
      this.oscillator.connect(this.output);
      this.oscillator.frequency.setValueAtTime(frequency, at);
      this.oscillator.start(at);
    } else {
      this.oscillator.frequency.setValueAtTime(frequency, at);
    }
    this.at = at;
  }

  // The program let ms pass: while sound plays, its next change comes that much later on the
  // audio clock, whatever the page's timers did.
  advance(ms) {
    if (this.oscillator) this.at += ms / 1000;
  }

  stop() {
    this.closeTone(performance.now());
    if (this.oscillator) {
      this.oscillator.stop(Math.max(this.context.currentTime, this.at));
      this.oscillator = null;
    }
    if (this.context) this.rest();
  }

  // A short beep for the console bell; it is not one of the program's tones.
  bell() {
    if (!this.context || this.oscillator) return;
    this.wake();
    const oscillator = this.context.createOscillator();
    oscillator.type = 'square';
    oscillator.frequency.value = speakerFrequency(896);
    oscillator.connect(this.output);
    oscillator.start();
    oscillator.stop(this.context.currentTime + 0.1);
    this.at = this.context.currentTime + 0.1;
    this.rest();
  }

  closeTone(now) {
    if (this.sounding())
      this.log[this.log.length - 1].duration = now - this.log[this.log.length - 1].start;
  }
}
