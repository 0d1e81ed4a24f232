"""Sign-in links end to end: the real program redeems the link's code with a local API
server, then loads the answered page in its window or shows the failure in a native
dialog, read back through the accessibility tree."""

import json
import socket
import time

import pytest

from corvane_e2e import Response, html, wait_until

PREFIX = "Não consegui entrar com o código: "
REDEEM = "/api/desktop/redeem"


@pytest.fixture
def api(make_server):
    return make_server()


@pytest.fixture
def site(web):
    web.page("/", html(script="report({page: 'start'})", title="start"))
    for name in ("signed-in", "one", "two"):
        web.page(f"/{name}", html(script=f"report({{page: '{name}', href: location.href}})",
                                  title=name))
    return web


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dialog_text(desktop, app):
    return desktop.wait_text(app, lambda t: t.startswith(PREFIX), timeout=30)


def test_first_launch_link_redeems_after_the_window_exists_and_loads_the_answer(desktop, site, api):
    app = None
    seen = {}

    def redeem(request):
        # The window is there before the request goes out.
        seen["windows"] = wait_until(lambda: app.windows() or None, 5)
        return {"url": site.url_for("/signed-in?from=api")}

    api.route(REDEEM, redeem)
    app = desktop.launch("corvane://login?code=abc", env={"CORVANE_API_URL": api.url})
    request = api.wait_request(REDEEM)
    assert request.method == "GET" and request.raw_path == REDEEM + "?code=abc"
    assert request.body == b"" and request.headers.get("accept") == "*/*"
    assert site.wait_report({"page": "signed-in"})["href"] == site.url_for("/signed-in?from=api")
    assert seen["windows"]
    assert len(api.requests_to(REDEEM)) == 1
    assert [w.title for w in app.windows()] == ["Corvane"]


@pytest.mark.parametrize("status,body,detail", [
    (200, {"url": "/home"}, "relative URL without a base"),
    (200, {}, "HTTP 200 OK"),
    (400, {"error": "Código inválido ou expirado \u2014 peça outro"},
     "Código inválido ou expirado \u2014 peça outro"),
    (404, "<html><body><h1>Not Found</h1></body></html>", "HTTP 404 Not Found"),
    (500, {"url": "http://localhost:5173/signed-in"}, "HTTP 500 Internal Server Error"),
    (200, {"url": 5, "error": "E"}, "E"),
    # A huge text is cut, at a character, and says so.
    (400, {"error": "ação " * 1_000_000}, "ação " * 200 + "… (texto cortado)"),
], ids=["200-relative", "200-neither", "400-error", "404-html", "500-url-only", "200-url-5-error",
        "400-huge-error"])
def test_answers_that_fail_show_the_detail_in_a_dialog(desktop, site, api, status, body, detail):
    content = json.dumps(body) if isinstance(body, dict) else body
    kind = "application/json" if isinstance(body, dict) else "text/html"
    api.route(REDEEM, lambda request: Response(status, content, content_type=kind))
    desktop.enable_accessibility()
    app = desktop.launch("corvane://login?code=s3cr3t", env={"CORVANE_API_URL": api.url})
    assert dialog_text(desktop, app) == PREFIX + detail
    # An error-kind dialog, its own window titled like the main one.
    assert any(n["role"] == "alert" for n in desktop.accessible_tree(app))
    wait_until(lambda: sorted(w.title for w in app.windows()) == ["Corvane", "Corvane"], 10)
    assert not any("s3cr3t" in t for t in desktop.texts(app))
    # The page stays where it was.
    site.wait_report({"page": "start"})
    assert not any(r.get("page") == "signed-in" for r in site.reports)


def test_a_body_that_breaks_off_is_judged_by_its_status(desktop, site, api):
    # The answer announces more than it sends and the connection closes: the body is unreadable,
    # so the detail is the status line, as for any answer without a usable body.
    api.route(REDEEM, lambda request: Response(
        200, [b'{"url": "http://localhost:5173/signed-in"'],
        headers={"Content-Length": "4096", "Connection": "close"}, content_type="application/json"))
    desktop.enable_accessibility()
    app = desktop.launch("corvane://login?code=s3cr3t", env={"CORVANE_API_URL": api.url})
    assert dialog_text(desktop, app) == PREFIX + "HTTP 200 OK"
    assert not any(r.get("page") == "signed-in" for r in site.reports)


