// The post's contents box: folded on narrow screens, it marks the section being read.
(function () {
  const box = document.getElementById('toc');
  if (!box) return;
  const links = Array.prototype.slice.call(box.querySelectorAll('.toc-list a'));
  if (!links.length) return;
  const toggle = document.getElementById('toc-toggle');
  function fold(on) {
    box.classList.toggle('collapsed', on);
    if (toggle) toggle.setAttribute('aria-expanded', on ? 'false' : 'true');
  }
  if (window.matchMedia && window.matchMedia('(max-width:640px)').matches) fold(true);
  if (toggle) toggle.addEventListener('click', function () { fold(!box.classList.contains('collapsed')); });

  const marks = [];
  links.forEach(function (a) {
    let id = null;
    try {
      id = decodeURIComponent((a.getAttribute('href') || '').slice(1));
    } catch {
      // A broken fragment names no heading.
    }
    const h = id && document.getElementById(id);
    if (h) marks.push({ a: a, h: h });
  });
  if (!marks.length) return;

  // The section read is the last heading above a line 90 pixels below the window's top.
  function mark() {
    const line = window.scrollY + 90;
    let on = null;
    for (let i = 0; i < marks.length; i++) {
      if (marks[i].h.getBoundingClientRect().top + window.scrollY <= line) on = marks[i];
      else break;
    }
    marks.forEach(function (m) { m.a.classList.toggle('on', m === on); });
  }
  let queued = false;
  window.addEventListener('scroll', function () {
    if (queued) return;
    queued = true;
    requestAnimationFrame(function () { queued = false; mark(); });
  }, { passive: true });
  window.addEventListener('resize', mark);
  mark();
  // After the jump, the heading flashes.
  marks.forEach(function (m) {
    m.a.addEventListener('click', function () {
      setTimeout(function () {
        m.h.classList.add('toc-hit');
        setTimeout(function () { m.h.classList.remove('toc-hit'); }, 1500);
      }, 260);
    });
  });
  if (location.hash) setTimeout(mark, 120);
})();
