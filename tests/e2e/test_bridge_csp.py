"""The bridge under the Content-Security-Policy that production sites send: every command
and the Badging API work, update state still reaches the page, and the site's own violation
reports never mention the channel. The policies forbid inline scripts and requests, so the
page's script is a file of its own and it reports through an image address."""

import json

import pytest

from corvane_e2e import wait_until

# Each policy also forbids something that the page then does on purpose, so a report is sure
# to arrive after any report the channel could have caused. Reports go to the same address
# through either of the two ways a policy names it.
REPORT_URI = "report-uri /csp-report"
REPORT_TO = "report-to csp"
POLICIES = {
    "default-src": ("default-src 'self'", REPORT_URI, "image"),
    "connect-src": ("connect-src 'none'", REPORT_TO, "fetch"),
    "sandbox": ("sandbox allow-scripts; img-src 'self'", REPORT_URI, "image"),
}

PROBE = r"""
(async function () {
  var states = [];
  window.corvane.updates.onChange(function (s) { states.push(s.status); });
  var settle = function (p) {
    return Promise.resolve(p).then(function (v) { return {ok: v === undefined ? '<undefined>' : v}; },
                                   function (e) { return {error: e instanceof Error ? e.message : e}; });
  };
  var ipc = window.__corvaneIpc;
  var out = {
    origin: self.origin,
    attention: await settle(ipc.invoke('attention', {})),
    notify: await settle(window.corvane.notify('Título', POLICY)),
    open_external: await settle(ipc.invoke('open_external', {url: 'https://example.org/' + POLICY})),
    reveal_path: await settle(ipc.invoke('reveal_path', {path: '/no/such/path'})),
    save_file: await settle(window.corvane.saveFile('a.txt', '@')),
    update_state: await settle(window.corvane.updates.state()),
    check_updates: await settle(window.corvane.updates.check()),
    install_update: await settle(window.corvane.updates.install()),
    badge: await settle(navigator.setAppBadge(2))
  };
  out.states = states;
  new Image().src = '/__result?d=' + encodeURIComponent(JSON.stringify(out));
  // The deliberate violation, after every call has been answered.
  if (VIOLATION === 'image') {
    new Image().src = 'http://localhost:5174/forbidden.png';
  } else {
    fetch('/forbidden').catch(function () {});
  }
})();
"""


@pytest.mark.parametrize("policy", sorted(POLICIES))
def test_every_command_works_under_the_sites_policy_and_nothing_of_it_is_reported(
        desktop, web, policy):
    notes = desktop.notifications()
    dock = desktop.dock()
    header, reporting, violation = POLICIES[policy]
    web.route("/csp-report", lambda request: None)
    web.route("/__result", lambda request: None)
    script = PROBE.replace("POLICY", json.dumps(policy)).replace("VIOLATION", json.dumps(violation))
    web.page("/probe.js", script, content_type="text/javascript")
    web.page("/", "<!doctype html><meta charset='utf-8'><title>csp</title>"
                  "<script src='/probe.js'></script>",
             headers={"Content-Security-Policy": f"{header}; {reporting}",
                      "Reporting-Endpoints": 'csp="/csp-report"'})
    desktop.launch()

    result = json.loads(web.wait_request("/__result", timeout=90).param("d"))
    if policy == "sandbox":
        assert result["origin"] == "null"  # the page really is sandboxed
    assert result["update_state"]["ok"]["version"] == "0.3.1"
    for command in ("attention", "notify", "open_external", "reveal_path"):
        assert result[command] == {"ok": None}, (command, result[command])
    assert result["save_file"] == {"error": "Invalid symbol 64, offset 0."}
    assert result["check_updates"]["ok"]["status"] == "error"
    assert "Command install_update not allowed by ACL" not in json.dumps(result["install_update"])
    # The Badging API rides on the same channel.
    assert result["badge"] == {"ok": "<undefined>"}
    assert dock.wait_call("Update")["args"][1]["count"] == 2
    # The update run told the page of its steps through the update-state hook.
    assert result["states"][:1] == ["checking"] and "error" in result["states"]
    assert notes.wait_call("Notify", lambda args: args[4] == policy)
    desktop.opener.wait_url(f"https://example.org/{policy}")

    def reports():
        return [r.body.decode("utf-8", "replace") for r in web.requests_to("/csp-report")]

    wait_until(lambda: any("forbidden" in r for r in reports()), 30,
               message=lambda: f"no report of the deliberate violation: {reports()!r}")
    for report in reports():
        assert "forbidden" in report and "corvane" not in report.lower(), report
