"""Loopback web servers that tests fill with pages and that pages report back to.

A page posts JSON to `/__report` (the `report()` function that `html()` defines does it);
the test waits for it with `wait_report`. Every request is recorded, so a test can also
assert what arrived (method, path, query, headers, body).
"""

import http.server
import json
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

from .wait import WaitTimeout, wait_until

# Posting as text/plain keeps the request "simple", so a cross-origin page or iframe can
# report without a CORS preflight; keepalive lets a report sent during unload arrive.
REPORT_SCRIPT = """
window.report = function (data) {
  return fetch('/__report', {method: 'POST', body: JSON.stringify(data), keepalive: true,
                             headers: {'Content-Type': 'text/plain'}});
};
"""


# Reports {event: 'width', width} whenever the page's visual viewport changes width: its width
# in CSS pixels is the view's width divided by the zoom factor, so pages show the zoom with it.
REPORT_VIEWPORT_WIDTH = """
  let lastViewportWidth = null;
  setInterval(() => {
    if (visualViewport.width !== lastViewportWidth) {
      lastViewportWidth = visualViewport.width;
      report({event: 'width', width: lastViewportWidth});
    }
  }, 20);
"""


def html(body="", script="", head="", title="e2e"):
    """A complete HTML document whose scripts can call `report({...})`."""
    return (
        "<!doctype html><html><head><meta charset='utf-8'>"
        f"<title>{title}</title><script>{REPORT_SCRIPT}</script>{head}</head>"
        f"<body>{body}<script>{script}</script></body></html>"
    )


@dataclass
class Request:
    """One request as it arrived. `headers` keys are lower case."""

    method: str
    path: str
    query: dict
    headers: dict
    body: bytes
    time: float
    raw_path: str = ""

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def param(self, name):
        """The first value of query parameter `name`, or None."""
        values = self.query.get(name)
        return values[0] if values else None


@dataclass
class Response:
    """What a route answers. `body` may be bytes, text, or an iterable of byte chunks
    (sent one by one, which lets a test stream a download in observable steps)."""

    status: int = 200
    body: object = b""
    headers: dict = field(default_factory=dict)
    content_type: str = "text/html; charset=utf-8"


def _as_response(value):
    if isinstance(value, Response):
        return value
    if value is None:
        return Response(status=204)
    if isinstance(value, tuple):
        return Response(*value)
    if isinstance(value, (dict, list)):
        return Response(body=json.dumps(value), content_type="application/json")
    return Response(body=value)


