// The login and install page: its three account forms, the links between them, the
// sending, and why the user is here when a page's session ended under it. CSRF and NEXT
// come from the page; the forms call submitAuth.
/* global ACTION_PRESETS, actionClient, CSRF, localStore, NEXT, sessionEndNote, sessionEndText */
// @kit api storage drafts

function showErr(msg) {
  const box = document.getElementById('err');
  box.textContent = msg;
  box.classList.add('show');
}
function switchForm(id) {
  document.querySelectorAll('.form-wrap').forEach(function (w) { w.classList.toggle('active', w.id === id); });
  document.getElementById('err').classList.remove('show');
}
[['go-register', 'form-register'], ['go-login', 'form-login']].forEach(function (pair) {
  const link = document.getElementById(pair[0]);
  if (link) link.addEventListener('click', function (ev) { ev.preventDefault(); switchForm(pair[1]); });
});

// A reason in the address (`e`) is shown already and stays.
const endedText = sessionEndText(sessionEndNote(localStore('')).take());
if (endedText && !document.getElementById('err').classList.contains('show')) showErr(endedText);

const authPost = actionClient(ACTION_PRESETS.login({ token: function () { return CSRF; } }));

async function submitAuth(event, action) {
  event.preventDefault();
  const form = event.target;
  const btn = form.querySelector('.btn');
  btn.disabled = true;
  try {
    await authPost(action, { username: form.elements.username.value, password: form.elements.password.value });
  } catch (err) {
    showErr(err.message);
    btn.disabled = false;
    return;
  }
  location.href = NEXT || 'index.php';
}
