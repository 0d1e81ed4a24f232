"""Pop-ups as the web app opens them: a page that is one big button, whose click (the person's
gesture) opens a page of the app in a window of its own."""

from .web import html


def opener_page(path, report):
    """A page whose click anywhere opens `path` in a pop-up; it runs `report` once loaded."""
    return html(
        "<button id='b' style='position:fixed;inset:0;width:100%;height:100%'>abrir</button>",
        f"""
        document.getElementById('b').addEventListener('click', function () {{
          window.open({path!r});
        }});
        {report}
        """)


def open_popup(desktop, web, main_load, popup_load, title, main_page=None, popup_page=None):
    """Serves the pages (main_page at "/" when given), launches the program, clicks the main
    window and returns (app, main, popup) once the pop-up titled `title` loaded. `main_load` and
    `popup_load` are the reports each page sends when it has loaded."""
    if main_page is not None:
        web.page("/", main_page)
    app = desktop.launch()
    main = app.window(title="Corvane")
    web.wait_report(main_load)
    main.click(400, 300)
    web.wait_report(popup_load)
    return app, main, app.window(title=title)
