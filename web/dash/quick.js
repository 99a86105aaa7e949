// Fills the form from the fragment the bookmarklet wrote, then drops the fragment.
(function () {
  var raw = location.hash.slice(1);
  if (!raw) return;
  var params = new URLSearchParams(raw);
  var form = document.getElementById('qf');
  ['title', 'text', 'url'].forEach(function (name) {
    if (params.has(name)) form.elements[name].value = params.get(name);
  });
  if (params.has('url')) document.getElementById('src').textContent = '来自网页：' + params.get('url');
  history.replaceState(null, '', location.pathname + location.search);
})();
