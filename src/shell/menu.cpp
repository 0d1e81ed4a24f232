/*
 * Builds the menu bar and ties its entries to keys, the wheel and pinches, all of which end in
 * `activate_menu_item` with a window's label. Standard actions are carried out there on that
 * window; other entries become an event and calls to the registered handlers. The menu description
 * is shared by all windows, while each window has its own widgets, accelerators and gesture state.
 * Changes of an entry's enabled state are kept by id in `item_enabled`, which overrides the
 * description and is emptied when a new menu is set.
 */
#include "shell/menu.hpp"

#include <gtk/gtk.h>

#include <string>

#include "shell/app_impl.hpp"
#include "shell/bound.hpp"

namespace corvane::shell {

namespace {

// Standard entries have an empty id, so `menu_item` cannot find them and their enabled state stays
// as described here.
TextItem standard(std::string label, StandardAction action, std::optional<std::string> accel = {}) {
  return TextItem{"", std::move(label), true, std::move(accel), action};
}

// "&" marks a mnemonic in our labels; GTK uses "_", so literal underscores are doubled.
std::string mnemonic_label(std::string_view label) {
  // "Cu&t" becomes "Cu_t", "R&&D" becomes "R&D" and "a_b" becomes "a__b".
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
      out += '&';
      // Skips the second "&" of the pair, which would otherwise be read as a mnemonic mark.
      ++i;
    } else if (c == '&') {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

// Searches submenus to any depth. Entries without an id never match, not even for an empty `id`.
bool find_item(const std::vector<MenuEntry>& entries, std::string_view id) {
  for (const auto& e : entries) {
    if (auto* t = std::get_if<TextItem>(&e.v); t && !t->id.empty() && t->id == id)
      return true;
    if (auto* s = std::get_if<Submenu>(&e.v); s && find_item(s->entries, id))
      return true;
  }
  return false;
}

// The state set through a `MenuItemHandle` wins over the one in the description. Callers that keep
// a copy of the item therefore still see later changes, as the lookup goes by id each time.
bool entry_enabled(const App& app, const TextItem& item) {
  if (auto o = app.item_enabled.find(item.id); !item.id.empty() && o != app.item_enabled.end())
    return o->second;
  return item.enabled;
}

} // namespace

// The window's accelerator group activates the entries whether a menu bar shows them or not:
// pop-ups have none, and full screen hides the main window's. The same keys therefore do the
// same in every window, each for itself.
void App::connect_menu_accelerators(const std::string& label, GtkAccelGroup* accel) {
  // Without a menu there are no keys to bind, and the group stays as it was.
  if (!menu)
    return;
  // A lambda cannot name itself, so it receives itself as `self` to descend into submenus.
  auto walk = [&](auto& self, const std::vector<MenuEntry>& entries) -> void {
    for (const auto& e : entries) {
      if (auto* s = std::get_if<Submenu>(&e.v)) {
        self(self, s->entries);
        continue;
      }
      auto* t = std::get_if<TextItem>(&e.v);
      if (!t || !t->accelerator)
        continue;
      auto a = parse_accelerator(*t->accelerator);
      // `set_menu` has already refused a menu with an accelerator that does not parse; this only
      // guards the use of the result.
      if (!a)
        continue;
      // The closure holds a copy of the item, so it does not depend on the menu description
      // staying in place, and the label, so that the key acts on the window it was pressed in.
      GClosure* closure =
          bind_closure(*this, label,
                       [item = *t](App& app, const std::string& label, GtkAccelGroup*, GObject*,
                                   guint, GdkModifierType) -> gboolean {
                         // Asked at each key press, as the state can change after the binding.
                         // FALSE tells GTK that the key was not handled here.
                         if (!entry_enabled(app, item))
                           return FALSE;
                         app.activate_menu_item(label, item);
                         return TRUE;
                       });
      gtk_accel_group_connect(accel, a->key, static_cast<GdkModifierType>(a->modifiers),
                              GTK_ACCEL_VISIBLE, closure);
    }
  };
  for (const auto& sub : menu->submenus)
    walk(walk, sub.entries);
}

namespace {

// Depth first, in menu order: the first entry with the gesture wins, whether enabled or not; the
// caller checks that.
const TextItem* find_gesture(const std::vector<MenuEntry>& entries, Gesture gesture) {
  for (const auto& e : entries) {
    if (auto* t = std::get_if<TextItem>(&e.v); t && t->gesture == gesture)
      return t;
    if (auto* s = std::get_if<Submenu>(&e.v)) {
      if (const TextItem* t = find_gesture(s->entries, gesture))
        return t;
    }
  }
  return nullptr;
}

// Per window: what the wheel and the pinch have moved since their last step.
struct GestureState {
  // Keeps the part of a notch not yet used up, between -1 and 1 after each event.
  double wheel = 0;      // smooth-scroll units; one wheel notch is 1
  double pinch_step = 1; // the pinch's scale at its last step
};

// Steps multiply, so equal ratios of the finger spread give equal numbers of steps in both
// directions.
constexpr double kPinchStep = 1.1; // a tenth more or less of the spread per step

// Control with the wheel zooms before the engine sees it: the engine would scroll the page with
// it, and hands on only what it could not scroll.
gboolean on_scroll(App& app, const std::string& label, GestureState& g, GdkEventScroll* event) {
  auto step = [&](Gesture gesture) { app.activate_gesture(label, gesture); };
  // The mask drops lock keys such as Caps Lock, which would otherwise spoil the comparison.
  // Control must be the only modifier: Control with Shift goes on to the engine.
  guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK)
    return FALSE;
  switch (event->direction) {
  case GDK_SCROLL_UP:
    step(Gesture::ZoomIn);
    return TRUE;
  case GDK_SCROLL_DOWN:
    step(Gesture::ZoomOut);
    return TRUE;
  case GDK_SCROLL_SMOOTH:
    // A touchpad scrolls in small amounts: a step for each notch's worth. Sideways is not zoom.
    if (event->delta_y == 0)
      return FALSE;
    // Upward movement is negative. Three events of -0.4 bring the sum to -1.2, which gives one
    // zoom in and leaves -0.2 for the next event; a single 2.5 from zero gives two steps out and
    // leaves 0.5.
    g.wheel += event->delta_y;
    while (g.wheel <= -1) {
      g.wheel += 1;
      step(Gesture::ZoomIn);
    }
    while (g.wheel >= 1) {
      g.wheel -= 1;
      step(Gesture::ZoomOut);
    }
    // Handled even when no full step was reached; otherwise the page would scroll by the small
    // amounts in between.
    return TRUE;
  default:
    return FALSE;
  }
}

} // namespace

// Takes the first match of each top-level submenu in turn and activates the first one that is
// enabled. False means that there is no menu or no such entry, and nothing was done.
bool App::activate_gesture(const std::string& label, Gesture gesture) {
  if (!menu)
    return false;
  for (const auto& sub : menu->submenus) {
    if (const TextItem* t = find_gesture(sub.entries, gesture); t && entry_enabled(*this, *t)) {
      TextItem item = *t; // the handler may change the menu
      activate_menu_item(label, item);
      return true;
    }
  }
  return false;
}

void App::connect_menu_gestures(const std::string& label, GtkWindow* window, WebKitWebView* view) {
  // One state for this window, shared by the three handlers below and alive as long as one of them
  // holds it.
  auto g = std::make_shared<GestureState>();
  bind_signal(*this, view, "scroll-event", label,
              [g](App& app, const std::string& label, GtkWidget*, GdkEventScroll* event) {
                return on_scroll(app, label, *g, event);
              });
  // A pinch on the touchpad zooms the page as the menu does, instead of magnifying it: the
  // window takes it before the web view.
  auto* zoom = gtk_gesture_zoom_new(GTK_WIDGET(window));
  // In the capture phase events travel from the window down to its children, so this gesture is
  // asked before the web view.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(zoom), GTK_PHASE_CAPTURE);
  // In GTK 3 a widget does not own its gestures. The window's data takes the reference, so the
  // gesture lives exactly as long as it is needed.
  g_object_set_data_full(G_OBJECT(window), "corvane-pinch", zoom, g_object_unref);
  bind_signal(*this, zoom, "begin", label,
              [g](App&, const std::string&, GtkGesture* gesture, GdkEventSequence* sequence) {
                // GTK reports the scale relative to the start of the pinch, so each new pinch must
                // start from 1 again.
                g->pinch_step = 1;
                // Claiming the touches keeps gestures further down, such as the web view's own,
                // from acting on the same pinch.
                gtk_gesture_set_sequence_state(gesture, sequence, GTK_EVENT_SEQUENCE_CLAIMED);
              });
  bind_signal(*this, zoom, "scale-changed", label,
              [g](App& app, const std::string& label, GtkGestureZoom*, gdouble scale) {
                // A jump to 1.25 passes 1.1 and 1.21 but not 1.331, so it gives two steps in and
                // leaves `pinch_step` at about 1.21. The scale must then fall to about 1.1 before
                // a step out, so trembling fingers do not make the zoom flicker.
                while (scale >= g->pinch_step * kPinchStep) {
                  g->pinch_step *= kPinchStep;
                  app.activate_gesture(label, Gesture::ZoomIn);
                }
                while (scale <= g->pinch_step / kPinchStep) {
                  g->pinch_step /= kPinchStep;
                  app.activate_gesture(label, Gesture::ZoomOut);
                }
              });
}

// The helper is called as `shell::standard` because inside this member the plain name would mean
// `Menu::standard`.
Menu Menu::standard(std::string_view product_name) {
  Menu m;
  using A = StandardAction;
  m.submenus.push_back(Submenu{"Edit",
                               true,
                               {{shell::standard("Undo", A::Undo, "CmdOrCtrl+Z")},
                                {shell::standard("Redo", A::Redo, "CmdOrCtrl+Shift+Z")},
                                {Separator{}},
                                {shell::standard("Cu&t", A::Cut, "CmdOrCtrl+X")},
                                {shell::standard("&Copy", A::Copy, "CmdOrCtrl+C")},
                                {shell::standard("&Paste", A::Paste, "CmdOrCtrl+V")},
                                {shell::standard("Select &All", A::SelectAll, "CmdOrCtrl+A")}}});
  m.submenus.push_back(
      Submenu{"Window",
              true,
              {{shell::standard("&Minimize", A::Minimize)},
               {shell::standard("Ma&ximize", A::Maximize)},
               {shell::standard("C&lose Window", A::CloseWindow, "CmdOrCtrl+W")}}});
  m.submenus.push_back(
      Submenu{"Help", true, {{shell::standard("About " + std::string(product_name), A::About)}}});
  return m;
}

// Reads modifiers from the left until one piece is left, which is the key. "CmdOrCtrl+Shift+Z"
// gives Control and Shift with the key z. Modifier names are matched by exact case, and an unknown
// modifier or key name is an error that quotes the whole text.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  std::string_view rest = text;
  while (true) {
    // A single remaining character is never split. In "Ctrl++" the first "+" ends the modifier and
    // the rest, "+", is found to have no separator and becomes the key.
    auto plus = rest.find('+', rest.size() > 1 ? 0 : std::string_view::npos);
    // The last piece is the key; "+" alone (as in "Ctrl++") is a key too.
    if (plus == std::string_view::npos || plus + 1 >= rest.size())
      break;
    auto mod = rest.substr(0, plus);
    if (mod == "CmdOrCtrl" || mod == "CommandOrControl" || mod == "Ctrl" || mod == "Control") {
      a.modifiers |= GDK_CONTROL_MASK;
    } else if (mod == "Shift") {
      a.modifiers |= GDK_SHIFT_MASK;
    } else if (mod == "Alt" || mod == "Option") {
      a.modifiers |= GDK_MOD1_MASK;
    } else if (mod == "Super" || mod == "Meta") {
      a.modifiers |= GDK_SUPER_MASK;
    } else {
      return fail("unknown modifier in accelerator: " + std::string(text));
    }
    rest.remove_prefix(plus + 1);
  }
  if (rest.size() == 1) {
    char c = rest[0];
    switch (c) {
    case '=':
      a.key = GDK_KEY_equal;
      break;
    case '-':
      a.key = GDK_KEY_minus;
      break;
    case '+':
      a.key = GDK_KEY_plus;
      break;
    default:
      if (g_ascii_isalnum(c)) {
        // Lower case, so that "Z" and "z" mean the same key and Shift is asked for only by its
        // modifier.
        a.key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(c)));
      } else {
        a.key = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c)));
      }
    }
  } else {
    std::string name(rest);
    // Longer names go by GDK's own spelling, such as "F5" or "Escape". Empty text also arrives
    // here and is refused, as no key has that name.
    a.key = gdk_keyval_from_name(name.c_str());
    if (a.key == GDK_KEY_VoidSymbol || a.key == 0) {
      return fail("unknown key in accelerator: " + std::string(text));
    }
  }
  return a;
}

