#include "shell/rendering.hpp"

#include <glib.h>

#include <filesystem>

namespace corvane::shell {

namespace {

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void choose_rendering_path() {
  // The user's own setting always wins, whichever way it is set.
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  // The DMA-BUF renderer paints blank windows with NVIDIA's driver, and without a GPU render node
  // it runs on software OpenGL, which costs start-up time and over 100 MB in the web process.
  bool nvidia = std::filesystem::exists("/sys/module/nvidia");
  if (nvidia || !has_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
}

}  // namespace corvane::shell
