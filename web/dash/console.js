// The export buttons show that an export runs until the console's reply replaces the page.
document.querySelectorAll('form[data-go]').forEach(function (form) {
  form.addEventListener('submit', function () {
    var btn = document.getElementById(form.getAttribute('data-go'));
    if (!btn) return;
    btn.disabled = true;
    btn.textContent = '导出中…';
  });
});

// An export's result comes after the forms, below the fold on most windows: it is brought
// into view, under the sticky top bar, once it is there.
(function () {
  const result = document.querySelector('.ad-status');
  if (!result) return;
  const bar = document.querySelector('.post-top');
  const under = bar ? bar.getBoundingClientRect().bottom : 0;
  const box = result.getBoundingClientRect();
  if (box.top < under || box.bottom > window.innerHeight) window.scrollBy(0, result.parentNode.getBoundingClientRect().top - under - 12);
})();