// The change is posted, so success means that it was queued, not that it has taken effect. The
// task holds its own copy of the id and only a weak reference, so it neither needs this handle nor
// keeps the application alive.
Status MenuItemHandle::set_enabled(bool enabled) const {
  auto app = app_.lock();
  if (!app)
    return fail("the application has ended");
  std::string id = id_;
  app->handle().post([weak = app_, id, enabled] {
    auto app = weak.lock();
    if (!app)
      return;
    // Recorded apart from the widgets: accelerators, gestures and menu bars built later read it
    // through `entry_enabled`.
    app->item_enabled[id] = enabled;
    for (auto& [label, slot] : app->windows) {
      // Several entries of one window may share an id; all of them change together.
      auto [b, e] = slot.items.equal_range(id);
      for (auto it = b; it != e; ++it)
        gtk_widget_set_sensitive(it->second, enabled);
    }
  });
  return {};
}

Status AppHandle::set_menu(Menu menu) const {
  for (const auto& sub : menu.submenus) {
    // Walks nested submenus with a list of its own. The pointers lead into `menu`, which must not
    // be changed or moved before the walk is over.
    std::vector<const std::vector<MenuEntry>*> stack{&sub.entries};
    while (!stack.empty()) {
      auto* entries = stack.back();
      stack.pop_back();
      for (const auto& e : *entries) {
        if (auto* t = std::get_if<TextItem>(&e.v); t && t->accelerator) {
          if (auto a = parse_accelerator(*t->accelerator); !a)
            return a.error();
        } else if (auto* s = std::get_if<Submenu>(&e.v)) {
          stack.push_back(&s->entries);
        }
      }
    }
  }
  // Reached only when every accelerator has parsed, so a refused menu leaves the old one and its
  // states untouched.
  app_->menu = std::move(menu);
  // The states belong to the old entries; a new entry that reuses an id starts from its own
  // description.
  app_->item_enabled.clear();
  return {};
}

