"""The desktop's proxy, set only in its settings (no proxy variable): the page, the sign-in
exchange and the update check all take it, and its exception list holds for each of them."""

import json

from corvane_e2e import html

API_HOST = "api.corvane.invalid"  # resolves nowhere: only the proxy can answer for it
REDEEM = "/api/desktop/redeem"

SIGNED_IN = html(script="""report({page: 'signed-in'});
  window.corvane.updates.check().then(s => report({event: 'check', state: s}),
                                      e => report({event: 'check', rejected: String(e)}));""")


def test_page_sign_in_and_update_check_go_through_the_desktop_proxy(desktop, web, http_proxy):
    http_proxy.answer(API_HOST, lambda method, url: (
        200, json.dumps({"url": web.url_for("/signed-in")}), "application/json"))
    web.page("/", html(script="report({page: 'start'})"))
    web.page("/signed-in", SIGNED_IN)
    desktop.set_proxy("127.0.0.1", http_proxy.port)
    app = desktop.launch("corvane://login?code=abc", env={"CORVANE_API_URL": f"http://{API_HOST}"})

    redeem = http_proxy.wait_request(lambda r: API_HOST in r.target)
    assert (redeem.method, redeem.target) == ("GET", f"http://{API_HOST}{REDEEM}?code=abc")
    web.wait_report({"page": "signed-in"})
    http_proxy.wait_request(lambda r: (r.method, r.target) == ("GET", web.url_for("/signed-in")))
    # The release server is reached through a tunnel, which this proxy refuses.
    tunnel = http_proxy.wait_request(lambda r: r.method == "CONNECT")
    assert tunnel.target.endswith(":443")
    state = web.wait_report({"event": "check"})["state"]
    assert state["status"] == "error" and state["error"]
    assert app.running


def test_hosts_on_the_exception_list_are_reached_directly(desktop, web, http_proxy, make_server):
    api = make_server()
    api.route(REDEEM, lambda request: {"url": web.url_for("/signed-in")})
    web.page("/", html(script="report({page: 'start'})"))
    web.page("/signed-in", SIGNED_IN)
    desktop.set_proxy("127.0.0.1", http_proxy.port, ignore_hosts=["localhost"])
    desktop.launch("corvane://login?code=abc", env={"CORVANE_API_URL": api.url})

    assert api.wait_request(REDEEM).raw_path == f"{REDEEM}?code=abc"
    web.wait_report({"page": "signed-in"})
    # The release server is not on the list: its check still asks the proxy.
    http_proxy.wait_request(lambda r: r.method == "CONNECT")
    web.wait_report({"event": "check"})
    assert not any("localhost" in r.target for r in http_proxy.requests)
