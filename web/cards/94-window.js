// The names the board hands to window, each for those who use it; the page's own
// parts reach each other in the folder's scope and read none of them.
/* global api, cardCompare, openDiffModal, state */
Object.assign(window, {
  // The state and the action client: bench/cards reads the snapshot and saves the
  // texts it compares.
  state: state, api: api,
  // The compare dialog and its line diff (bench/cards).
  openDiffModal: openDiffModal, cardCompare: cardCompare,
});