// The handle holds the id, not the entry, and is given only if the current menu has a text entry
// with that id.
std::optional<MenuItemHandle> AppHandle::menu_item(std::string_view id) const {
  if (!app_->menu)
    return std::nullopt;
  for (const auto& sub : app_->menu->submenus) {
    if (find_item(sub.entries, id))
      return MenuItemHandle(app_, std::string(id));
  }
  return std::nullopt;
}

namespace {

// The engine's editing command behind an edit menu action.
const char* editing_command(StandardAction action) {
  using A = StandardAction;
  switch (action) {
  case A::Undo:
    return WEBKIT_EDITING_COMMAND_UNDO;
  case A::Redo:
    return WEBKIT_EDITING_COMMAND_REDO;
  case A::Cut:
    return WEBKIT_EDITING_COMMAND_CUT;
  case A::Copy:
    return WEBKIT_EDITING_COMMAND_COPY;
  case A::Paste:
    return WEBKIT_EDITING_COMMAND_PASTE;
  case A::SelectAll:
    return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  default:
    // Not an editing action; `activate_menu_item` calls this only for the six above.
    return nullptr;
  }
}

} // namespace

// The window may be gone or not yet there: actions that need one then do nothing, while the about
// dialog opens without a parent. Each standard action returns from the switch, so only entries
// with `None` reach the event and the handlers.
void App::activate_menu_item(const std::string& label, const TextItem& item) {
  Window* w = windows.window(label);
  auto* view = w ? w->web_view() : nullptr;
  using A = StandardAction;
  switch (item.action) {
  case A::Undo:
  case A::Redo:
  case A::Cut:
  case A::Copy:
  case A::Paste:
  case A::SelectAll:
    if (view)
      webkit_web_view_execute_editing_command(view, editing_command(item.action));
    return;
  case A::Minimize:
    if (w)
      gtk_window_iconify(w->gtk_window());
    return;
  case A::Maximize:
    if (w) {
      if (gtk_window_is_maximized(w->gtk_window()))
        gtk_window_unmaximize(w->gtk_window());
      else
        gtk_window_maximize(w->gtk_window());
    }
    return;
  case A::CloseWindow:
    if (w)
      w->close();
    return;
  case A::About: {
    auto* dialog = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), config.product_name.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), config.version.c_str());
    gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), config.description.c_str());
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(dialog), nullptr);
    if (w) {
      gtk_window_set_transient_for(GTK_WINDOW(dialog), w->gtk_window());
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    // The dialog is shown without waiting for it, so its response, which closing it also sends, is
    // what destroys it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    return;
  }
  case A::None:
    break;
  }
  deliver({AppEvent::Kind::MenuActivated, item.id});
  // Copy: a handler may register another one.
  auto handlers = menu_handlers;
  for (auto& h : handlers)
    h(handle(), item.id, label);
}

