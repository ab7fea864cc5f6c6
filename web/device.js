// The page's half of the console device, the object the program calls as Module.device: the
// queue of keys typed ahead, the break key, the pauses, and the way to the screen and the
// speaker. One console serves one run of the program.

export class WebConsole {
  // onTone(hz, key) hears of every tone with the key the program read last (or null).
  constructor(view, speaker, onEnd, onTone = () => {}) {
    this.view = view;
    this.speaker = speaker;
    this.onEnd = onEnd;
    this.onTone = onTone;
    this.lastKey = null;
    this.keys = [];    // typed and not yet read: {character, scanCode}
    this.wake = null;  // settles the key read in progress
    this.pausing = false;
    this.breakPressed = false;
    this.status = null;  // the exit status once the program has ended
  }

  // ---- From the page ----

  type(key) {
    if (this.status !== null) return;
    this.keys.push(key);
    this.wakeReader();
  }

  pressBreak() {
    if (this.status !== null) return;
    this.breakPressed = true;
    this.wakeReader();
  }

  // Waiting for a key, none queued, no pause or tone running.
  idle() {
    return this.wake !== null && this.keys.length === 0 && !this.pausing &&
        !this.speaker.sounding();
  }

  // ---- From the program ----

  show(cells, column, row) { this.view.update(cells, column, row); }

  // The next key as character + 256 * scan code, or -1 for the break key.
  readKey() {
    if (this.breakPressed) return -1;
    if (this.keys.length > 0) return this.take();
    return new Promise((resolve) => {
      this.wake = () => {
        this.wake = null;
        resolve(this.breakPressed ? -1 : this.take());
      };
    });
  }

  breakRequested() { return this.breakPressed; }

  discardKeys() { this.keys.length = 0; }

  bell() { this.speaker.bell(); }

  startTone(hz) {
    this.speaker.start(hz);
    this.onTone(hz, this.lastKey);
  }

  stopTone() { this.speaker.stop(); }

  pause(milliseconds) {
    this.pausing = true;
    this.speaker.advance(milliseconds);
    return new Promise((resolve) => setTimeout(() => {
                         this.pausing = false;
                         resolve();
                       }, milliseconds));
  }

  end(status) {
    this.status = status;
    this.keys.length = 0;
    this.onEnd(status);
  }

  wakeReader() {
    if (this.wake) this.wake();
  }

  take() {
    this.lastKey = this.keys.shift();
    return encode(this.lastKey);
  }
}

function encode(key) { return key.character | (key.scanCode << 8); }
