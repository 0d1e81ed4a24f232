"""Closing the window as a person does: the page is asked first, so work it holds is not lost
without a question, and a page that holds nothing closes at once."""

from corvane_e2e import WaitTimeout, html, wait_until
from corvane_e2e.popups import open_popup, opener_page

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


def guarded(name, title):
    """A page of `name` that asks before it goes once the person typed into it."""
    return html(
        "<textarea id='edit' autofocus style='position:fixed;inset:0;width:100%;height:100%'>"
        "</textarea>",
        f"""
        var edited = false;
        document.getElementById('edit').addEventListener('input', function () {{
          if (!edited) {{ edited = true; report({{event: 'edited', page: '{name}'}}); }}
        }});
        addEventListener('beforeunload', function (e) {{
          if (!edited) return;
          report({{event: 'asked', page: '{name}'}});
          e.preventDefault();
          e.returnValue = '';
        }});
        report({{event: 'load', page: '{name}'}});
        """, title=title)


OPENER = opener_page("/caderno", "report({event: 'load', page: 'main'});")


def open_notebook(desktop, web, main_page):
    web.page("/caderno", guarded("popup", "Caderno"))
    app, main, popup = open_popup(desktop, web, {"event": "load", "page": "main"},
                                  {"event": "load", "page": "popup"}, "Caderno", main_page)
    popup.click(300, 200)
    popup.type("x = 1")
    web.wait_report({"event": "edited", "page": "popup"})
    return app, main, popup


def question(app, of):
    """The leave question shown for window `of`."""
    return wait_until(lambda: [w for w in app.windows() if w.transient_for == of.id], 20,
                      message="no question")[0]


def test_closing_the_main_window_asks_a_popup_with_unsaved_work_first(desktop, web):
    app, main, popup = open_notebook(desktop, web, OPENER)

    # The title bar's close of the main window: the pop-up's page is asked, in front, with its
    # own title on the question.
    web.clear()
    main.close()
    web.wait_report({"event": "asked", "page": "popup"})
    ask = question(app, popup)
    assert ask.title == "Caderno"
    assert not wait_until_exit(app, 2)
    # "Stay" keeps every window.
    ask.key("Escape")
    assert not wait_until_exit(app, 2)
    assert main.mapped and popup.mapped

    # Ctrl+W in the main window asks again; leaving ends the program.
    web.clear()
    main.key("ctrl+w")
    web.wait_report({"event": "asked", "page": "popup"})
    question(app, popup).key("Return")
    assert app.wait(30) == 0


def test_every_page_is_asked_pop_ups_first_and_one_stay_keeps_all(desktop, web):
    app, main, popup = open_notebook(desktop, web, guarded("main", "Principal").replace(
        "report({event: 'load', page: 'main'});",
        "report({event: 'load', page: 'main'});"
        "document.getElementById('edit').addEventListener('click', function () {"
        "  if (!window.w) window.w = window.open('/caderno'); });"))
    main.click(300, 200)
    main.type("y")
    web.wait_report({"event": "edited", "page": "main"})

    def close_and_answer(main_answer):
        web.clear()
        main.close()
        web.wait_report({"event": "asked", "page": "popup"})
        question(app, popup).key("Return")
        web.wait_report({"event": "asked", "page": "main"})
        question(app, main).key(main_answer)

    # The pop-up agrees, then the main page is asked, and its "stay" keeps the pop-up too.
    close_and_answer("Escape")
    assert not wait_until_exit(app, 2)
    assert main.mapped and popup.mapped
    assert [r["page"] for r in web.reports if r.get("event") == "asked"] == ["popup", "main"]

    # Both agree: the program ends.
    close_and_answer("Return")
    assert app.wait(30) == 0
