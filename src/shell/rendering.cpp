#include "shell/rendering.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

namespace corvane::shell {

namespace {

// Asked at start by the rendering path and again by the scrollbars: the folder is read once.
bool has_render_node() {
  static const bool found = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      if (entry.path().filename().string().starts_with("renderD"))
        return true;
    }
    return false;
  }();
  return found;
}

} // namespace

void choose_rendering_path() {
  // The user's own setting always wins, whichever way it is set.
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr)
    return;
  // The DMA-BUF renderer paints blank windows with NVIDIA's driver, and without a GPU render node
  // it runs on software OpenGL, which costs start-up time and over 100 MB in the web process.
  bool nvidia = std::filesystem::exists("/sys/module/nvidia");
  if (nvidia || !has_render_node())
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
}

void choose_scrollbars() {
  if (g_getenv("GTK_OVERLAY_SCROLLING") != nullptr)
    return;
  // Overlay scrollbars fade in and out, and the web view repaints for every step of the fade:
  // on software OpenGL that keeps a core several per cent busy for seconds after each load or
  // scroll. Without a GPU the page gets classic scrollbars, which never animate; with one it
  // keeps the overlay ones.
  if (!has_render_node()) {
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  }
}

} // namespace corvane::shell