class WebServer:
    """A threaded HTTP(S) server on the loopback addresses of one port.

    It listens on 127.0.0.1 and, when the machine has it, ::1, because "localhost" may
    resolve to either and the program under test should reach the server either way.
    """

    def __init__(self, port=0, tls=False, certdir=None, bind_timeout=30.0):
        self.scheme = "https" if tls else "http"
        self._routes = {}
        self._lock = threading.Condition()
        self.requests = []
        self.reports = []
        self._servers = []
        self._threads = []
        self.ca_file = None
        context = self._tls_context(certdir) if tls else None
        # A fixed port may still be held by a server of a test that is ending; wait for
        # it rather than fail at once.
        first = wait_until(lambda: _Server(("127.0.0.1", port), _Handler, socket.AF_INET,
                                           self, context),
                           bind_timeout if port else 5.0, interval=0.2,
                           message=f"port {port} on 127.0.0.1 stays in use")
        port = first.server_address[1]
        self._servers.append(first)
        try:
            self._servers.append(_Server(("::1", port), _Handler, socket.AF_INET6, self,
                                         context))
        except OSError:
            pass  # no IPv6 loopback on this machine
        self.port = port
        self.url = f"{self.scheme}://localhost:{port}"
        for server in self._servers:
            thread = threading.Thread(target=server.serve_forever, daemon=True,
                                      kwargs={"poll_interval": 0.05})
            thread.start()
            self._threads.append(thread)

    def _tls_context(self, certdir):
        """A self-signed certificate for localhost and 127.0.0.1; `ca_file` is the file
        that a client has to trust (for example through SSL_CERT_FILE)."""
        key = f"{certdir}/server.key"
        cert = f"{certdir}/server.crt"
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=localhost", "-keyout", key, "-out", cert,
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
             "-addext", "basicConstraints=critical,CA:TRUE"],
            check=True, capture_output=True)
        self.ca_file = cert
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        return context

    # Routes -------------------------------------------------------------------------

    def page(self, path, content, content_type="text/html; charset=utf-8", status=200,
             headers=None):
        """Serve fixed content at `path` (text or bytes)."""
        response = Response(status, content, dict(headers or {}), content_type)
        self._routes[path] = lambda request: response

    def route(self, path, handler):
        """Serve `path` with `handler(request)`, which returns a Response, text, bytes,
        a dict/list (sent as JSON), a (status, body[, headers[, content_type]]) tuple,
        or None (204). The query string is not part of `path`."""
        self._routes[path] = handler

    def url_for(self, path="/"):
        return self.url + path

    # Observation --------------------------------------------------------------------

    def wait_report(self, predicate=None, timeout=20.0):
        """Wait for a report that satisfies `predicate` and return it.

        `predicate` is a callable taking the report, a dict whose items must all be
        present in the report, or None for any report. Reports that arrived before the
        call count too.
        """
        match = _matcher(predicate)
        return self._wait(lambda: next((r for r in self.reports if match(r)), None),
                          timeout, lambda: f"no matching report within {timeout:g} s; "
                                           f"reports: {self.reports!r}; requests: "
                                           f"{[(r.method, r.raw_path) for r in self.requests]}")

    def wait_request(self, predicate=None, timeout=20.0):
        """Wait for a recorded request that satisfies `predicate` (a callable taking a
        Request, a path string, or None for any) and return it."""
        if isinstance(predicate, str):
            path = predicate
            predicate = lambda r: r.path == path  # noqa: E731
        match = predicate or (lambda r: True)
        return self._wait(lambda: next((r for r in self.requests if match(r)), None),
                          timeout, lambda: f"no matching request within {timeout:g} s; "
                                           f"requests: {[r.raw_path for r in self.requests]}")

    def clear(self):
        """Forget the requests and reports recorded so far (routes stay)."""
        with self._lock:
            self.requests.clear()
            self.reports.clear()

    def requests_to(self, path):
        with self._lock:
            return [r for r in self.requests if r.path == path]

    def _wait(self, find, timeout, message):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = find()
                if found is not None:
                    return found
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise WaitTimeout(message())
                self._lock.wait(remaining)

    def _record(self, request, report=None):
        with self._lock:
            self.requests.append(request)
            if report is not None:
                self.reports.append(report)
            self._lock.notify_all()

    def close(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        for thread in self._threads:
            thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _matcher(predicate):
    if predicate is None:
        return lambda report: True
    if isinstance(predicate, dict):
        expected = predicate
        return lambda report: isinstance(report, dict) and all(
            key in report and report[key] == value for key, value in expected.items())
    return predicate


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, family, owner, tls_context):
        self.address_family = family
        self.owner = owner
        self.tls_context = tls_context
        super().__init__(address, handler, bind_and_activate=False)
        if family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            self.server_bind()
            self.server_activate()
        except OSError:
            self.server_close()
            raise

    def get_request(self):
        sock, address = super().get_request()
        if self.tls_context is not None:
            sock = self.tls_context.wrap_socket(sock, server_side=True)
        return sock, address


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - keeps test output quiet
        pass

    def _serve(self):
        owner = self.server.owner
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = Request(
            method=self.command,
            path=parsed.path,
            query=urllib.parse.parse_qs(parsed.query, keep_blank_values=True),
            headers={k.lower(): v for k, v in self.headers.items()},
            body=body,
            time=time.time(),
            raw_path=self.path,
        )
        if parsed.path == "/__report":
            self._report(owner, request)
            return
        handler = owner._routes.get(parsed.path)
        if handler is None:
            owner._record(request)
            self._send(Response(404, "not found", content_type="text/plain"))
            return
        owner._record(request)
        try:
            response = _as_response(handler(request))
        except Exception as error:  # noqa: BLE001 - a broken route answers 500, visibly
            response = Response(500, f"route failed: {error!r}", content_type="text/plain")
        self._send(response)

    def _report(self, owner, request):
        if request.method == "OPTIONS":
            owner._record(request)
            self._send(Response(204, headers=_CORS))
            return
        try:
            report = request.json()
        except ValueError:
            report = {"unparsed": request.body.decode("utf-8", "replace")}
        if isinstance(report, dict):
            report.setdefault("_origin", request.headers.get("origin"))
            report.setdefault("_received", request.time)
        owner._record(request, report)
        self._send(Response(204, headers=_CORS))

    def _send(self, response):
        body = response.body
        chunks = None
        if isinstance(body, str):
            body = body.encode("utf-8")
        elif not isinstance(body, (bytes, bytearray)):
            chunks = body
        try:
            self.send_response(response.status)
            headers = {k.lower(): v for k, v in response.headers.items()}
            if response.status != 204 and "content-type" not in headers:
                self.send_header("Content-Type", response.content_type)
            if chunks is None and "content-length" not in headers:
                self.send_header("Content-Length", str(len(body)))
            if chunks is not None and "content-length" not in headers:
                self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Cache-Control", "no-store")
            for key, value in response.headers.items():
                self.send_header(key, value)
            self.end_headers()
            if self.command == "HEAD":
                return
            if chunks is None:
                self.wfile.write(body)
                return
            chunked = "content-length" not in headers
            for chunk in chunks:
                if isinstance(chunk, str):
                    chunk = chunk.encode("utf-8")
                if chunked:
                    self.wfile.write(f"{len(chunk):x}\r\n".encode() + chunk + b"\r\n")
                else:
                    self.wfile.write(chunk)
                self.wfile.flush()
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = _serve


_CORS = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*",
         "Access-Control-Allow-Methods": "POST, OPTIONS"}
