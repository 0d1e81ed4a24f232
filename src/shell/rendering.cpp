#include "shell/rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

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

// The files of every library loaded into the process.
std::set<std::string> loaded_libraries() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

} // namespace

bool choose_rendering_path() {
  bool render_node = has_render_node();
  // The user's own setting always wins, whichever way it is set.
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr)
    return !render_node;
  // The DMA-BUF renderer paints blank windows with NVIDIA's driver, and without a GPU render node
  // it runs on software OpenGL, which costs start-up time and over 100 MB in the web process.
  bool nvidia = std::filesystem::exists("/sys/module/nvidia");
  if (nvidia || !render_node)
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  return !render_node;
}

void preload_gl_driver() {
  // Loading the software driver, with the compiler library it links, takes tens of
  // milliseconds; the engine would do it on the main thread when the first load starts. A
  // display without a window system, initialised on a thread of its own while the toolkit
  // starts, loads the same driver; it is closed again, the driver stays.
  std::thread([] {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless"))
      return;
    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
      return;
    auto before = loaded_libraries();
    if (eglInitialize(display, nullptr, nullptr)) {
      // What the display loaded (the driver, its compiler library) takes one more reference
      // here, never dropped, so closing the display leaves it loaded for the engine.
      for (const auto& name : loaded_libraries()) {
        if (!before.count(name))
          dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
      }
      eglTerminate(display);
    }
    eglReleaseThread();
  }).detach();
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
