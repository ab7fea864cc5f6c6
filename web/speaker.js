// The PC speaker in Web Audio: one square-wave oscillator for each stretch of sound, whose
// frequency steps on the audio clock, so a run of tones (the chirp) plays without a gap.
// Browsers start audio only from a user gesture: every key calls unlock() in its own handler,
// before the program takes it, which makes the audio context or resumes it. A context runs a
// little after it is made or resumed: a tone asked for before then starts once it runs. A
// second after the last sound the context is suspended, so a silent page costs nothing.
// Muted, the speaker keeps its log of tones but makes no context, resumes none and starts no
// oscillator.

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
    this.waiting = false;   // a tone waits for the context to run
    this.waitedMs = 0;      // the time the program let pass in the waiting tone
  }

  // Makes or resumes the audio context; called from a user gesture, unless muted.
  unlock() {
    if (this.muted) return;
    if (!this.context) {
      const Context = globalThis.AudioContext ?? globalThis.webkitAudioContext;
      if (!Context) return;
      this.context = new Context();
      this.output = this.context.createGain();
      this.output.gain.value = kVolume;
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

  // Muting silences a sound that plays and lets the context rest.
  setMuted(muted) {
    this.muted = muted;
    if (muted && this.oscillator) {
      this.oscillator.stop();
      this.oscillator = null;
      this.rest();
    }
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
    if (this.muted || !this.context || this.context.state === 'closed') return;
    this.wake();
    if (this.context.state !== 'running') {
      this.startWhenRunning();
      return;
    }
    this.sound(frequency);
  }

  // Starts the oscillator at frequency, or steps it there.
  sound(frequency) {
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

  // Once the context runs, the tone asked for last sounds from then, for as long as the program
  // has let pass since it began (the pauses it has asked for).
  startWhenRunning() {
    this.waitedMs = 0;
    if (this.waiting) return;
    this.waiting = true;
    const context = this.context;
    const run = () => {
      if (context.state !== 'running') return;
      context.removeEventListener('statechange', run);
      this.waiting = false;
      const tone = this.log[this.log.length - 1];
      if (this.muted || this.oscillator || !tone) return;
      this.sound(tone.frequency);
      this.at += this.waitedMs / 1000;
      if (tone.duration !== null) this.stop();
    };
    context.addEventListener('statechange', run);
  }

  // The program let ms pass: while sound plays, its next change comes that much later on the
  // audio clock, whatever the page's timers did.
  advance(ms) {
    if (this.oscillator) {
      this.at += ms / 1000;
    } else if (this.waiting) {
      this.waitedMs += ms;
    }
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
    if (this.muted || !this.context || this.oscillator) return;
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
