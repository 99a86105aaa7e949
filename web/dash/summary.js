// Activity timeline: colours by theme, and the kind and day filters, all in the browser.
/* global bindThemeButton, localStore */
(function () {
  const FILTER_KEY = 'summary.filter';

  const labels = Object.create(null);  // kind to label; no inherited keys
  document.querySelectorAll('#stats .stat[data-kind]').forEach((card) => {
    labels[card.dataset.kind] = card.querySelector('.k').textContent;
  });

  // @kit storage theme

  // A storage that refuses keeps the filter for this page only.
  const { get: load, set: store } = localStore('');

  function paintColors(theme) {
    const light = theme === 'light';
    document.querySelectorAll('[data-colors]').forEach((node) => {
      const [dark, lite] = node.dataset.colors.split('|');
      node.style.color = light ? lite : dark;
    });
  }
  bindThemeButton(localStore(''), 'summary.theme', paintColors);

  // ---- filters ----
  const state = { kinds: new Set(), day: '' };
  try {
    const saved = JSON.parse(load(FILTER_KEY) || '[]');
    if (Array.isArray(saved)) saved.forEach((k) => { if (k in labels) state.kinds.add(k); });
  } catch (e) { /* a broken saved filter starts empty */ }

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function renderFilterBar(count) {
    const bar = document.getElementById('filterbar');
    bar.textContent = '';
    const kinds = [...state.kinds];
    if (!state.day && kinds.length === 0) {
      bar.textContent = '点上方任一类型卡片即可筛选（可多选）';
      return;
    }
    if (state.day) {
      bar.append('只看 ', el('b', '', state.day), ' ');
      bar.append(el('button', 'clear clrd', '✕ 只看全部日子'), ' · ');
    }
    if (kinds.length) bar.append('正在筛选：', el('b', '', kinds.map((k) => labels[k]).join('、')), ' · ');
    bar.append('共 ' + count + ' 条 ');
    if (kinds.length) bar.append(el('button', 'clear', '清除类型筛选'));
  }

  function apply() {
    const active = state.kinds.size > 0;
    let total = 0;
    document.querySelectorAll('.day').forEach((day) => {
      let visible = 0;
      day.querySelectorAll('.ev').forEach((ev) => {
        const show = !active || state.kinds.has(ev.dataset.kind);
        ev.hidden = !show;
        if (show) visible++;
      });
      const otherDay = state.day && day.dataset.day !== state.day;
      day.hidden = visible === 0 || otherDay;
      day.querySelector('.day-n').textContent = visible + ' 条';
      if (!otherDay) total += visible;
    });
    document.querySelectorAll('#stats .stat[data-kind]').forEach((card) => {
      card.classList.toggle('on', state.kinds.has(card.dataset.kind));
    });
    const foot = document.getElementById('foot-n');
    if (foot) foot.textContent = total;
    renderFilterBar(total);
    store(FILTER_KEY, JSON.stringify([...state.kinds]));
  }

  document.getElementById('stats').addEventListener('click', (e) => {
    const card = e.target.closest('.stat[data-kind]');
    if (!card) return;
    const kind = card.dataset.kind;
    if (state.kinds.has(kind)) state.kinds.delete(kind);
    else state.kinds.add(kind);
    apply();
  });

  document.querySelectorAll('.ev .tagx').forEach((tag) => {
    tag.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      const kind = tag.dataset.filter;
      const only = state.kinds.size === 1 && state.kinds.has(kind);
      state.kinds = only ? new Set() : new Set([kind]);
      apply();
    });
  });

  document.getElementById('filterbar').addEventListener('click', (e) => {
    if (e.target.closest('.clrd')) {
      selectDay('');
    } else if (e.target.closest('.clear')) {
      state.kinds.clear();
      apply();
    }
  });

  function selectDay(date) {
    state.day = date;
    document.querySelectorAll('#cal-g .cal-d.sel').forEach((c) => c.classList.remove('sel'));
    if (date) {
      const cell = document.querySelector('#cal-g .cal-d[data-date="' + date + '"]');
      if (cell) cell.classList.add('sel');
    }
    apply();
    if (!date) return;
    const block = document.querySelector('.day[data-day="' + date + '"]');
    if (block) block.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }

  document.getElementById('cal-g').addEventListener('click', (e) => {
    const cell = e.target.closest('.cal-d[data-date]');
    if (!cell) return;
    selectDay(state.day === cell.dataset.date ? '' : cell.dataset.date);
  });

  document.querySelectorAll('.gp-row[data-href]').forEach((row) => {
    row.addEventListener('click', () => { location.href = row.dataset.href; });
  });

  apply();
})();
