// A box that shows a short text (class "show") and hides again `ms` after the latest
// call. Returns the function that shows a text in the box with that id.
function flasher(id, ms) {
  let timer = null;
  return function (text) {
    const box = document.getElementById(id);
    box.textContent = text;
    box.classList.add('show');
    clearTimeout(timer);
    timer = setTimeout(function () { box.classList.remove('show'); }, ms);
  };
}

if (typeof module === 'object' && module && module.exports) module.exports = { flasher };
