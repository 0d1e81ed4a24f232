"""Drives script in a page of the real program from the test: the page long-polls the test
server for code, runs it (awaiting promises) and reports the outcome, so a test can call the
bridge step by step and react to what the desktop did in between."""

import itertools
import json
import queue

from .wait import WaitTimeout
from .web import REPORT_SCRIPT, html

# For pages that are not built with html(): defines report() as html() does.
REPORT_SCRIPT_TAG = f"<script>{REPORT_SCRIPT}</script>"

# The page asks for work at /__next and reports each outcome with report(). A value that JSON
# cannot carry is reported by its type only; `undefined` is told apart from null.
DRIVER_SCRIPT = r"""
(function () {
  var describe = function (value) {
    if (value === undefined) return {type: 'undefined'};
    try { return {type: typeof value, value: JSON.parse(JSON.stringify(value))}; }
    catch (e) { return {type: typeof value}; }
  };
  var loop = async function () {
    for (;;) {
      var answer;
      try {
        answer = await fetch('/__next', {cache: 'no-store'});
      } catch (e) {
        await new Promise(function (ok) { setTimeout(ok, 100); });
        continue;
      }
      if (answer.status !== 200) continue;
      var job = await answer.json();
      var out = {event: '__result', job: job.id};
      try {
        var result = describe(await (0, eval)(job.code));
        out.ok = true;
        out.type = result.type;
        out.value = result.value;
      } catch (error) {
        out.ok = false;
        out.error = error instanceof Error ? {name: error.name, message: error.message}
                                           : describe(error).value;
      }
      await report(out);
    }
  };
  loop();
})();
"""


class PageError(AssertionError):
    """The page's code threw or its promise rejected; `error` holds what it threw: the
    value itself, or {"name", "message"} for an Error object."""

    def __init__(self, error):
        super().__init__(f"page code failed: {error!r}")
        self.error = error


class Page:
    """The test's handle on whatever page of `web` runs DRIVER_SCRIPT."""

    _ids = itertools.count(1)

    def __init__(self, web):
        self.web = web
        self._jobs = queue.Queue()
        web.route("/__next", self._next)

    def _next(self, request):
        try:
            job = self._jobs.get(timeout=2)
        except queue.Empty:
            return None  # 204: the page asks again
        return job

    def html(self, body="", script="", head=""):
        """A page that runs `script` and then takes orders from the test."""
        return html(body, script + "\n" + DRIVER_SCRIPT, head)

    def outcome(self, code, timeout=20.0):
        """Run `code` (an expression; a promise is awaited) and return the report."""
        job = next(self._ids)
        self._jobs.put({"id": job, "code": code})
        try:
            return self.web.wait_report({"event": "__result", "job": job}, timeout=timeout)
        except WaitTimeout:
            raise WaitTimeout(f"no outcome of {code!r} within {timeout:g} s") from None

    def eval(self, code, timeout=20.0):
        """The value of `code`, or PageError with what it threw. `undefined` reads as the
        string "<undefined>" so that it differs from null (None)."""
        out = self.outcome(code, timeout)
        if not out["ok"]:
            raise PageError(out.get("error"))
        if out["type"] == "undefined":
            return "<undefined>"
        return out.get("value")

    def rejection(self, code, timeout=20.0):
        """What `code` threw or rejected with; fails the test when it succeeded."""
        out = self.outcome(code, timeout)
        assert not out["ok"], f"{code!r} succeeded with {out.get('value')!r}"
        return out.get("error")


def launch(desktop, web):
    """The program on a driven page of `web`, once that page runs; the page's `app` is it."""
    driver = Page(web)
    web.page("/", driver.html())
    driver.app = desktop.launch()
    driver.eval("1")
    return driver


def js(value):
    """A Python value as a JavaScript literal."""
    return json.dumps(value)
