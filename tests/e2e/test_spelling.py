"""Spell checking in the user's languages, with the host's dictionaries: with the locale naming
none (C.UTF-8), a misspelled Portuguese word typed into a form gets the dictionary's
suggestions in the context menu. Needs the host's pt_BR dictionary (./dev installs it)."""

import os
import time

import pytest

from corvane_e2e import html, wait_until

pytestmark = pytest.mark.x11

FORM = html("<textarea id=t autofocus style='position:fixed;left:0;top:0;width:600px;"
            "height:200px;font:32px monospace'></textarea>",
            "addEventListener('load', () => { document.getElementById('t').focus();"
            " report({event: 'load'}); });"
            "document.getElementById('t').addEventListener('input', e => "
            "report({event: 'text', text: e.target.value}));")


def menu_items(desktop, app):
    return [n["name"] for n in desktop.accessible_tree(app) if n.get("role") == "menu item"]


@pytest.mark.skipif(not os.path.exists("/usr/share/hunspell/pt_BR.dic"),
                    reason="the pt_BR dictionary is not installed (./dev installs hunspell-pt-br)")
def test_a_misspelled_word_gets_the_dictionarys_suggestions(desktop, web):
    desktop.enable_accessibility()
    web.page("/", FORM)
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    window.type("cachoro ")
    web.wait_report({"event": "text", "text": "cachoro "})
    # The word sits at the start of the first line, below the menu bar.
    window.click(40, 50, 3)
    items = wait_until(lambda: "cachorro" in menu_items(desktop, app) and menu_items(desktop, app),
                       20, message=lambda: f"the context menu shows {menu_items(desktop, app)}")
    assert "cachorro" in items


def dictionaries_read(app):
    """Whether the program's process has loaded the spelling library that reads them."""
    with open(f"/proc/{app.pid}/maps") as f:
        return "enchant_hunspell" in f.read()


def test_only_typed_text_reads_the_dictionaries(desktop, web):
    web.page("/", FORM)
    app = desktop.launch()
    window = app.window(title="Corvane")
    web.wait_report({"event": "load"})
    # A reload from the keyboard, a zoom key and a key that moves the caret type nothing.
    window.key("ctrl+r")
    wait_until(lambda: len([r for r in web.reports if r.get("event") == "load"]) >= 2, 20,
               message="the page was not reloaded")
    window.key("ctrl+plus")
    window.key("Left")
    # The dictionaries are read a second after the key that asks for them.
    time.sleep(2.5)
    assert not dictionaries_read(app)
    window.type("a")
    web.wait_report({"event": "text", "text": "a"})
    wait_until(lambda: dictionaries_read(app), 20,
               message="the dictionaries were not read after a letter was typed")
