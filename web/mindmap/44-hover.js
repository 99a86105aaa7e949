// Hovering a node fades every branch but its own.
/* global state */

function focusBranch(c) {
  if (c === state.BFOCUS) return;
  const byC = state.drawnByC;
  const fade = (list, on) => {
    for (const x of list || []) x.classList.toggle('bfade', on);
  };
  if (state.BFOCUS === null) {
    for (const [k, list] of byC) if (k !== c) fade(list, true);
    fade(state.uncoloured, true);
  } else {
    fade(byC.get(state.BFOCUS), true);
    fade(byC.get(c), false);
  }
  state.BFOCUS = c;
}

function unfocusBranch() {
  if (state.BFOCUS === null) return;
  for (const list of state.drawnByC.values()) for (const x of list) x.classList.toggle('bfade', false);
  for (const x of state.uncoloured) x.classList.toggle('bfade', false);
  state.BFOCUS = null;
}
