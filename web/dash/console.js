// The export buttons show that an export runs until the console's reply replaces the page.
document.querySelectorAll('form[data-go]').forEach(function (form) {
  form.addEventListener('submit', function () {
    var btn = document.getElementById(form.getAttribute('data-go'));
    if (!btn) return;
    btn.disabled = true;
    btn.textContent = '导出中…';
  });
});
