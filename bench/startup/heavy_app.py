"""A large single-page app of our own, served locally, for the start-up benchmark's heavy case.

It stands in for an editor-like web app (the kind that holds hundreds of megabytes after a
while): a JavaScript bundle of several megabytes of generated modules, a stylesheet of a few
hundred kilobytes, a file tree, tabs, an editor pane of highlighted lines with a blinking
caret, and a status bar whose clock ticks every second. Once loaded, the page walks its own
journey for the given number of seconds (opening files, typing, scrolling, switching tabs),
timing each step until the frame that shows it, then reports `journey-done` (with the median
and 95th percentile of those step times) and idles as such an app does: the caret blinks, the clock ticks.
The page's `rest` query parameter (`caret`, `clock`, `none`; both by default) keeps only one of
the two, or neither, once the journey is done, to tell what each costs at rest.
"""

import random

MODULES = 4000
TREE_FILES = 1500


def _module(rng, index):
    words = ["alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa", "theta", "lambda"]
    table = ", ".join(f"'{rng.choice(words)}{rng.randrange(10000)}'" for _ in range(60))
    return f"""
modules[{index}] = (function () {{
  const names = [{table}];
  class Model{index} {{
    constructor(seed) {{ this.seed = seed; this.items = names.map((n, k) => ({{n, k: k * seed}})); }}
    score(text) {{ let s = {index}; for (let k = 0; k < text.length; ++k) s = (s * 31 + text.charCodeAt(k)) | 0; return s; }}
    render(line) {{ return names[(line + this.seed) % names.length] + '_' + this.score(String(line)); }}
  }}
  return {{ Model: Model{index}, names, tokenize: (line) => line.split(/(\\W+)/) }};
}})();
"""


def bundle(seed=7):
    rng = random.Random(seed)
    parts = ["'use strict';\nconst modules = [];\n"]
    parts += [_module(rng, i) for i in range(MODULES)]
    parts.append(RUNTIME.replace("TREE_FILES", str(TREE_FILES)))
    return "".join(parts).encode()


def stylesheet():
    rules = [f".t{i} {{ color: #{(i * 2654435761) % 0xFFFFFF:06x}; padding-left: {i % 40}px; }}"
             for i in range(6000)]
    return (BASE_CSS + "\n".join(rules)).encode()


def page(journey_seconds):
    return f"""<!doctype html><html><head><meta charset="utf-8"><title>heavy</title>
<link rel="stylesheet" href="/heavy/app.css"></head>
<body><div id="app"></div>
<script>window.JOURNEY_SECONDS = {journey_seconds};</script>
<script src="/heavy/app.js"></script></body></html>""".encode()


BASE_CSS = """
body { margin: 0; font: 13px monospace; background: #1e1e1e; color: #ddd; }
#app { display: grid; grid-template-columns: 260px 1fr; grid-template-rows: 30px 1fr 22px;
       height: 100vh; }
.tabs { grid-column: 2; display: flex; background: #252526; overflow: hidden; }
.tab { padding: 6px 12px; border-right: 1px solid #111; white-space: nowrap; }
.tab.on { background: #1e1e1e; }
.tree { grid-row: 1 / 3; overflow: auto; background: #252526; }
.tree div { padding: 1px 8px; white-space: nowrap; }
.editor { overflow: auto; position: relative; }
.line { white-space: pre; height: 18px; }
.caret { display: inline-block; width: 2px; height: 16px; background: #fff;
         animation: blink 1s steps(1) infinite; vertical-align: middle; }
@keyframes blink { 50% { visibility: hidden; } }
.status { grid-column: 1 / 3; background: #007acc; color: #fff; padding: 3px 8px; }
"""

RUNTIME = r"""
const app = document.getElementById('app');
const report = (data) => fetch('/__report', {method: 'POST', body: JSON.stringify(data),
                                             keepalive: true, headers: {'Content-Type': 'text/plain'}});
const state = {open: [], active: 0, files: new Map(), typed: 0};
const models = modules.map((m, k) => new m.Model(k + 1));

function fileText(name) {
  if (!state.files.has(name)) {
    const m = models[name.length * 7 % models.length];
    state.files.set(name, Array.from({length: 1200}, (_, l) => `  const ${m.render(l)} = ${l} * ${name.length}; // ${m.render(l + 1)}`));
  }
  return state.files.get(name);
}

const tree = document.createElement('div'); tree.className = 'tree';
const tabs = document.createElement('div'); tabs.className = 'tabs';
const editor = document.createElement('div'); editor.className = 'editor';
const status = document.createElement('div'); status.className = 'status';
app.append(tabs, tree, editor, status);
const names = Array.from({length: TREE_FILES}, (_, k) => `src/part${k % 40}/file${k}.ts`);
tree.append(...names.map((n, k) => { const d = document.createElement('div'); d.className = 't' + (k % 6000); d.textContent = n; return d; }));

function render() {
  tabs.replaceChildren(...state.open.map((n, k) => { const t = document.createElement('div'); t.className = 'tab' + (k === state.active ? ' on' : ''); t.textContent = n.split('/').pop(); return t; }));
  const name = state.open[state.active];
  const lines = name ? fileText(name) : [];
  const top = Math.floor(editor.scrollTop / 18);
  const rows = lines.slice(0, 400).map((text, l) => {
    const row = document.createElement('div'); row.className = 'line';
    for (const token of modules[0].tokenize(text)) { const s = document.createElement('span'); s.className = 't' + (token.length * 131 % 6000); s.textContent = token; row.append(s); }
    if (l === top + 3) { const c = document.createElement('span'); c.className = 'caret'; row.append(c); }
    return row;
  });
  editor.replaceChildren(...rows);
}

function tick() { status.textContent = `${state.open.length} files open, ${state.typed} keys, ${new Date().toLocaleTimeString()}`; }
const clock = setInterval(tick, 1000);
// What keeps repainting once the journey is done: the caret's blink and the clock, or fewer.
const rest = new URLSearchParams(location.search).get('rest') || 'caret,clock';
function settle() {
  if (!rest.includes('clock')) clearInterval(clock);
  if (!rest.includes('caret')) for (const c of document.querySelectorAll('.caret')) c.remove();
}

function open(name) { if (!state.open.includes(name)) state.open.push(name); if (state.open.length > 12) state.open.shift(); state.active = state.open.indexOf(name); render(); }
open(names[0]); tick();

window.addEventListener('load', () => {
  report({event: 'load', timeOrigin: performance.timeOrigin, now: performance.now()});
  const end = performance.now() + window.JOURNEY_SECONDS * 1000;
  let step = 0;
  // How long each step takes until its result is on the screen: from the step's start to the
  // first animation frame after it (script, style, layout and the paint that frame asks for).
  const times = [];
  const quantile = (q) => { const s = times.slice().sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : 0; };
  const walk = () => {
    if (performance.now() >= end) {
      render();
      settle();
      report({event: 'journey-done', steps: step, step_ms: quantile(0.5), step_p95_ms: quantile(0.95)});
      return;
    }
    ++step;
    const started = performance.now();
    const name = names[(step * 37) % names.length];
    switch (step % 4) {
      case 0: open(name); break;
      case 1: { const lines = fileText(state.open[state.active]); for (let k = 0; k < 20; ++k) lines[k] += 'x'; state.typed += 20; render(); break; }
      case 2: editor.scrollTop = (step * 180) % 18000; break;
      case 3: state.active = step % state.open.length; render(); break;
    }
    requestAnimationFrame(() => { times.push(performance.now() - started); setTimeout(walk, 50); });
  };
  walk();
});
"""
