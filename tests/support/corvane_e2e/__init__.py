"""End-to-end test harness: a private desktop, loopback web servers, the real program.

See tests/support/README.md for the API and examples.
"""

from .app import App
from .session import Desktop, Recorder, UrlOpener
from .services import ServiceRecorder
from .wait import WaitTimeout, wait_until
from .web import REPORT_SCRIPT, REPORT_VIEWPORT_WIDTH, Request, Response, WebServer, html
from .x11 import Window

__all__ = ["App", "Desktop", "Recorder", "Request", "Response", "ServiceRecorder",
           "REPORT_SCRIPT", "REPORT_VIEWPORT_WIDTH", "UrlOpener", "WaitTimeout", "WebServer", "Window", "html",
           "wait_until"]
