"""A small HTTP proxy for one test: it records every request it is asked to carry, forwards
plain HTTP requests to their origin, answers for hosts the test stands in for, and refuses
HTTPS tunnels (CONNECT) unless the test allows them."""

import http.client
import http.server
import socket
import socketserver
import threading
import time
import urllib.parse

from .wait import wait_until


class ProxyRequest:
    def __init__(self, method, target, headers):
        self.method = method
        self.target = target  # absolute URL, or host:port for CONNECT
        self.headers = headers
        self.time = time.time()

    def __repr__(self):
        return f"{self.method} {self.target}"


class HttpProxy:
    """Listens on 127.0.0.1:`port` (0: a free one). `requests` lists what arrived;
    `answer(host, handler)` makes the proxy answer itself for `host` (a name that resolves
    nowhere, as a remote API would be): handler(method, url) returns (status, body, type);
    `allow_connect(host_port)` lets tunnels to that target through to 127.0.0.1."""

    def __init__(self, port=0):
        self.requests = []
        self._answers = {}
        self._tunnels = {}
        self._lock = threading.Lock()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self):
                request = ProxyRequest(self.command, self.path,
                                       {k.lower(): v for k, v in self.headers.items()})
                with proxy._lock:
                    proxy.requests.append(request)

            def _reply(self, status, body=b"", content_type="text/plain"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True

            def do_CONNECT(self):
                self._record()
                port = proxy._tunnels.get(self.path)
                if port is None:
                    self._reply(403, b"tunnel refused by the test proxy")
                    return
                try:
                    upstream = socket.create_connection(("127.0.0.1", port), 10)
                except OSError:
                    self._reply(502)
                    return
                self.send_response(200, "Connection established")
                self.end_headers()
                self.close_connection = True
                _relay(self.connection, upstream)

            def _forward(self):
                self._record()
                url = urllib.parse.urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                handler = proxy._answers.get(url.hostname)
                if handler:
                    status, content, kind = handler(self.command, self.path)
                    self._reply(status, content if isinstance(content, bytes)
                                else content.encode(), kind)
                    return
                if url.scheme != "http" or not url.hostname:
                    self._reply(400)
                    return
                path = url.path or "/"
                if url.query:
                    path += "?" + url.query
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("proxy-connection", "connection", "keep-alive")}
                try:
                    upstream = http.client.HTTPConnection(url.hostname, url.port or 80,
                                                          timeout=30)
                    upstream.request(self.command, path, body=body, headers=headers)
                    answer = upstream.getresponse()
                    content = answer.read()
                except OSError:
                    self._reply(502)
                    return
                self.send_response(answer.status, answer.reason)
                for key, value in answer.getheaders():
                    if key.lower() not in ("connection", "keep-alive", "transfer-encoding",
                                           "content-length"):
                        self.send_header(key, value)
                self.send_header("Content-Length", str(len(content)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(content)
                self.close_connection = True
                upstream.close()

            do_GET = do_POST = do_HEAD = _forward

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server(("127.0.0.1", port), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def answer(self, host, handler):
        self._answers[host] = handler

    def allow_connect(self, target, port):
        """Tunnel CONNECT requests for `target` ("host:port") to 127.0.0.1:`port`."""
        self._tunnels[target] = port

    def wait_request(self, predicate, timeout=30.0):
        """Wait for a request for which predicate(request) holds and return it."""
        def find():
            with self._lock:
                return next((r for r in self.requests if predicate(r)), None)
        return wait_until(find, timeout, message=lambda: f"the proxy did not see the request "
                                                         f"within {timeout:g} s; it saw "
                                                         f"{self.requests!r}")

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def _relay(client, upstream):
    def pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    other = threading.Thread(target=pump, args=(upstream, client), daemon=True)
    other.start()
    pump(client, upstream)
    other.join(30)
    upstream.close()
