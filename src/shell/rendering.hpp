#pragma once
namespace corvane::shell {
// Picks the web engine's rendering path before the toolkit starts (see rendering.cpp); true when
// the engine will paint with software OpenGL (no GPU render node).
bool choose_rendering_path();
// Picks overlay or classic scrollbars for the machine, once the toolkit has started.
void choose_scrollbars();
} // namespace corvane::shell