// Expects `menu` to be set and `slot.window` to exist. Adds the widgets of entries with an id to
// `slot.items`, where `set_enabled` looks for them.
GtkWidget* App::build_menu_bar(WindowSlot& slot, GtkAccelGroup* accel) {
  auto* bar = gtk_menu_bar_new();
  auto fill = [&](auto& self, GtkWidget* shell, const std::vector<MenuEntry>& entries) -> void {
    for (const auto& e : entries) {
      GtkWidget* w = nullptr;
      if (auto* t = std::get_if<TextItem>(&e.v)) {
        w = gtk_menu_item_new_with_mnemonic(mnemonic_label(t->label).c_str());
        gtk_widget_set_sensitive(w, entry_enabled(*this, *t));
        // The keys themselves are the window's (connect_menu_accelerators); the entry shows them.
        if (t->accelerator) {
          if (auto a = parse_accelerator(*t->accelerator)) {
            // A menu item made with a mnemonic has an accelerator label as its child, which makes
            // this cast valid. It sets only the text shown; no key is bound here.
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), a->key,
                                      static_cast<GdkModifierType>(a->modifiers));
          }
        }
        if (!t->id.empty())
          slot.items.emplace(t->id, w);
        // Holds a copy of the item and the window's label, as the key bindings do, so a click and
        // a key press take the same path.
        bind_signal(*this, w, "activate", slot.window->label(),
                    [item = *t](App& app, const std::string& label, GtkMenuItem*) {
                      app.activate_menu_item(label, item);
                    });
      } else if (std::holds_alternative<Separator>(e.v)) {
        w = gtk_separator_menu_item_new();
      } else if (auto* s = std::get_if<Submenu>(&e.v)) {
        w = gtk_menu_item_new_with_mnemonic(mnemonic_label(s->label).c_str());
        gtk_widget_set_sensitive(w, s->enabled);
        auto* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        // Fills the nested menu through the same lambda, with the new menu as the shell to append
        // to.
        self(self, sub, s->entries);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
    }
  };
  for (const auto& sub : menu->submenus) {
    // Wrapping each top-level submenu as an entry lets `fill` build the bar itself in the same way
    // as any nested level.
    MenuEntry e{sub};
    fill(fill, bar, {e});
  }
  return bar;
}

} // namespace corvane::shell
