// The on-screen keys for touch: each button types the PC key its data-key attribute names.

// Takes the keys' container, type(key) for a PC key and keyed() after each key (the sound
// starts there, once the program has taken the key).
export function wireKeypad(element, {type, keyed}) {
  const keyOf = (event) => event.target.closest?.('button[data-key]');
  element.addEventListener('click', (event) => {
    const button = keyOf(event);
    if (button) type({character: Number(button.dataset.key), scanCode: 0});
  });
  element.addEventListener('click', (event) => keyOf(event) && keyed());
}
