// The comment form "cf" of the public post page and the public square: the fields are
// checked, the comment is sent, and the tip "cf-tip" says how it went.

// The form's submit handler. send({ name, email, content }) sends the comment and
// throws the failure to show; a failure keeps the text for another try.
function commentSubmitter(send) {
  function setTip(text, cls) {
    const tip = document.getElementById('cf-tip');
    tip.textContent = text;
    tip.className = cls ? 'cf-tip ' + cls : 'cf-tip';
  }
  return async function (event) {
    event.preventDefault();
    const name = document.getElementById('cf-name').value.trim();
    const email = document.getElementById('cf-email').value.trim();
    const bodyField = document.getElementById('cf-body');
    const content = bodyField.value.trim();
    if (!name) return setTip('请填写昵称', 'err');
    if (Array.from(content).length < 2) return setTip('留言至少 2 个字', 'err');
    const button = document.getElementById('cf-submit');
    button.disabled = true;
    setTip('提交中…', '');
    try {
      await send({ name: name, email: email, content: content });
      bodyField.value = '';
      setTip('已提交，等待作者审核后公开', 'ok');
    } catch (err) {
      setTip((err && err.message) || '提交失败', 'err');
    } finally {
      button.disabled = false;
    }
  };
}

if (typeof module === 'object' && module && module.exports) module.exports = { commentSubmitter };
