"""Folder upload: a file input with webkitdirectory opens a folder chooser in front of the
window, and the page gets every file of the chosen folder with its path inside it."""

import os

import pytest

from corvane_e2e import html, wait_until

pytestmark = pytest.mark.x11

PAGE = html("""
  <input id=f type=file webkitdirectory style='position:fixed;inset:0;width:100%;height:100%'>
  <input id=g type=file style='display:none'>""", """
  document.getElementById('f').addEventListener('change', e => report({
    event: 'files', paths: [...e.target.files].map(f => f.webkitRelativePath).sort(),
    sizes: [...e.target.files].map(f => f.size).sort()}));
  report({event: 'load'});
""")


def test_a_folder_input_sends_every_file_with_its_path(desktop, web):
    folder = os.path.join(desktop.home, "fotos")
    os.makedirs(os.path.join(folder, "viagem"))
    os.makedirs(os.path.join(folder, "praia"))
    for name, text in (("a.txt", "um"), ("viagem/b.txt", "dois!"), ("praia/c.txt", "três")):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    web.page("/", PAGE)
    app = desktop.launch()
    main = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    main.click(400, 300)
    chooser = wait_until(lambda: [w for w in app.windows() if w != main and w.mapped], 20,
                         message="no chooser")[0]
    assert chooser.title == "Escolher pasta"
    assert chooser.transient_for == main.id
    # It opens in the home folder; the location field names the folder in it to choose.
    chooser.key("ctrl+l")
    chooser.type("fotos")
    chooser.key("alt+e")
    files = web.wait_report({"event": "files"})
    assert files["paths"] == ["fotos/a.txt", "fotos/praia/c.txt", "fotos/viagem/b.txt"]
    assert files["sizes"] == [2, 5, 5]
