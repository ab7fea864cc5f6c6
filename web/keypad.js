// The on-screen keys for touch: each button types the PC key its data-key attribute names.

// Takes the keys' container and type(key) for a PC key.
export function wireKeypad(element, {type}) {
  const keyOf = (event) => event.target.closest?.('button[data-key]');
  element.addEventListener('click', (event) => {
    const button = keyOf(event);
    if (button) type({character: Number(button.dataset.key), scanCode: 0});
  });
}
