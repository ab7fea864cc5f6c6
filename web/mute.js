// The Mute button: the sound off or on, shown by the button's pressed state and remembered
// across visits in the one setting the page stores.
const kStoredKey = 'percent-muted';

function storedMuted() {
  try {
    return localStorage.getItem(kStoredKey) === '1';
  } catch {
    return false;  // storage refused (a privacy setting): the sound starts on
  }
}

function storeMuted(muted) {
  try {
    if (muted) {
      localStorage.setItem(kStoredKey, '1');
    } else {
      localStorage.removeItem(kStoredKey);
    }
  } catch {
    // Storage refused: the choice lasts for this visit.
  }
}

// Sets the speaker from the stored choice and makes the button toggle it; afterToggle(event)
// runs after each press.
export function wireMute(button, speaker, afterToggle) {
  const show = () => {
    button.setAttribute('aria-pressed', String(speaker.muted));
    button.textContent = speaker.muted ? 'Unmute' : 'Mute';
  };
  speaker.setMuted(storedMuted());
  show();
  button.addEventListener('click', (event) => {
    speaker.setMuted(!speaker.muted);
    speaker.unlock();
    storeMuted(speaker.muted);
    show();
    afterToggle(event);
  });
}
