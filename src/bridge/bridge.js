// The page's view of the desktop program: window.corvane and the update-state hook. Runs in the
// top document of every page of the main window before the page's own scripts.
(function () {
  'use strict';

  // A page that already has an object of this name keeps it, and gets nothing else from here.
  if (window.corvane) return;

  var listeners = new Set();
  var ignore = function () {};

  window.__CORVANE_UPDATE_HOOK__ = function (state) {
    // A snapshot, so a callback that subscribes or unsubscribes does not change this round.
    Array.from(listeners).forEach(function (callback) {
      try {
        callback(state);
      } catch (e) {
        // One broken listener must not keep the others from hearing about the update.
      }
    });
  };

  var platformOf = function (name) {
    var p = String(name || '').toLowerCase();
    if (p.indexOf('mac') !== -1) return 'darwin';
    if (p.indexOf('win') !== -1) return 'win32';
    return 'linux';
  };

  // The shell's channel is looked up at each call: it is the shell's to install or withdraw.
  var invoke = function (command, args) {
    var ipc = window.__corvaneIpc;
    if (!ipc || typeof ipc.invoke !== 'function') {
      return Promise.reject(new Error('ponte do app indisponível'));
    }
    return ipc.invoke(command, args);
  };

  window.corvane = {
    desktop: true,
    shell: 'webview',
    platform: platformOf(navigator.platform),
    scheme: '__CORVANE_SCHEME__',
    openExternal: function (url) {
      invoke('open_external', { url: String(url) }).then(undefined, ignore);
    },
    attention: function () {
      invoke('attention', {}).then(undefined, ignore);
    },
    notify: function (title, body) {
      return invoke('notify', {
        title: String(title || 'Corvane'),
        body: String(body || '')
      }).then(undefined, ignore);
    },
    saveFile: function (name, data) {
      return invoke('save_file', { name: String(name), data: String(data) });
    },
    reveal: function (path) {
      invoke('reveal_path', { path: String(path) }).then(undefined, ignore);
    },
    updates: {
      state: function () { return invoke('update_state', {}); },
      check: function () { return invoke('check_updates', {}); },
      install: function () { return invoke('install_update', {}); },
      onChange: function (callback) {
        listeners.add(callback);
        return function () { return listeners.delete(callback); };
      }
    }
  };

  // The resolved address, or null when the text is no URL even relative to this page.
  var resolve = function (href) {
    try {
      return new URL(String(href), window.location.href);
    } catch (e) {
      return null;
    }
  };

  // Addresses with an opaque origin (mailto:, tel:, data:) belong to no site, not even to a page
  // whose own origin is opaque.
  var sameSite = function (url) {
    if (url === null) return true;
    return url.origin !== 'null' && url.origin === window.location.origin;
  };

  // The person's latest action on this page (a press of a pointer button or a key, which only
  // the person's input makes trusted), and the one that last sent an address to the browser.
  // Like the engine's own rule for pop-ups, an address leaves only in answer to an action, and
  // one action sends at most one: a page cannot flood the browser with tabs.
  var now = performance.now.bind(performance);
  var actions = 0;
  var actedAt = -Infinity;
  var usedAction = 0;
  var acted = function (event) {
    if (!event.isTrusted) return;
    actions += 1;
    actedAt = now();
  };
  window.addEventListener('pointerdown', acted, true);
  window.addEventListener('keydown', acted, true);
  // The engine's own span for a page to use the person's action.
  var actionLifetime = 5000;

  var pageOpen = window.open;
  window.open = function (href) {
    if (href) {
      var url = resolve(href);
      if (!sameSite(url)) {
        if (actions !== usedAction && now() - actedAt <= actionLifetime) {
          usedAction = actions;
          window.corvane.openExternal(url.href);
        }
        return null;
      }
    }
    return pageOpen.apply(window, arguments);
  };

  // Capture phase, so links of other sites go to the system browser whatever the page's own
  // handlers do later; the event itself still reaches them.
  document.addEventListener('click', function (event) {
    var target = event.target;
    var anchor = target instanceof Element ? target.closest('a[href]') : null;
    if (!anchor || event.defaultPrevented) return;
    var href = anchor.getAttribute('href');
    if (!href || href.charAt(0) === '#' || href.indexOf('javascript:') === 0) return;
    var url = resolve(href);
    // A link that saves a file the page made (an export) is a download, which the program
    // judges, not a way out of the site.
    if (url !== null && url.protocol === 'data:' && anchor.hasAttribute('download')) return;
    var same = sameSite(url);
    if (anchor.getAttribute('target') !== '_blank' && same) return;
    event.preventDefault();
    if (!same) {
      window.corvane.openExternal(url.href);
    } else if (url !== null) {
      // The program has one window: a link meant for a new one opens in this one.
      window.location.assign(url.href);
    }
  }, true);
})();
