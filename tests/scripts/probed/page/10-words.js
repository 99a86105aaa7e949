// A word, louder.
function shout(text) {
  return String(text).toUpperCase();
}
