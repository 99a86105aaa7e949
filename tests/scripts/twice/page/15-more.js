// Another word, under the same name.
function shout(text) {
  return String(text) + "!";
}
