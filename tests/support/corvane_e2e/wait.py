"""Waiting for observable events with a deadline instead of sleeping."""

import time


class WaitTimeout(AssertionError):
    """Raised when an awaited condition did not become true before its deadline.

    It is an AssertionError so that pytest reports it as a test failure with the message.
    """


def wait_until(condition, timeout=10.0, interval=0.05, message=None, raise_on=()):
    """Call `condition` until it returns a truthy value and return that value.

    Exceptions raised by `condition` count as "not yet": a window that does not exist yet
    or a file that is still missing should simply be polled again. The last one is chained
    to the WaitTimeout so a failing test shows why the condition never held.
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
            last_error = None
        except raise_on:
            raise
        except Exception as error:  # noqa: BLE001 - any failure means "poll again"
            last_error = error
        if time.monotonic() >= deadline:
            text = message() if callable(message) else message
            text = text or f"condition not met within {timeout:g} s"
            raise WaitTimeout(text) from last_error
        time.sleep(interval)
