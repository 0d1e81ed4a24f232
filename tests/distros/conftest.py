import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))

pytest_plugins = ["corvane_e2e.pytest_plugin"]

_FINDINGS = pytest.StashKey()
_OUTCOMES = pytest.StashKey()


@pytest.fixture
def findings(request):
    """What a run saw of the system it ran on (release, library versions, mode), for the
    summary at the end of the session."""
    facts = {}
    request.config.stash.setdefault(_FINDINGS, {})[request.node.nodeid] = facts
    return facts


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" or not report.passed:
        item.config.stash.setdefault(_OUTCOMES, {}).setdefault(item.nodeid, report)


def pytest_terminal_summary(terminalreporter, config):
    """One paragraph per system: the outcome, what was seen, and why it failed."""
    outcomes = config.stash.get(_OUTCOMES, {})
    if not outcomes:
        return
    facts = config.stash.get(_FINDINGS, {})
    terminalreporter.section("clean systems")
    for nodeid, report in outcomes.items():
        terminalreporter.line(f"{nodeid.split('::')[-1]}: {report.outcome}")
        for key, value in facts.get(nodeid, {}).items():
            terminalreporter.line(f"    {key}: {value}")
        if not report.passed:
            terminalreporter.line(f"    {'reason' if report.skipped else 'failure'}: {_first_line(report)}")


def _first_line(report):
    if report.skipped and isinstance(report.longrepr, tuple):
        text = report.longrepr[2].removeprefix("Skipped: ")
    else:
        crash = getattr(report.longrepr, "reprcrash", None)
        text = crash.message if crash else str(report.longrepr)
    return (text.strip().splitlines() or ["?"])[0][:500]
