// The demo's update panel: follows the desktop program's update state live and offers a check
// and the install of a downloaded update.
(function () {
  'use strict';
  var panel = document.getElementById('updates-panel');
  if (!panel) return;
  var bridge = window.corvane;

  var STATUS_TEXT = {
    idle: 'aguardando a primeira verificação',
    checking: 'verificando…',
    'up-to-date': 'atualizado',
    downloading: 'baixando…',
    downloaded: 'pronta para instalar',
    error: 'erro'
  };

  var el = function (tag, attrs, text) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    if (text !== undefined) node.textContent = text;
    return node;
  };

  if (!bridge || !bridge.updates) {
    panel.appendChild(el('p', { class: 'hint' }, 'Disponível apenas no app desktop.'));
    return;
  }

  var fields = el('dl');
  var value = function (label, id) {
    fields.appendChild(el('dt', {}, label));
    var dd = el('dd', { id: id }, '—');
    fields.appendChild(dd);
    return dd;
  };
  var status = value('estado', 'update-status');
  var version = value('versão', 'update-version');
  var latest = value('mais recente', 'update-latest');
  var checked = value('verificado', 'update-checked');
  var error = value('erro', 'update-error');
  // Messages of the network or the system can be long unbroken addresses.
  error.style.overflowWrap = 'anywhere';

  var bar = el('progress', { id: 'update-progress', max: '100', value: '0' });
  bar.style.width = '100%';
  var percent = el('span', { id: 'update-percent', class: 'hint' }, '');

  var check = el('button', { id: 'check-updates' }, 'Procurar atualizações');
  var install = el('button', { id: 'install-update', disabled: '' }, 'Instalar e reiniciar');
  var buttons = el('div', { class: 'row' });
  buttons.appendChild(check);
  buttons.appendChild(install);

  var progressRow = el('div', { class: 'row' });
  progressRow.appendChild(bar);
  progressRow.appendChild(percent);

  panel.appendChild(fields);
  panel.appendChild(progressRow);
  panel.appendChild(buttons);

  var checking = false;

  var show = function (s) {
    if (!s || typeof s !== 'object') return;
    status.textContent = STATUS_TEXT[s.status] || s.status || '—';
    status.dataset.status = s.status || '';
    version.textContent = s.version || '—';
    latest.textContent = s.latest === null ? '—' : s.latest;
    checked.textContent = typeof s.checkedAt === 'number'
      ? new Date(s.checkedAt).toLocaleString('pt-BR') : '—';
    error.textContent = s.error === null ? '—' : s.error;
    error.className = s.error === null ? '' : 'bad';
    var p = typeof s.progress === 'number' ? s.progress : 0;
    bar.value = p;
    percent.textContent = typeof s.progress === 'number' ? p + '%' : '';
    // Only a pending package can be installed; a check is already going while one runs.
    install.disabled = s.status !== 'downloaded';
    check.disabled = checking || s.status === 'checking' || s.status === 'downloading';
  };

  bridge.updates.onChange(show);
  bridge.updates.state().then(show, function (message) {
    error.textContent = String(message);
  });

  check.addEventListener('click', function () {
    checking = true;
    check.disabled = true;
    bridge.updates.check().then(function (s) {
      checking = false;
      show(s);
    }, function (message) {
      checking = false;
      check.disabled = false;
      error.textContent = String(message);
    });
  });

  install.addEventListener('click', function () {
    install.disabled = true;
    // On success the program restarts and this page goes with it; a reply means a failure.
    bridge.updates.install().then(show, function (message) {
      error.textContent = String(message);
    });
  });
})();
