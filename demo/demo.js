// The demo web app: shows what the desktop bridge offers and lets each member be tried.
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var bridge = window.corvane;
  var lastPath = null;

  var log = function (text, kind) {
    var item = document.createElement('li');
    item.textContent = new Date().toLocaleTimeString('pt-BR') + '  ' + text;
    if (kind) item.className = kind;
    $('log').prepend(item);
  };

  // File contents travel as Base64 of their UTF-8 bytes.
  var toBase64 = function (text) {
    var bytes = new TextEncoder().encode(text);
    var binary = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  };

  if (!bridge) {
    $('where').textContent = 'no navegador (sem a ponte do app)';
    document.querySelectorAll('button').forEach(function (b) { b.disabled = true; });
    return;
  }
  $('where').textContent = 'no app desktop';
  $('where').classList.add('on');
  $('desktop').textContent = String(bridge.desktop);
  $('shell').textContent = bridge.shell;
  $('platform').textContent = bridge.platform;
  $('scheme').textContent = bridge.scheme;

  $('open-external').addEventListener('click', function () {
    bridge.openExternal($('link').value);
    log('openExternal(' + JSON.stringify($('link').value) + ')');
  });

  $('attention').addEventListener('click', function () {
    log('pedindo atenção em 3 s…');
    setTimeout(function () { bridge.attention(); log('attention()'); }, 3000);
  });

  $('notify').addEventListener('click', function () {
    bridge.notify($('note-title').value, $('note-body').value).then(function () {
      log('notify: enviada', 'ok');
    });
  });

  $('save-file').addEventListener('click', function () {
    bridge.saveFile($('file-name').value, toBase64($('file-text').value)).then(function (path) {
      if (path === null) {
        log('saveFile: cancelado');
        return;
      }
      lastPath = path;
      $('reveal').disabled = false;
      log('saveFile: salvo em ' + path, 'ok');
    }, function (error) {
      log('saveFile falhou: ' + error, 'bad');
    });
  });

  $('reveal').addEventListener('click', function () {
    if (lastPath) {
      bridge.reveal(lastPath);
      log('reveal(' + JSON.stringify(lastPath) + ')');
    }
  });

  bridge.updates.onChange(function (state) {
    log('estado da atualização: ' + state.status);
  });
})();