def test_transport_failures_name_the_address_but_never_the_code(desktop, site, api):
    port = closed_port()
    api.route(REDEEM, lambda request: Response(302, "", {"Location": "/loop?code=s3cr3t"}))
    api.route("/loop", lambda request: Response(302, "", {"Location": "/loop?code=s3cr3t"}))
    cases = [
        ({"CORVANE_API_URL": f"http://127.0.0.1:{port}"},
         f"error sending request for url (http://127.0.0.1:{port}{REDEEM})"),
        ({"CORVANE_API_URL": api.url}, f"error following redirect for url ({api.url}/loop)"),
        ({"CORVANE_API_URL": ""}, "relative URL without a base"),
        ({"CORVANE_API_URL": "ftp://127.0.0.1"}, f"builder error for url (ftp://127.0.0.1{REDEEM})"),
    ]
    desktop.enable_accessibility()
    for env, detail in cases:
        app = desktop.launch("corvane://login?code=s3cr3t", env=env)
        assert dialog_text(desktop, app) == PREFIX + detail, env
        assert not any("s3cr3t" in t for t in desktop.texts(app))
        app.terminate()
    # Ten redirects are followed, the eleventh is refused.
    assert len(api.requests_to("/loop")) == 10


@pytest.mark.parametrize("env,base", [
    ({"CORVANE_API_URL": "{api}///"}, "api"),
    ({"CORVANE_API_URL": None, "CORVANE_URL": "{api}/"}, "api"),
], ids=["trailing-slashes", "unset-uses-page-target"])
def test_api_base_url(desktop, site, api, env, base):
    api.page("/", html(script="report({page: 'api-start'})"))
    api.route(REDEEM, lambda request: {"url": api.url_for("/")})
    env = {k: (v.format(api=api.url) if v else v) for k, v in env.items()}
    url = env.pop("CORVANE_URL", site.url)
    desktop.launch("corvane://login?code=a+%2B%2F", env=env, url=url)
    request = api.wait_request(REDEEM)
    # The link's code is "a +/"; it goes out form-urlencoded.
    assert request.raw_path == REDEEM + "?code=a+%2B%2F"


def test_empty_code_is_sent_as_such(desktop, site, api):
    api.route(REDEEM, lambda request: {"url": site.url_for("/signed-in")})
    desktop.launch("corvane://login?x=1&code=&code=z", env={"CORVANE_API_URL": api.url})
    assert api.wait_request(REDEEM).raw_path == REDEEM + "?code="


def test_a_link_that_is_not_the_only_argument_is_not_handled(desktop, site, api):
    api.route(REDEEM, lambda request: {"url": site.url_for("/signed-in")})
    app = desktop.launch("notes.txt", "corvane://login?code=1", env={"CORVANE_API_URL": api.url})
    app.window("Corvane")
    site.wait_report({"page": "start"})
    time.sleep(1.5)
    assert api.requests == []


def test_answers_outside_the_web_app_never_load_in_the_window(desktop, site, api):
    answers = iter(["https://elsewhere.example/welcome", "javascript:report({page:'js'})",
                    site.url_for("/signed-in")])
    api.route(REDEEM, lambda request: {"url": next(answers)})
    app = desktop.launch("corvane://login?code=1", env={"CORVANE_API_URL": api.url})
    app.window("Corvane")
    # Another web address goes to the browser.
    assert desktop.opener.wait_url() == "https://elsewhere.example/welcome"
    desktop.launch("corvane://login?code=2", env={"CORVANE_API_URL": api.url}).wait()
    wait_until(lambda: len(api.requests_to(REDEEM)) == 2, 20)
    # The third answer is the web app's own page; it loads, and nothing before it did.
    desktop.launch("corvane://login?code=3", env={"CORVANE_API_URL": api.url}).wait()
    site.wait_report({"page": "signed-in"})
    assert not any(r.get("page") == "js" for r in site.reports)
    assert desktop.opener.urls == ["https://elsewhere.example/welcome"]


def test_two_links_in_quick_succession_run_two_exchanges(desktop, site, api):
    def redeem(request):
        code = request.param("code")
        if code == "one":
            time.sleep(2)  # the first link's answer comes last
        return {"url": site.url_for(f"/{code}")}

    api.route(REDEEM, redeem)
    app = desktop.launch(env={"CORVANE_API_URL": api.url})
    app.window("Corvane")
    site.wait_report({"page": "start"})
    first = desktop.launch("corvane://login?code=one", env={"CORVANE_API_URL": api.url})
    second = desktop.launch("corvane://login?code=two", env={"CORVANE_API_URL": api.url})
    assert first.wait() == 0 and second.wait() == 0
    wait_until(lambda: {r.param("code") for r in api.requests_to(REDEEM)} == {"one", "two"}, 20)
    site.wait_report({"page": "one"})
    pages = [r["page"] for r in site.reports if r.get("page") in ("one", "two")]
    assert pages[-1] == "one" and "two" in pages
