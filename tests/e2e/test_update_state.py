"""The update state record as the page reads it right after start: the running version, "idle",
and the seven keys in their fixed order."""

from corvane_e2e import html

IDLE = ('{"version":"0.3.1","status":"idle","latest":null,"progress":null,"error":null,'
        '"downloadUrl":null,"checkedAt":null}')


def test_update_state_before_the_first_run(desktop, web):
    web.page("/", html(script="""
      window.corvane.updates.state().then(function (s) { report({state: JSON.stringify(s)}); },
                                          function (e) { report({error: String(e)}); });
    """))
    desktop.launch()
    assert web.wait_report(lambda r: "state" in r or "error" in r)["state"] == IDLE
