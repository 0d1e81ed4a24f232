"""Closing the window as a person does: the page is asked first, so work it holds is not lost
without a question, and a page that holds nothing closes at once."""

from corvane_e2e import WaitTimeout, html

GUARDED = html(
    "<input id='edit' autofocus style='width:600px;height:40px'>",
    """
    var edited = false;
    document.getElementById('edit').addEventListener('input', function () {
      if (!edited) { edited = true; report({event: 'edited'}); }
    });
    addEventListener('beforeunload', function (e) {
      if (!edited) return;
      report({event: 'asked'});
      e.preventDefault();
      e.returnValue = '';
    });
    report({event: 'load'});
    """)


def test_unsaved_work_keeps_the_window_until_the_person_lets_it_go(desktop, web):
    web.page("/", GUARDED)
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    window.click(300, 60)
    window.type("rascunho")
    web.wait_report({"event": "edited"})

    # The title bar's close: the engine asks, and nothing closes while the question is open.
    web.clear()
    window.close()
    web.wait_report({"event": "asked"})
    assert not wait_until_exit(app, 3)
    assert window.mapped
    # "Stay on page" keeps the window and the program.
    window.key("Escape")
    assert not wait_until_exit(app, 2)

    # Ctrl+W asks again; "Leave page" (the focused answer) ends the program as usual.
    web.clear()
    window.key("ctrl+w")
    web.wait_report({"event": "asked"})
    assert app.running
    window.key("Return")
    assert app.wait(30) == 0


def test_a_page_without_a_question_closes_at_once(desktop, web):
    web.page("/", html(script="report({event: 'load'})"))
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    window.key("ctrl+w")
    assert app.wait(30) == 0


def wait_until_exit(app, seconds):
    """True when the program ends within `seconds`: the bounded wait of a check that it
    does not."""
    try:
        app.wait(seconds)
        return True
    except WaitTimeout:
        return False
